#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The name servers and domains a server pushes for the tunnel
// ("dhcp-option DNS 10.214.0.53", "dhcp-option DOMAIN lab.example"), as
// openvpn hands them to its up script, and the record the engine's service
// keeps in run/dns.txt of what it applied, which the console reads.
namespace tunnel_dns {

struct Domain {
    QString name;            // "lab.example"; "." only for a routing domain
    bool routeOnly = false;  // a routing domain: looked up there, not searched
    friend bool operator==(const Domain&, const Domain&) = default;
};

struct Settings {
    QString device;       // the tunnel's interface, "tap0"
    QStringList servers;  // IPv4 and IPv6 addresses, in the pushed order
    QList<Domain> domains;
    // Pushed values that are no address or domain name, as pushed (cut
    // short): never applied, the log names them.
    QStringList refused;
    bool isEmpty() const { return servers.isEmpty() && domains.isEmpty(); }
};

// How the settings reached the system.
enum class Method { Resolved, Resolvconf };
QString methodName(Method method);  // "systemd-resolved", "resolvconf"

// From openvpn's script environment: `dev` and foreign_option_1, _2, ...
// (numbered without gaps), which hold the configuration's own dhcp-option
// lines and the server's. DNS and DNS6 give servers; DOMAIN,
// ADAPTER_DOMAIN_SUFFIX and DOMAIN-SEARCH search domains; DOMAIN-ROUTE
// routing domains. Other options are left alone; duplicates count once.
// A name server that is no usable address (below) is refused, and so is
// the routing domain "." (every name of the machine) unless the tunnel
// carries the default route (openvpn's `redirect_gateway` is set): a
// server may not take the machine's every look-up for a tunnel that
// carries some routes only.
Settings fromEnvironment(const std::function<QString(const char*)>& variable);

// A name server's address in canonical text, or nothing: an IPv4 address of
// four parts or an IPv6 address, none that no server on the tunnel's far side
// can have: the machine itself (0.0.0.0/8, 127/8, ::/96 with ::1 and
// ::127.0.0.1; a look-up sent there goes to whatever listens locally), the
// local link (169.254/16, fe80::/10), multicast (224/4, ff00::/8), 240/4 with
// the broadcast address, and the discard prefix 100::/64. An IPv4-mapped
// address (::ffff:10.8.0.1) is checked, and given back, as its IPv4 address.
std::optional<QString> usableNameServer(const QString& text);

// Whether the name can be an interface's: 1 to 15 characters, none of them
// blank, '/', ':' or a control character.
bool isDeviceName(const QString& name);
// A DNS name: letters, digits, '-' and '_' in labels of 1 to 63, 253 at most,
// one dot at the end allowed.
bool isDomainName(const QString& name);

// What resolvconf -a reads: "nameserver" lines, then one "search" line.
QByteArray resolvconfInput(const Settings& settings);

// run/dns.txt: "dev", "via", "nameserver", "domain" and "route-domain"
// lines, ASCII, CR LF after each.
QByteArray recordText(const Settings& settings, Method method);

struct Record {
    QString device;
    std::optional<Method> method;
    QStringList servers;
    QList<Domain> domains;
};
// Reads a record back; lines it does not know, values that are no address,
// name or device, and anything past 64 KiB are ignored. Nothing for a text
// without a valid "dev" line.
std::optional<Record> parseRecord(QByteArrayView text);

// The record's file beside the engine's management socket.
QString recordPathBeside(const QString& socketPath);
// Reads the record's file: a regular file of at most 64 KiB, never blocking
// on whatever else stands in its place. Nothing when it is absent or unfit.
std::optional<Record> readRecord(const QString& file);

}  // namespace tunnel_dns
