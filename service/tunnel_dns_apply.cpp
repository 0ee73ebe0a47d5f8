#include "tunnel_dns_apply.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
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
// What is kept of a program's error output.
constexpr qsizetype kMostSaid = 4096;

// Whether it went through, otherwise why not.
using Outcome = platform::Result<void>;
using Answered = std::function<void(const Outcome&)>;

// ---- one change after another -------------------------------------------------

// The changes of the machine's name resolution, one at a time in the order
// asked: a change starts once the one before it has had its answers.
class Changes final {
public:
    using Change = std::function<void(const Done& finished)>;

    void add(Change change, const Done& done) {
        waiting_.push_back([change = std::move(change), done, this] {
            change([done, this] {
                if (done) done();
                busy_ = false;
                next();
            });
        });
        next();
    }

private:
    // A change that finishes at once lets the next one start in this loop,
    // not from within itself.
    void next() {
        if (starting_) return;
        starting_ = true;
        while (!busy_ && !waiting_.empty()) {
            const std::function<void()> start = std::move(waiting_.front());
            waiting_.pop_front();
            busy_ = true;
            start();
        }
        starting_ = false;
    }

    std::deque<std::function<void()>> waiting_;
    bool busy_ = false;
    bool starting_ = false;
};

// The service has one tunnel, one record: one order for all its changes.
Changes& changes() {
    static auto* const all = new Changes;
    return *all;
}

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

// `answered` gets the reply (or the error the call ended with) from the loop.
void whenAnswered(const QDBusConnection& bus, const QDBusMessage& message,
                  std::function<void(const QDBusMessage&)> answered) {
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, kCallTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, answered = std::move(answered)] {
                         watcher->deleteLater();
                         answered(watcher->reply());
                     });
}

// Whether resolved runs: its name has an owner on the system bus.
void askResolvedRuns(const Tools& tools, std::function<void(bool)> answered) {
    if (!tools.useResolved) return answered(false);
    const QDBusConnection bus = systemd_bus::systemBus();
    if (!bus.isConnected()) return answered(false);
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    message << kResolved;
    whenAnswered(bus, message, [answered = std::move(answered)](const QDBusMessage& reply) {
        answered(reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool());
    });
}

struct Call {
    QString method;
    QVariantList arguments;
};

// One call to resolved's manager.
void callResolved(const Call& call, Answered answered) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        kResolved, QStringLiteral("/org/freedesktop/resolve1"),
        QStringLiteral("org.freedesktop.resolve1.Manager"), call.method);
    message.setArguments(call.arguments);
    whenAnswered(
        systemd_bus::systemBus(), message,
        [answered = std::move(answered)](const QDBusMessage& reply) {
            if (reply.type() == QDBusMessage::ReplyMessage) return answered(Outcome::success());
            answered(Outcome::failure(platform::Failure::Refused, reply.errorMessage().isEmpty()
                                                                      ? reply.errorName()
                                                                      : reply.errorMessage()));
        });
}

// The calls one after another, each once the one before it went through;
// `answered` gets the first refusal.
void callInTurn(QList<Call> calls, Answered answered) {
    if (calls.isEmpty()) return answered(Outcome::success());
    const Call first = calls.takeFirst();
    callResolved(first,
                 [calls = std::move(calls), answered = std::move(answered)](const Outcome& done) {
                     if (!done) return answered(done);
                     callInTurn(calls, answered);
                 });
}

QList<ResolvedAddress> resolvedServers(const QStringList& texts) {
    QList<ResolvedAddress> servers;
    for (const QString& text : texts) {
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
    return servers;
}

// The link's part in the machine's look-ups: a full tunnel's link answers
// every name ("~." and the default route), while the machine's other links
// are asked no more; any other link only the names of its own domains,
// even where it has search domains alone (resolved would make such a link
// a default route by itself).
QList<Call> resolvedCalls(td::Settings settings, int index, bool fullTunnel) {
    qDBusRegisterMetaType<ResolvedAddress>();
    qDBusRegisterMetaType<QList<ResolvedAddress>>();
    qDBusRegisterMetaType<ResolvedDomain>();
    qDBusRegisterMetaType<QList<ResolvedDomain>>();
    if (fullTunnel) {
        const td::Domain everything{QStringLiteral("."), true};
        if (!settings.domains.contains(everything)) settings.domains.append(everything);
    }
    QList<ResolvedDomain> domains;
    for (const td::Domain& domain : settings.domains)
        domains.append({domain.name, domain.routeOnly});
    QList<Call> calls;
    if (!settings.servers.isEmpty())
        calls.append({QStringLiteral("SetLinkDNS"),
                      {index, QVariant::fromValue(resolvedServers(settings.servers))}});
    if (!domains.isEmpty())
        calls.append({QStringLiteral("SetLinkDomains"), {index, QVariant::fromValue(domains)}});
    calls.append({QStringLiteral("SetLinkDefaultRoute"), {index, fullTunnel}});
    return calls;
}

void applyThroughResolved(const td::Settings& settings, int index, bool fullTunnel,
                          Answered answered) {
    callInTurn(resolvedCalls(settings, index, fullTunnel),
               [index, answered = std::move(answered)](const Outcome& done) {
                   if (done) return answered(done);
                   // What went through is taken back: the link is left as it was.
                   callResolved({QStringLiteral("RevertLink"), {index}},
                                [answered, done](const Outcome&) { answered(done); });
               });
}

// ---- resolvconf ---------------------------------------------------------------

// The first program of the candidates that may be run, if one may.
std::optional<QString> firstExecutable(const QStringList& candidates) {
    for (const QString& candidate : candidates)
        if (access(QFile::encodeName(candidate).constData(), X_OK) == 0) return candidate;
    return std::nullopt;
}

Outcome endOf(int status, const QByteArray& said) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Outcome::success();
    const QString line = QString::fromLocal8Bit(said).section(u'\n', 0, 0).trimmed().left(200);
    const QString code = WIFEXITED(status) ? QStringLiteral("退出码 %1").arg(WEXITSTATUS(status))
                                           : QStringLiteral("被信号 %1 结束").arg(WTERMSIG(status));
    return Outcome::failure(platform::Failure::Other,
                            line.isEmpty() ? code : code + QStringLiteral("：") + line);
}

// A system call that failed, in the system's words.
Outcome systemFailure(int error) {
    return platform::Error::ofErrno(error, QString::fromLocal8Bit(strerror(error)));
}

// A program the service runs, watched from the loop: its error output read
// as it comes, its end heard on its pidfd, and killed once the bound has
// passed. `ended` gets nothing when it exited with 0, otherwise what went
// wrong (its first error line when it says one).
class ProgramRun final : public QObject {
public:
    static void start(const QString& program, const QStringList& arguments, const QByteArray& input,
                      int boundMs, Answered ended);
    ~ProgramRun() override;

private:
    ProgramRun(pid_t child, int errors, int boundMs, Answered ended);
    void readErrors();
    void exited();
    void finish(const Outcome& done);

    pid_t child_;
    int errors_;
    int pidfd_ = -1;
    int boundMs_;
    bool overdue_ = false;
    QByteArray said_;
    Answered ended_;
    std::unique_ptr<QSocketNotifier> errorNotifier_;
    std::unique_ptr<QSocketNotifier> exitNotifier_;
    QTimer bound_;
    // Without a pidfd (an old kernel) its end is looked for now and then.
    QTimer poll_;
};

void ProgramRun::start(const QString& program, const QStringList& arguments,
                       const QByteArray& input, int boundMs, Answered ended) {
    std::vector<std::string> words{QFile::encodeName(program).toStdString()};
    for (const QString& argument : arguments) words.push_back(argument.toLocal8Bit().toStdString());
    int in[2];
    int err[2];
    if (pipe2(in, O_CLOEXEC) != 0) return ended(systemFailure(errno));
    if (pipe2(err, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int error = errno;
        close(in[0]);
        close(in[1]);
        return ended(systemFailure(error));
    }
    const platform::Result<pid_t> child =
        spawn::start({.path = words.front(), .args = words, .input = in[0], .errors = err[1]});
    close(in[0]);
    close(err[1]);
    if (!child) {
        close(in[1]);
        close(err[0]);
        return ended(child.error());
    }
    // The input is a few lines, far below a pipe's buffer.
    const ssize_t written = write(in[1], input.constData(), static_cast<size_t>(input.size()));
    (void)written;
    close(in[1]);
    // It deletes itself once it has said how the program ended.
    new ProgramRun(*child, err[0], boundMs, std::move(ended));
}

ProgramRun::ProgramRun(pid_t child, int errors, int boundMs, Answered ended)
    : child_(child), errors_(errors), boundMs_(boundMs), ended_(std::move(ended)) {
    errorNotifier_ = std::make_unique<QSocketNotifier>(errors_, QSocketNotifier::Read);
    connect(errorNotifier_.get(), &QSocketNotifier::activated, this, &ProgramRun::readErrors);
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, child_, 0));
    if (pidfd_ >= 0) {
        exitNotifier_ = std::make_unique<QSocketNotifier>(pidfd_, QSocketNotifier::Read);
        connect(exitNotifier_.get(), &QSocketNotifier::activated, this, &ProgramRun::exited);
    } else {
        connect(&poll_, &QTimer::timeout, this, &ProgramRun::exited);
        poll_.start(20);
    }
    bound_.setSingleShot(true);
    connect(&bound_, &QTimer::timeout, this, [this] {
        // Its end, now near, is heard as any other.
        overdue_ = true;
        ::kill(child_, SIGKILL);
    });
    bound_.start(boundMs_);
}

ProgramRun::~ProgramRun() {
    errorNotifier_.reset();
    exitNotifier_.reset();
    if (errors_ >= 0) close(errors_);
    if (pidfd_ >= 0) close(pidfd_);
}

void ProgramRun::readErrors() {
    char buffer[512];
    ssize_t n;
    while ((n = read(errors_, buffer, sizeof buffer)) > 0)
        said_.append(buffer,
                     std::min<qsizetype>(n, std::max<qsizetype>(0, kMostSaid - said_.size())));
    // Closed (or broken): nothing more comes.
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) errorNotifier_.reset();
}

void ProgramRun::exited() {
    int status = 0;
    const pid_t reaped = waitpid(child_, &status, WNOHANG);
    if (reaped == 0 || (reaped < 0 && errno == EINTR)) return;
    if (reaped < 0) return finish(systemFailure(errno));
    // What it said before it ended is in the pipe by now.
    if (errorNotifier_) readErrors();
    if (overdue_)
        return finish(Outcome::failure(platform::Failure::Other,
                                       QStringLiteral("%1 秒内没有结束").arg(boundMs_ / 1000)));
    finish(endOf(status, said_));
}

void ProgramRun::finish(const Outcome& done) {
    errorNotifier_.reset();
    exitNotifier_.reset();
    bound_.stop();
    poll_.stop();
    const Answered ended = std::move(ended_);
    deleteLater();
    ended(done);
}

// resolvconf's name for the tunnel's record.
QString resolvconfRecord(const QString& device) { return device + QStringLiteral(".openvpn"); }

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

// ---- applying -----------------------------------------------------------------

// One apply on its way from the choice of the way to the answers.
struct Applying {
    td::Settings settings;
    std::string recordFile;
    Tools tools;
    Log log;
    bool fullTunnel = false;
    Done finished;
    platform::Result<void> recorded{};
};
using ApplyingPtr = std::shared_ptr<Applying>;

void revertNow(const std::string& recordFile, const Tools& tools, const Log& log,
               const Done& finished);

// A failure's words put into `how` (its %1).
Outcome saidAs(const Outcome& done, const QString& how) {
    if (done) return done;
    return platform::Error{done.why(), how.arg(done.detail()), done.error().error};
}

// The record goes first, before the answers.
void record(const ApplyingPtr& applying, td::Method method) {
    applying->recorded = platform::replaceFileWithMode(
        applying->recordFile, td::recordText(applying->settings, method), 0644);
}

// The answers arrived: what came of it is logged, and the record goes when
// the settings were refused.
void settle(const ApplyingPtr& applying, td::Method method, const Outcome& done) {
    const td::Settings& settings = applying->settings;
    if (!done) {
        unlink(applying->recordFile.c_str());
        applying->log(notApplied(settings, done.detail()));
        return applying->finished();
    }
    if (!applying->recorded)
        applying->log(QStringLiteral("无法写入 %1：%2；VPN服务结束时%3。")
                          .arg(QString::fromStdString(applying->recordFile),
                               applying->recorded.detail(),
                               contract::words(contract::problem::kNoDnsRecord)));
    QList<td::Domain> shown = settings.domains;
    if (method == td::Method::Resolvconf)
        shown.removeIf([](const td::Domain& domain) { return domain.routeOnly; });
    applying->log(QStringLiteral("已为虚拟网卡 %1 设置服务器推送的DNS：%2（%3）。%4")
                      .arg(settings.device, describe(settings.servers, shown),
                           td::methodName(method), reach(method, applying->fullTunnel)));
    applying->finished();
}

void applyWithResolved(const ApplyingPtr& applying) {
    const td::Settings& settings = applying->settings;
    const unsigned index = if_nametoindex(settings.device.toLatin1().constData());
    if (index == 0) {
        applying->log(
            notApplied(settings, QStringLiteral("找不到虚拟网卡 %1").arg(settings.device)));
        return applying->finished();
    }
    record(applying, td::Method::Resolved);
    applyThroughResolved(
        settings, static_cast<int>(index), applying->fullTunnel, [applying](const Outcome& done) {
            settle(applying, td::Method::Resolved,
                   saidAs(done, QStringLiteral("systemd-resolved 拒绝了设置（%1）")));
        });
}

void applyWithResolvconf(const ApplyingPtr& applying, const QString& program) {
    const td::Settings& settings = applying->settings;
    // resolvconf keeps what it is given in root's folder.
    if (!run_mode::asRoot()) {
        applying->log(notApplied(
            settings,
            QStringLiteral("本机没有运行 systemd-resolved，而 resolvconf 只接受 root 的设置")));
        return applying->finished();
    }
    const QByteArray input = td::resolvconfInput(settings);
    if (!input.contains("nameserver")) {
        applying->log(notApplied(settings, QStringLiteral("resolvconf 只接受带DNS服务器的设置")));
        return applying->finished();
    }
    record(applying, td::Method::Resolvconf);
    ProgramRun::start(program, {QStringLiteral("-a"), resolvconfRecord(settings.device)}, input,
                      applying->tools.programBoundMs, [applying](const Outcome& done) {
                          settle(applying, td::Method::Resolvconf,
                                 saidAs(done, QStringLiteral("resolvconf 失败（%1）")));
                      });
}

void chooseWay(const ApplyingPtr& applying) {
    const td::Settings& settings = applying->settings;
    if (settings.isEmpty()) return applying->finished();
    if (settings.device.isEmpty()) {
        applying->log(notApplied(settings, QStringLiteral("openvpn 没有给出虚拟网卡的名称")));
        return applying->finished();
    }
    applying->fullTunnel = applying->fullTunnel && !settings.servers.isEmpty();
    askResolvedRuns(applying->tools, [applying](bool runs) {
        if (runs) return applyWithResolved(applying);
        if (const auto program = firstExecutable(applying->tools.resolvconf))
            return applyWithResolvconf(applying, *program);
        applying->log(
            notApplied(applying->settings,
                       QStringLiteral("本机既没有运行 systemd-resolved，也没有安装 resolvconf")));
        applying->finished();
    });
}

void applyNow(const ApplyingPtr& applying) {
    for (const QString& value : applying->settings.refused)
        applying->log(QStringLiteral("服务器推送的DNS设置“%1”无效，已忽略。").arg(value));
    // What an earlier connection left (with a persistent device) goes first.
    revertNow(
        applying->recordFile, applying->tools, [](const QString&) {},
        [applying] { chooseWay(applying); });
}

// ---- taking back --------------------------------------------------------------

void takeBack(const td::Record& record, const Tools& tools, const Answered& taken) {
    if (record.method == td::Method::Resolved) {
        // Once the device is gone resolved has forgotten its settings.
        const unsigned index = if_nametoindex(record.device.toLatin1().constData());
        if (index == 0) return taken(Outcome::success());
        return askResolvedRuns(tools, [index, taken](bool runs) {
            if (!runs) return taken(Outcome::success());
            callResolved({QStringLiteral("RevertLink"), {static_cast<int>(index)}}, taken);
        });
    }
    if (record.method == td::Method::Resolvconf)
        if (const auto program = firstExecutable(tools.resolvconf))
            return ProgramRun::start(
                *program,
                {QStringLiteral("-d"), resolvconfRecord(record.device), QStringLiteral("-f")}, {},
                tools.programBoundMs, taken);
    taken(Outcome::success());
}

void revertNow(const std::string& recordFile, const Tools& tools, const Log& log,
               const Done& finished) {
    const std::optional<td::Record> record = td::readRecord(QString::fromStdString(recordFile));
    if (!record || (!isTunnelDevice(record->device) &&
                    if_nametoindex(record->device.toLatin1().constData()))) {
        // Nothing on file, or not the tunnel's: the machine's own link is
        // left as it is.
        unlink(recordFile.c_str());
        return finished();
    }
    // The record stays until the answer: a service killed meanwhile leaves
    // it for the next one.
    takeBack(*record, tools, [recordFile, record = *record, log, finished](const Outcome& taken) {
        unlink(recordFile.c_str());
        if (record.method && taken)
            log(QStringLiteral("已撤销虚拟网卡 %1 的DNS设置（%2）。")
                    .arg(record.device, td::methodName(*record.method)));
        else if (record.method)
            log(QStringLiteral("%1 %2 的DNS设置（%3）：%4")
                    .arg(contract::words(contract::problem::kDnsNotReverted), record.device,
                         td::methodName(*record.method), taken.detail()));
        finished();
    });
}

}  // namespace

bool isTunnelDevice(const QString& device) {
    if (!td::isDeviceName(device)) return false;
    const QByteArray flags = "/sys/class/net/" + device.toLatin1() + "/tun_flags";
    return access(flags.constData(), F_OK) == 0;
}

void apply(const td::Settings& settings, const std::string& recordFile, const Tools& tools,
           const Log& log, bool fullTunnel, const Done& done) {
    auto applying = std::make_shared<Applying>(Applying{.settings = settings,
                                                        .recordFile = recordFile,
                                                        .tools = tools,
                                                        .log = log,
                                                        .fullTunnel = fullTunnel,
                                                        .finished = {}});
    changes().add(
        [applying](const Done& finished) {
            applying->finished = finished;
            applyNow(applying);
        },
        done);
}

void revert(const std::string& recordFile, const Tools& tools, const Log& log, const Done& done) {
    changes().add([recordFile, tools,
                   log](const Done& finished) { revertNow(recordFile, tools, log, finished); },
                  done);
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
