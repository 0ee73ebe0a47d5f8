#include "shell/log_problems.h"

#include <QString>
#include <vector>

#include "profile/service_contract.h"

namespace shell {

namespace {

constexpr ProblemMarker kOpenvpnMarkers[] = {
    {u"AUTH_FAILED", u"the server refused the account or the cipher"},
    {u"Verification Failed", u"the server's certificate is not trusted"},
    {u"ERROR:", u"openvpn could not go on with a step"},
    {u"Options error", u"a directive of config.ovpn is wrong"},
    {u"Exiting due to fatal error", u"openvpn ended"},
    {u"TLS Error", u"no TLS session with the server"},
    {u"Connection refused", u"nothing listens at the server's address and port"},
    {u"Cannot resolve host address", u"the server's name is unknown"},
};

// The service's news that the way to the server went: the tunnel stands
// still until it is back.
const QString& wayLostText() {
    static const QString text = contract::words(contract::kWayLost);
    return text;
}

// A line that holds a marker but is a plain notice: the tunnel works, and
// only the name servers the server pushed are not in use, because the
// machine has nothing to apply them with (neither systemd-resolved nor
// resolvconf). The service ends that line with this reason.
constexpr QStringView kNoDnsServiceEnd =
    u"：本机既没有运行 systemd-resolved，也没有安装 resolvconf，域名解析仍使用本机原有的设置。";

bool plainNotice(QStringView message) {
    static const QString dnsNotApplied = contract::words(contract::problem::kDnsNotApplied);
    message = message.trimmed();
    // The reason comes after the server's settings: only the line's end
    // counts, where nothing the server pushed can stand.
    return message.startsWith(dnsNotApplied) && message.endsWith(kNoDnsServiceEnd);
}

// openvpn's own texts, the console's, then the service's, as the contract
// lists them.
struct Markers {
    std::vector<QString> texts;  // owns what the views of `list` point to
    std::vector<ProblemMarker> list;
    Markers() {
        const auto& service = contract::kProblemTexts;
        texts.reserve(service.size() * 2);
        for (const ProblemMarker& marker : kOpenvpnMarkers) list.push_back(marker);
        list.push_back({wayLostText(), u"the way to the server is lost"});
        for (const auto& [text, meaning] : service) {
            texts.push_back(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
            texts.push_back(
                QString::fromUtf8(meaning.data(), static_cast<qsizetype>(meaning.size())));
        }
        for (std::size_t i = 0; i < service.size(); ++i)
            list.push_back({texts[2 * i], texts[2 * i + 1]});
    }
};

const Markers& markers() {
    static const Markers all;
    return all;
}

}  // namespace

std::span<const ProblemMarker> problemMarkers() { return markers().list; }

bool isProblemMessage(QStringView message) {
    if (plainNotice(message)) return false;
    for (const ProblemMarker& marker : markers().list)
        if (message.contains(marker.text)) return true;
    return false;
}

}  // namespace shell
