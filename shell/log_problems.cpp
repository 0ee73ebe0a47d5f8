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

// openvpn's own texts, then the service's, as the contract lists them.
struct Markers {
    std::vector<QString> texts;  // owns what the views of `list` point to
    std::vector<ProblemMarker> list;
    Markers() {
        const auto& service = contract::kProblemTexts;
        texts.reserve(service.size() * 2);
        for (const ProblemMarker& marker : kOpenvpnMarkers) list.push_back(marker);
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
    for (const ProblemMarker& marker : markers().list)
        if (message.contains(marker.text)) return true;
    return false;
}

}  // namespace shell
