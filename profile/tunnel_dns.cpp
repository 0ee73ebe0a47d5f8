/*
 * Turns the dhcp-option values openvpn hands its up script into name servers and domains, and
 * writes and reads back the run/dns.txt record of what was applied. fromEnvironment walks
 * foreign_option_1, _2, … up to the first empty one, keeps servers that pass usableNameServer and
 * domains that pass isDomainName, and collects every other DNS-related value as refused text.
 * resolvconfInput and recordText render the same Settings in two formats. parseRecord reads the
 * record format back leniently, and readRecord fetches the file through platform::readFileBeneath,
 * capped at kMaxRecord, before parsing it.
 */
#include "tunnel_dns.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>

#include "platform/posix_file.h"

namespace tunnel_dns {

namespace {

// openvpn numbers the options it passes on; far more than any server pushes.
constexpr int kMaxOptions = 1000;
// Caps on kept servers and domains; duplicates do not count toward them, and values past a cap are
// dropped without being refused.
constexpr int kMaxServers = 16;
constexpr int kMaxDomains = 64;
// Both the most readRecord reads and the most of a text parseRecord looks at.
constexpr qsizetype kMaxRecord = qsizetype{64} * 1024;
// A refused option is shown in the log by at most its first 80 characters.
constexpr qsizetype kMaxRefusedShown = 80;

// Addresses no name server on the tunnel's far side can have: the machine
// itself (a look-up sent there goes to whatever listens locally), the local
// link, groups and what is reserved or discarded. Private ranges (10/8,
// 172.16/12, 192.168/16, 100.64/10, fc00::/7) are what tunnels use, and the
// documentation ranges (192.0.2/24, 2001:db8::/32 ...) are left to labs:
// an address there reaches no local listener.
struct Reserved {
    const char* network;
    int prefix;
};
// Checked with QHostAddress::isInSubnet by usableNameServer; "::"/96 covers ::, ::1 and every
// ::a.b.c.d at once.
constexpr Reserved kNeverNameServers[] = {
    {"0.0.0.0", 8},       // "this network": the machine itself
    {"127.0.0.0", 8},     // loopback
    {"169.254.0.0", 16},  // link-local
    {"224.0.0.0", 4},     // multicast
    {"240.0.0.0", 4},     // reserved, 255.255.255.255 the broadcast among them
    {"::", 96},           // unspecified, loopback and the IPv4-compatible ::a.b.c.d
    {"100::", 64},        // discard-only
    {"fe80::", 10},       // link-local
    {"ff00::", 8},        // multicast
};

// The address in its canonical text, or nothing.
std::optional<QString> address(const QString& text) {
    // QHostAddress also takes "10.1", scope ids and surrounding blanks.
    for (const QChar c : text)
        if (!(c.isDigit() || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u'.' ||
              c == u':'))
            return std::nullopt;
    // The character filter above has already turned away blanks, '%' scope ids and anything else
    // QHostAddress would tolerate.
    QHostAddress parsed;
    if (!parsed.setAddress(text)) return std::nullopt;
    // "10.1" parses as an IPv4 address but has one dot, so only the four-part form gets through.
    if (parsed.protocol() == QAbstractSocket::IPv4Protocol && text.count(u'.') != 3)
        return std::nullopt;
    // The canonical text lets the same address, pushed in two spellings, be kept once.
    return parsed.toString();
}

// An unset or "0" redirect_gateway means no default route; any other value counts as one.
bool carriesDefaultRoute(const std::function<QString(const char*)>& variable) {
    const QString flags = variable("redirect_gateway");
    return !flags.isEmpty() && flags != u"0";
}

// The size check keeps "." as it is; "lab.example." becomes "lab.example".
QString withoutFinalDot(const QString& name) {
    return name.size() > 1 && name.endsWith(u'.') ? name.chopped(1) : name;
}

// Equality covers both name and routeOnly, so one name pushed as a search domain and as a routing
// domain is kept twice.
void addDomain(QList<Domain>& domains, const Domain& domain) {
    if (!domains.contains(domain) && domains.size() < kMaxDomains) domains.append(domain);
}

// An unknown name gives nothing, so a record's method stays unset.
std::optional<Method> methodNamed(QByteArrayView name) {
    if (name == "systemd-resolved") return Method::Resolved;
    if (name == "resolvconf") return Method::Resolvconf;
    return std::nullopt;
}

}  // namespace

QString methodName(Method method) {
    return method == Method::Resolved ? QStringLiteral("systemd-resolved")
                                      : QStringLiteral("resolvconf");
}

// Fifteen characters is the longest interface name Linux allows. Any character at or below 0x20 or
// at or above 0x7f is rejected, so only printable ASCII passes.
bool isDeviceName(const QString& name) {
    if (name.isEmpty() || name.size() > 15 || name == u"." || name == u"..") return false;
    for (const QChar c : name)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f || c == u'/' || c == u':') return false;
    return true;
}

std::optional<QString> usableNameServer(const QString& text) {
    const std::optional<QString> canonical = address(text);
    if (!canonical) return std::nullopt;
    QHostAddress parsed(*canonical);
    // "::ffff:10.8.0.1" is 10.8.0.1: checked, and applied, as that.
    bool mapped = false;
    const quint32 ipv4 = parsed.toIPv4Address(&mapped);
    if (mapped) parsed = QHostAddress(ipv4);
    for (const Reserved& range : kNeverNameServers)
        if (parsed.isInSubnet(QHostAddress(QLatin1StringView(range.network)), range.prefix))
            return std::nullopt;
    return parsed.toString();
}

bool isDomainName(const QString& name) {
    const QString bare = withoutFinalDot(name);
    if (bare.isEmpty() || bare.size() > 253) return false;
    // Splitting on '.' turns "a..b" or a leading dot into an empty label, which is rejected.
    for (const QStringView label : QStringView(bare).split(u'.')) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        // QChar::isDigit also accepts digits of other scripts; the 0x80 bound keeps the name
        // ASCII.
        for (const QChar c : label)
            if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c.isDigit() ||
                  c == u'-' || c == u'_') ||
                c.unicode() >= 0x80)
                return false;
    }
    return true;
}

Settings fromEnvironment(const std::function<QString(const char*)>& variable) {
    Settings settings;
    const QString device = variable("dev");
    if (isDeviceName(device)) settings.device = device;
    const bool defaultRoute = carriesDefaultRoute(variable);
    // Stops at the first empty option or after kMaxOptions. Options that are not dhcp-option, or
    // are of another kind, are skipped without being refused.
    for (int n = 1; n <= kMaxOptions; ++n) {
        const QString option = variable(QByteArray("foreign_option_" + QByteArray::number(n)));
        if (option.isEmpty()) break;
        const QStringList words = option.split(u' ', Qt::SkipEmptyParts);
        if (words.size() < 2 || words[0] != u"dhcp-option") continue;
        const QString& kind = words[1];
        const bool server = kind == u"DNS" || kind == u"DNS6";
        const bool search =
            kind == u"DOMAIN" || kind == u"ADAPTER_DOMAIN_SUFFIX" || kind == u"DOMAIN-SEARCH";
        const bool route = kind == u"DOMAIN-ROUTE";
        if (!server && !search && !route) continue;
        bool taken = false;
        if (words.size() == 3 && server) {
            if (const std::optional<QString> text = usableNameServer(words[2])) {
                if (!settings.servers.contains(*text) && settings.servers.size() < kMaxServers)
                    settings.servers.append(*text);
                taken = true;
            }
        } else if (words.size() == 3 && route && words[2] == u".") {
            taken = defaultRoute;
            if (taken) addDomain(settings.domains, {QStringLiteral("."), true});
        } else if (words.size() == 3 && isDomainName(words[2])) {
            addDomain(settings.domains, {withoutFinalDot(words[2]), route});
            taken = true;
        }
        if (!taken) {
            QString shown = option.left(kMaxRefusedShown);
            // Control characters become '?' so that a pushed value cannot split or forge a log
            // line.
            for (QChar& c : shown)
                if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = u'?';
            settings.refused.append(shown);
        }
    }
    return settings;
}

// Routing-only domains are left out because this format has only a search line. Empty settings
// give an empty text.
QByteArray resolvconfInput(const Settings& settings) {
    QByteArray text;
    for (const QString& server : settings.servers) text += "nameserver " + server.toLatin1() + '\n';
    QByteArray search;
    for (const Domain& domain : settings.domains)
        if (!domain.routeOnly) search += ' ' + domain.name.toLatin1();
    if (!search.isEmpty()) text += "search" + search + '\n';
    return text;
}

QByteArray recordText(const Settings& settings, Method method) {
    QByteArray text = "dev " + settings.device.toLatin1() + "\r\n";
    text += "via " + methodName(method).toLatin1() + "\r\n";
    for (const QString& server : settings.servers)
        text += "nameserver " + server.toLatin1() + "\r\n";
    for (const Domain& domain : settings.domains)
        text += (domain.routeOnly ? "route-domain " : "domain ") + domain.name.toLatin1() + "\r\n";
    return text;
}

std::optional<Record> parseRecord(QByteArrayView text) {
    Record record;
    bool hasDevice = false;
    // The text is cut at kMaxRecord before it is split. Each '\r' is stripped afterwards, so
    // LF-only lines are read too.
    for (QByteArray line :
         text.first(std::min(text.size(), kMaxRecord)).toByteArray().split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        const qsizetype blank = line.indexOf(' ');
        // Lines without a blank, or starting with one, are skipped.
        if (blank <= 0) continue;
        const QByteArray key = line.left(blank);
        const QString value = QString::fromLatin1(line.mid(blank + 1));
        // The first valid dev line wins; an invalid one does not block a later valid one.
        if (key == "dev" && !hasDevice && isDeviceName(value)) {
            record.device = value;
            hasDevice = true;
        } else if (key == "via" && !record.method) {
            record.method = methodNamed(line.mid(blank + 1));
        } else if (key == "nameserver" && record.servers.size() < kMaxServers) {
            if (const std::optional<QString> server = address(value);
                server && !record.servers.contains(*server))
                record.servers.append(*server);
        } else if (key == "domain" && isDomainName(value)) {
            addDomain(record.domains, {withoutFinalDot(value), false});
        } else if (key == "route-domain" && (value == u"." || isDomainName(value))) {
            addDomain(record.domains, {value == u"." ? value : withoutFinalDot(value), true});
        }
    }
    if (!hasDevice) return std::nullopt;
    return record;
}

QString recordPathBeside(const QString& socketPath) {
    // "/opt/x/run/management.sock" gives "/opt/x/run/dns.txt". A relative socket path is resolved
    // against the working directory first.
    return QFileInfo(socketPath).absolutePath() + QStringLiteral("/dns.txt");
}

std::optional<Record> readRecord(const QString& file) {
    // The engine writes it and others read it, the engine itself with more
    // rights than its openvpn, which runs as the same user: opened below its
    // folder, through no link and no second name.
    const QFileInfo info(file);
    const platform::Result<QByteArray> bytes =
        platform::readFileBeneath(QFile::encodeName(info.absolutePath()).toStdString(),
                                  QFile::encodeName(info.fileName()).toStdString(), kMaxRecord);
    // Every read failure, absence included, collapses into nothing; the reason is not passed on.
    if (!bytes) return std::nullopt;
    return parseRecord(*bytes);
}

}  // namespace tunnel_dns
