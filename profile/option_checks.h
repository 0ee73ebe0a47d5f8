// The checks of the allowed client options' arguments: each takes the
// words after the directive, as openvpn read them, and says whether they are
// of the shape the option takes, with nothing a privileged process could be
// led astray by (a path out of the operator's folder, a control character, a
// port only root may open).
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <initializer_list>
#include <string_view>

namespace ovpn::checks {

using Args = QByteArrayList;

bool count(const Args& a, qsizetype low, qsizetype high);
bool number(const QByteArray& s, long low, long high);
bool oneOf(const QByteArray& s, std::initializer_list<std::string_view> words);
bool alnum(char c);
bool word(const QByteArray& s, std::string_view extra, qsizetype longest = 200);
bool host(const QByteArray& s);
bool port(const QByteArray& s);
bool ipv4(const QByteArray& s);
bool text(const QByteArray& s);
bool path(const QByteArray& s);
bool protocol(const QByteArray& s);
bool seconds(const QByteArray& s);
bool none(const Args& a);
bool oneNumber(const Args& a);
bool onePort(const Args& a);
bool ownPort(const Args& a);
bool oneCipher(const Args& a);
bool cipherList(const Args& a);
bool oneText(const Args& a);
bool onePath(const Args& a);
bool anyNumbers(const Args& a);
bool dev(const Args& a);
bool devType(const Args& a);
bool proto(const Args& a);
bool remote(const Args& a);
bool resolvRetry(const Args& a);
bool providers(const Args& a);
bool compLzo(const Args& a);
bool compress(const Args& a);
bool allowCompression(const Args& a);
bool tlsAuth(const Args& a);
bool keyDirection(const Args& a);
bool remoteCertTls(const Args& a);
bool verifyName(const Args& a);
bool certKu(const Args& a);
bool tlsVersion(const Args& a);
bool tlsVersionMax(const Args& a);
bool account(const Args& a);
bool authRetry(const Args& a);
bool routeGateway(const QByteArray& s);
bool route(const Args& a);
bool routeIpv6(const Args& a);
bool redirect(const Args& a);
bool keepalive(const Args& a);
bool verb(const Args& a);
bool mssfix(const Args& a);
bool fragment(const Args& a);
bool optionalNumber(const Args& a);
bool httpProxy(const Args& a);
bool httpProxyOption(const Args& a);
bool socksProxy(const Args& a);
bool pullFilter(const Args& a);
bool any(const Args& a);
bool topology(const Args& a);
bool nsCertType(const Args& a);
bool crlVerify(const Args& a);
bool oneFingerprint(const Args& a);
bool command(const Args& a);
bool optionNames(const Args& a);
bool staticChallenge(const Args& a);
bool fingerprint(const QByteArray& s);
bool fingerprintLines(const QByteArray& body);
bool nameServer(const QByteArray& s);
bool resolverHelper(const QByteArray& commandLine);
bool userVariable(const QByteArray& name);

}  // namespace ovpn::checks
