// The rules of the client options, one row each: which options the engine's
// service lets through to openvpn, what their arguments must be, and which
// it leaves out or refuses and why. prepareClientConfig() (client_options.h)
// goes by these rows alone.
#pragma once

#include <QByteArray>
#include <span>
#include <string_view>

#include "profile/option_checks.h"

namespace ovpn::rules {

using Check = bool (*)(const checks::Args&);

// How a line of the option passes.
enum class Pass {
    Kept,     // to openvpn, once its arguments passed their check, as its
              // handler makes it (a handler may still leave it out or refuse it)
    LeftOut,  // not to openvpn, named in the log (`leftOut` says why); a row
              // with a check has the line checked and handled first, and its
              // handler may refuse it
    Quiet,    // not to openvpn, without a word
    Refused,  // openvpn 2.6 refuses it too
};

// What takes a line once its arguments passed their check.
enum class Handler {
    None,        // passed as it is; `remark` says what is weak in it
    File,        // the file it names goes inline
    TlsAuth,     // as File, and the direction becomes key-direction
    Account,     // the account file it names goes inline; without one openvpn asks
    HttpProxy,   // a proxy account file goes inline as http-proxy-user-pass
    Setenv,      // a few variables, each its own way
    Optional,    // ignore-unknown-option: the options it names may be left out
    Script,      // a resolver helper is left out, any other program refused
    DhcpOption,  // name servers and domains, checked as the DNS hook checks them
    Dev,         // "tun0" becomes "tun": the kernel names the device
    Verb,        // at most kMaxVerb
};

// What the file an option names holds, as it goes inline, and what its
// inline block must be.
enum class Content {
    None,
    Text,          // PEM and key files: copied in as they are
    Binary,        // PKCS#12: copied in as base64; a block of base64 text
    Account,       // user name and password: the first two lines only
    Fingerprints,  // a block of SHA-256 fingerprints, one a line
};

enum Where { Global = 1, InConnection = 2, Both = 3 };

// What is weak in a line that passes as it is.
enum class Weak {
    Never,
    Always,       // whatever its argument
    FirstIsNone,  // its first argument is "none"
    ListHasNone,  // "none" is one of its first argument's names (a:b:c)
};
struct Remark {
    Weak when = Weak::Never;
    std::string_view said = {};  // after "配置文件第<line>行的“<option> <first argument>”"
};

struct Rule {
    std::string_view name;
    bool prefix = false;  // the rule of every option whose name starts with `name`
    Pass pass = Pass::Kept;
    Check check = nullptr;          // the arguments; none: the handler looks at them
    std::string_view args = {};     // what `check` takes, for the log
    std::string_view leftOut = {};  // why openvpn does not get it
    std::string_view hint = {};     // what to do instead, where it is refused for what it is
    Handler handler = Handler::None;
    Content content = Content::None;
    bool inlineBlock = false;  // may be written as an inline block (of `content`)
    int where = Global;
    Remark remark = {};
};

// The rule of an option, or none: not a client option the service allows.
const Rule* ruleFor(const QByteArray& name);

// Whether every row is one the service may go by: nothing reaches openvpn
// or a handler unchecked but where the handler looks at every argument
// itself; a row that leaves lines out says why; a block or a file says what
// it holds.
bool everyRuleWellFormed();

// Every row, in the table's order.
std::span<const Rule> table();

}  // namespace ovpn::rules
