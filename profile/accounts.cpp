/*
 * Reads an account file's two lines and decides which openvpn lines bring a proxy account;
 * inlineAccount rebuilds the body from accountLines with LF ends before checking it, and
 * bringsProxyAccount relies on namesProxyAccountFile for http-proxy.
 */
#include "profile/accounts.h"

#include "profile/inline_body.h"
#include "profile/option_checks.h"

namespace ovpn {

QByteArrayList accountLines(const QByteArray& bytes) {
    const QByteArrayList lines = bytes.split('\n');
    QByteArrayList account;
    for (qsizetype i = 0; i < 2 && i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r')) line.chop(1);
        // The bytes "user" LF split into user and an empty last part, which is dropped, giving one
        // line; with "user" LF LF "pass" the empty part is not last and stays as an empty second
        // line.
        if (i == lines.size() - 1 && line.isEmpty()) break;  // nothing after the last line feed
        account << line;
    }
    return account;
}

platform::Result<QByteArray> inlineAccount(const QByteArray& bytes) {
    QByteArray body;
    for (const QByteArray& line : accountLines(bytes)) body += line + '\n';
    return inlineText(body);
}

bool namesProxyAccountFile(const QByteArrayList& httpProxyArgs) {
    return httpProxyArgs.size() >= 3 && !httpProxyArgs[2].isEmpty() &&
           !checks::oneOf(httpProxyArgs[2], {"auto", "auto-nct"});
}

bool bringsProxyAccount(const Option& option) {
    if (option.name == "http-proxy-user-pass") return true;
    return option.name == "http-proxy" && namesProxyAccountFile(option.args);
}

void askForAccount(Option& option) {
    option.inlined = false;
    option.body.clear();
    option.args.clear();
}

}  // namespace ovpn
