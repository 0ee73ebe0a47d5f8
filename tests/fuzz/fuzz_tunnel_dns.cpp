// What a server pushes for the tunnel's name resolution, as openvpn's script
// environment (lines "name=value"), and the record the console reads (the
// same bytes): no crash; nothing taken from the environment can start a new
// line or a new word in resolvconf's input or the record; what is recorded
// reads back the same.
#include <QHash>
#include <QHostAddress>

#include "fuzz_support.h"
#include "profile/tunnel_dns.h"

using namespace tunnel_dns;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)parseRecord(input);

    QHash<QByteArray, QString> env;
    for (const QByteArray& line : input.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0) env.insert(line.left(equals), QString::fromUtf8(line.mid(equals + 1)));
    }
    const Settings settings =
        fromEnvironment([&](const char* name) { return env.value(QByteArray(name)); });
    FUZZ_CHECK(settings.device.isEmpty() || isDeviceName(settings.device));
    for (const QString& server : settings.servers)
        FUZZ_CHECK(!QHostAddress(server).isNull() && !server.contains(u' '));
    for (const Domain& domain : settings.domains)
        FUZZ_CHECK((domain.routeOnly && domain.name == u".") || isDomainName(domain.name));
    const QByteArray conf = resolvconfInput(settings);
    FUZZ_CHECK(conf.count('\n') == settings.servers.size() +
                                       (conf.contains("\nsearch ") || conf.startsWith("search ")));
    if (settings.device.isEmpty()) return 0;
    const QByteArray record = recordText(settings, Method::Resolvconf);
    FUZZ_CHECK(record.count("\r\n") == 2 + settings.servers.size() + settings.domains.size());
    const std::optional<Record> back = parseRecord(record);
    FUZZ_CHECK(back && back->device == settings.device && back->servers == settings.servers &&
               back->domains == settings.domains);
    return 0;
}
