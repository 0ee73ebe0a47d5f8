#include "tunnel_dns_apply.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "hook_line.h"
#include "platform/gbk.h"
#include "platform/posix_file.h"
#include "profile/service_contract.h"
#include "run_mode.h"
#include "spawn.h"
#include "systemd_bus.h"

// systemd-resolved's types: a(iay) for the servers, a(sb) for the domains.
struct ResolvedAddress {
    qint32 family = 0;
    QByteArray bytes;
};
struct ResolvedDomain {
    QString name;
    bool routeOnly = false;
};
Q_DECLARE_METATYPE(ResolvedAddress)
Q_DECLARE_METATYPE(ResolvedDomain)

QDBusArgument& operator<<(QDBusArgument& argument, const ResolvedAddress& address) {
    argument.beginStructure();
    argument << address.family << address.bytes;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, ResolvedAddress& address) {
    argument.beginStructure();
    argument >> address.family >> address.bytes;
    argument.endStructure();
    return argument;
}
QDBusArgument& operator<<(QDBusArgument& argument, const ResolvedDomain& domain) {
    argument.beginStructure();
    argument << domain.name << domain.routeOnly;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, ResolvedDomain& domain) {
    argument.beginStructure();
    argument >> domain.name >> domain.routeOnly;
    argument.endStructure();
    return argument;
}

namespace service::dns {

namespace td = tunnel_dns;

namespace {

const QString kResolved = QStringLiteral("org.freedesktop.resolve1");
constexpr int kCallTimeoutMs = 10000;
constexpr int kProgramBoundMs = 10000;

QString joined(const QStringList& items) { return items.join(QStringLiteral("、")); }

// "服务器 10.214.0.53；搜索域 lab.example；路由域 corp.example"
QString describe(const QStringList& servers, const QList<td::Domain>& domains) {
    QStringList search;
    QStringList route;
    for (const td::Domain& domain : domains)
        (domain.routeOnly ? route : search).append(domain.name);
    QStringList parts;
    if (!servers.isEmpty()) parts << QStringLiteral("服务器 ") + joined(servers);
    if (!search.isEmpty()) parts << QStringLiteral("搜索域 ") + joined(search);
    if (!route.isEmpty()) parts << QStringLiteral("路由域 ") + joined(route);
    return parts.join(QStringLiteral("；"));
}

QString notApplied(const td::Settings& settings, const QString& why) {
    return QStringLiteral("%1（%2）：%3，域名解析仍使用本机原有的设置。")
        .arg(contract::words(contract::problem::kDnsNotApplied),
             describe(settings.servers, settings.domains), why);
}

// ---- systemd-resolved -------------------------------------------------------

bool resolvedRuns(const Tools& tools) {
    if (!tools.useResolved) return false;
    QDBusConnection bus = systemd_bus::systemBus();
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kResolved);
}

// One call to resolved's manager; an empty result, or the error's text.
QString callResolved(const QString& method, const QVariantList& arguments) {
    QDBusConnection bus = systemd_bus::systemBus();
    QDBusMessage message =
        QDBusMessage::createMethodCall(kResolved, QStringLiteral("/org/freedesktop/resolve1"),
                                       QStringLiteral("org.freedesktop.resolve1.Manager"), method);
    message.setArguments(arguments);
    const QDBusMessage reply = bus.call(message, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) return {};
    return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
}

// The link's part in the machine's look-ups: a full tunnel's link answers
// every name ("~." and the default route), while the machine's other links
// are asked no more; any other link only the names of its own domains,
// even where it has search domains alone (resolved would make such a link
// a default route by itself).
QString setDefaultRoute(int index, bool fullTunnel) {
    return callResolved(QStringLiteral("SetLinkDefaultRoute"), {index, fullTunnel});
}

QString applyThroughResolved(td::Settings settings, int index, bool fullTunnel) {
    qDBusRegisterMetaType<ResolvedAddress>();
    qDBusRegisterMetaType<QList<ResolvedAddress>>();
    qDBusRegisterMetaType<ResolvedDomain>();
    qDBusRegisterMetaType<QList<ResolvedDomain>>();
    QList<ResolvedAddress> servers;
    for (const QString& text : settings.servers) {
        const QHostAddress address(text);
        ResolvedAddress entry;
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            entry.family = AF_INET;
            const quint32 v4 = address.toIPv4Address();
            for (int shift = 24; shift >= 0; shift -= 8)
                entry.bytes.append(static_cast<char>((v4 >> shift) & 0xff));
        } else {
            entry.family = AF_INET6;
            const Q_IPV6ADDR v6 = address.toIPv6Address();
            entry.bytes = QByteArray(reinterpret_cast<const char*>(v6.c), 16);
        }
        servers.append(entry);
    }
    if (fullTunnel) {
        const td::Domain everything{QStringLiteral("."), true};
        if (!settings.domains.contains(everything)) settings.domains.append(everything);
    }
    QList<ResolvedDomain> domains;
    for (const td::Domain& domain : settings.domains)
        domains.append({domain.name, domain.routeOnly});
    if (!servers.isEmpty())
        if (QString error =
                callResolved(QStringLiteral("SetLinkDNS"), {index, QVariant::fromValue(servers)});
            !error.isEmpty())
            return error;
    if (!domains.isEmpty())
        if (QString error = callResolved(QStringLiteral("SetLinkDomains"),
                                         {index, QVariant::fromValue(domains)});
            !error.isEmpty()) {
            callResolved(QStringLiteral("RevertLink"), {index});
            return error;
        }
    if (QString error = setDefaultRoute(index, fullTunnel); !error.isEmpty()) {
        callResolved(QStringLiteral("RevertLink"), {index});
        return error;
    }
    return {};
}

// ---- resolvconf ---------------------------------------------------------------

QString firstExecutable(const QStringList& candidates) {
    for (const QString& candidate : candidates)
        if (access(QFile::encodeName(candidate).constData(), X_OK) == 0) return candidate;
    return {};
}

QString endOf(int status, const QByteArray& said) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    const QString line = QString::fromLocal8Bit(said).section(u'\n', 0, 0).trimmed().left(200);
    const QString code = WIFEXITED(status) ? QStringLiteral("退出码 %1").arg(WEXITSTATUS(status))
                                           : QStringLiteral("被信号 %1 结束").arg(WTERMSIG(status));
    return line.isEmpty() ? code : code + QStringLiteral("：") + line;
}

// Runs the program with the arguments and the input, bounded; an empty
// result when it exits with 0, otherwise what went wrong (its first error
// line when it says one).
QString runProgram(const QString& program, const QStringList& arguments, const QByteArray& input) {
    std::vector<std::string> words{QFile::encodeName(program).toStdString()};
    for (const QString& argument : arguments) words.push_back(argument.toLocal8Bit().toStdString());
    int in[2];
    int err[2];
    if (pipe2(in, O_CLOEXEC) != 0) return QString::fromLocal8Bit(strerror(errno));
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return QString::fromLocal8Bit(strerror(errno));
    }
    const platform::Result<pid_t> child =
        spawn::start({.path = words.front(), .args = words, .input = in[0], .errors = err[1]});
    close(in[0]);
    close(err[1]);
    if (!child) {
        close(in[1]);
        close(err[0]);
        return child.detail();
    }
    // The input is a few lines, far below a pipe's buffer.
    const ssize_t written = write(in[1], input.constData(), static_cast<size_t>(input.size()));
    (void)written;
    close(in[1]);
    const QDeadlineTimer deadline(kProgramBoundMs);
    const QByteArray said = spawn::readUntilClosed(err[0], deadline);
    close(err[0]);
    const platform::Result<int> status =
        spawn::waitFor(*child, static_cast<int>(deadline.remainingTime()));
    if (!status) return QStringLiteral("%1 秒内没有结束").arg(kProgramBoundMs / 1000);
    return endOf(*status, said);
}

// resolvconf's name for the tunnel's record.
QString resolvconfRecord(const QString& device) { return device + QStringLiteral(".openvpn"); }

// An empty result, or why resolvconf did not take the settings.
QString applyThroughResolvconf(const td::Settings& settings, const QString& program) {
    // resolvconf keeps what it is given in root's folder.
    if (!run_mode::asRoot())
        return QStringLiteral("本机没有运行 systemd-resolved，而 resolvconf 只接受 root 的设置");
    const QByteArray input = td::resolvconfInput(settings);
    if (!input.contains("nameserver")) return QStringLiteral("resolvconf 只接受带DNS服务器的设置");
    if (const QString error =
            runProgram(program, {QStringLiteral("-a"), resolvconfRecord(settings.device)}, input);
        !error.isEmpty())
        return QStringLiteral("resolvconf 失败（%1）").arg(error);
    return {};
}

// What the settings mean for the machine's other look-ups.
QString reach(td::Method method, bool fullTunnel) {
    if (method == td::Method::Resolvconf)
        return fullTunnel ? QStringLiteral(
                                "resolvconf 不能让所有域名只经由VPN解析："
                                "本机原有的DNS服务器仍可能被查询。")
                          : QString();
    return fullTunnel ? QStringLiteral("本机所有域名解析都经由VPN隧道。")
                      : QStringLiteral("只有上述域名经由VPN隧道解析。");
}

}  // namespace

bool isTunnelDevice(const QString& device) {
    if (!td::isDeviceName(device)) return false;
    const QByteArray flags = "/sys/class/net/" + device.toLatin1() + "/tun_flags";
    return access(flags.constData(), F_OK) == 0;
}

void apply(const td::Settings& settings, const std::string& recordFile, const Tools& tools,
           const Log& log, bool fullTunnel) {
    for (const QString& value : settings.refused)
        log(QStringLiteral("服务器推送的DNS设置“%1”无效，已忽略。").arg(value));
    // What an earlier connection left (with a persistent device) goes first.
    revert(recordFile, tools, [](const QString&) {});
    if (settings.isEmpty()) return;
    if (settings.device.isEmpty()) {
        log(notApplied(settings, QStringLiteral("openvpn 没有给出虚拟网卡的名称")));
        return;
    }
    fullTunnel = fullTunnel && !settings.servers.isEmpty();
    std::optional<td::Method> method;
    QString problem;
    if (resolvedRuns(tools)) {
        const unsigned index = if_nametoindex(settings.device.toLatin1().constData());
        if (index == 0)
            problem = QStringLiteral("找不到虚拟网卡 %1").arg(settings.device);
        else if (const QString error =
                     applyThroughResolved(settings, static_cast<int>(index), fullTunnel);
                 !error.isEmpty())
            problem = QStringLiteral("systemd-resolved 拒绝了设置（%1）").arg(error);
        else
            method = td::Method::Resolved;
    } else if (const QString program = firstExecutable(tools.resolvconf); !program.isEmpty()) {
        problem = applyThroughResolvconf(settings, program);
        if (problem.isEmpty()) method = td::Method::Resolvconf;
    } else {
        problem = QStringLiteral("本机既没有运行 systemd-resolved，也没有安装 resolvconf");
    }
    if (!method) {
        log(notApplied(settings, problem));
        return;
    }
    if (const auto written =
            platform::replaceFileWithMode(recordFile, td::recordText(settings, *method), 0644);
        !written)
        log(QStringLiteral("无法写入 %1：%2；VPN服务结束时%3。")
                .arg(QString::fromStdString(recordFile), written.detail(),
                     contract::words(contract::problem::kNoDnsRecord)));
    QList<td::Domain> shown = settings.domains;
    if (*method == td::Method::Resolvconf)
        shown.removeIf([](const td::Domain& domain) { return domain.routeOnly; });
    log(QStringLiteral("已为虚拟网卡 %1 设置服务器推送的DNS：%2（%3）。%4")
            .arg(settings.device, describe(settings.servers, shown), td::methodName(*method),
                 reach(*method, fullTunnel)));
}

void revert(const std::string& recordFile, const Tools& tools, const Log& log) {
    const std::optional<td::Record> record = td::readRecord(QString::fromStdString(recordFile));
    if (!record) {
        unlink(recordFile.c_str());
        return;
    }
    QString problem;
    if (!isTunnelDevice(record->device) && if_nametoindex(record->device.toLatin1().constData())) {
        // Not the tunnel's: the machine's own link is left as it is.
        unlink(recordFile.c_str());
        return;
    }
    if (record->method == td::Method::Resolved) {
        // Once the device is gone resolved has forgotten its settings.
        const unsigned index = if_nametoindex(record->device.toLatin1().constData());
        if (index != 0 && resolvedRuns(tools))
            problem = callResolved(QStringLiteral("RevertLink"), {static_cast<int>(index)});
    } else if (record->method == td::Method::Resolvconf) {
        if (const QString program = firstExecutable(tools.resolvconf); !program.isEmpty())
            problem = runProgram(
                program,
                {QStringLiteral("-d"), resolvconfRecord(record->device), QStringLiteral("-f")}, {});
    }
    unlink(recordFile.c_str());
    if (!record->method) return;
    if (problem.isEmpty())
        log(QStringLiteral("已撤销虚拟网卡 %1 的DNS设置（%2）。")
                .arg(record->device, td::methodName(*record->method)));
    else
        log(QStringLiteral("%1 %2 的DNS设置（%3）：%4")
                .arg(contract::words(contract::problem::kDnsNotReverted), record->device,
                     td::methodName(*record->method), problem));
}

int runHook() {
    const char* token = getenv(hook::kTokenVariable);
    const char* type = getenv("script_type");
    if (!token || !type) return 0;
    const QByteArray text = hook::line(token, type, hook::fromEnvironment(getenv)) + '\n';
    fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    fflush(stdout);
    return 0;
}

}  // namespace service::dns
