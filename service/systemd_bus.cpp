#include "systemd_bus.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QHash>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStringList>
#include <QThread>
#include <QVariant>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/gbk.h"
#include "profile/service_contract.h"
#include "service_commands.h"

namespace systemd_bus {

namespace {

const QString kService = QStringLiteral("org.freedesktop.systemd1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManager = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr int kCallTimeoutMs = 25000;
constexpr int kStartBoundMs = 20000;
// The unit gives the wrapper 15 s to end its openvpn before systemd kills.
constexpr int kStopBoundMs = 25000;
// How often a waiting command looks for its job's end.
constexpr int kJobPollMs = 10;

// QtDBus wants an application object; the wrapper has none of its own.
void ensureApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "openvpnserv";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
}

// The jobs systemd reported removed, each with its result ("done",
// "failed", "canceled", "timeout", "dependency", "skipped"). Only the
// command line's one-shot commands wait for a job, and they run no event
// loop: QtDBus posts each signal to this object, and only this object's
// events are delivered while it waits. Nothing else of the program runs
// meanwhile.
class JobWatch final : public QObject {
    Q_OBJECT
public:
    // Waits until the job is reported removed or boundMs pass: its result,
    // or none when time ran out. An empty job (none queued) has nothing to
    // wait for.
    std::optional<QString> wait(const QString& job, int boundMs) {
        if (job.isEmpty()) return QString();
        const QDeadlineTimer deadline(boundMs, Qt::PreciseTimer);
        for (;;) {
            QCoreApplication::sendPostedEvents(this);
            if (const auto found = results_.constFind(job); found != results_.constEnd())
                return *found;
            if (deadline.hasExpired()) return std::nullopt;
            QThread::msleep(
                static_cast<unsigned long>(std::min<qint64>(kJobPollMs, deadline.remainingTime())));
        }
    }

public Q_SLOTS:
    void removed(uint /*id*/, const QDBusObjectPath& job, const QString& /*unit*/,
                 const QString& result) {
        results_.insert(job.path(), result);
    }

private:
    QHash<QString, QString> results_;
};

bool isDenied(const QString& errorName) {
    return errorName == QLatin1String("org.freedesktop.DBus.Error.AccessDenied") ||
           errorName ==
               QLatin1String("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired") ||
           errorName == QLatin1String("org.freedesktop.PolicyKit1.Error.NotAuthorized");
}

// One call to systemd on the connection: the reply, or why not
// (Failure::NoPermission when polkit or the bus refused the caller). An
// error named harmless counts as a reply.
platform::Result<QDBusMessage> call(const QDBusConnection& connection, const QString& path,
                                    const QString& interface, const QString& method,
                                    const QVariantList& arguments, const QString& harmless = {}) {
    if (!connection.isConnected())
        return platform::Result<QDBusMessage>::failure(
            platform::Failure::Other,
            QStringLiteral("no system bus: %1").arg(connection.lastError().message()));
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = connection.call(message, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage &&
        (harmless.isEmpty() || reply.errorName() != harmless))
        return platform::Result<QDBusMessage>::failure(
            isDenied(reply.errorName()) ? platform::Failure::NoPermission
                                        : platform::Failure::Other,
            reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
    return reply;
}

platform::Result<QDBusMessage> call(const QString& path, const QString& interface,
                                    const QString& method, const QVariantList& arguments) {
    return call(systemBus(), path, interface, method, arguments);
}

QString objectPath(const QDBusMessage& reply) {
    if (reply.arguments().isEmpty()) return {};
    return reply.arguments().constFirst().value<QDBusObjectPath>().path();
}

platform::Result<QVariant> property(const QString& path, const QString& interface,
                                    const QString& name) {
    const auto reply = call(path, kProperties, QStringLiteral("Get"), {interface, name});
    if (!reply) return reply.error();
    if (reply->arguments().isEmpty()) return QVariant();
    return reply->arguments().constFirst().value<QDBusVariant>().variant();
}

// Subscribe asks systemd to send its signals (JobRemoved among them) to
// this client; a second subscription of the same client is no fault.
platform::Result<void> subscribe(const QDBusConnection& connection) {
    const auto reply = call(connection, kManagerPath, kManager, QStringLiteral("Subscribe"), {},
                            QStringLiteral("org.freedesktop.systemd1.AlreadySubscribed"));
    if (!reply) return reply.error();
    return {};
}

enum class Goal { Active, Inactive };

bool reached(Goal goal, const QString& state) {
    if (goal == Goal::Active)
        return state == QLatin1String("active") || state == QLatin1String("reloading");
    return state == QLatin1String("inactive") || state == QLatin1String("failed");
}

// What the unit's state after its job (or after the bound, when the job's
// end was not heard: no result) means for the caller.
platform::Result<void> judge(const QString& unit, Goal goal, const QString& state,
                             const std::optional<QString>& jobResult, int boundMs) {
    if (reached(goal, state)) return {};
    if (!jobResult)
        return platform::Result<void>::failure(
            platform::Failure::Other,
            QStringLiteral("%1 is still %2 after %3 s").arg(unit, state).arg(boundMs / 1000));
    if (goal == Goal::Active)
        return platform::Result<void>::failure(
            platform::Failure::Other, QStringLiteral("%1 ended at once (%2)").arg(unit, state));
    return platform::Result<void>::failure(
        platform::Failure::Other,
        QStringLiteral("%1 is %2 after its stop job (%3)").arg(unit, state, *jobResult));
}

// Asks systemd for the job, then waits for its JobRemoved signal: heard from
// before the call on, so a job systemd finishes at once is not missed. The
// job is asked for and heard on a connection of its own: QtDBus holds back
// the signals of its shared system bus connection until an event loop
// runs.
platform::Result<void> changeUnit(const QString& unit, const QString& method, Goal goal,
                                  int boundMs) {
    ensureApplication();
    const QString name = QStringLiteral("openvpnserv-job");
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SystemBus, name);
    const auto closeBus = qScopeGuard([&] { QDBusConnection::disconnectFromBus(name); });
    JobWatch watch;
    const QString signal = QStringLiteral("JobRemoved");
    const char* slot = SLOT(removed(uint, QDBusObjectPath, QString, QString));
    // QtDBus finds the slot's argument types by name: QDBusObjectPath has
    // one only once registered, else connect() refuses the slot.
    qRegisterMetaType<QDBusObjectPath>();
    if (connection.isConnected() &&
        !connection.connect(kService, kManagerPath, kManager, signal, &watch, slot))
        return platform::Result<void>::failure(
            platform::Failure::Other,
            QStringLiteral("cannot hear systemd's jobs: %1").arg(connection.lastError().message()));
    const auto unhear = qScopeGuard(
        [&] { connection.disconnect(kService, kManagerPath, kManager, signal, &watch, slot); });
    if (auto subscribed = subscribe(connection); !subscribed) return subscribed;
    const auto reply =
        call(connection, kManagerPath, kManager, method, {unit, QStringLiteral("replace")});
    if (!reply) return reply.error();
    const std::optional<QString> jobResult = watch.wait(objectPath(*reply), boundMs);
    const auto state = unitState(unit);
    if (!state) return state.error();
    return judge(unit, goal, *state, jobResult, boundMs);
}

// One method of systemd's manager that answers with nothing the caller needs.
platform::Result<void> manage(const QString& method, const QVariantList& arguments) {
    const auto reply = call(kManagerPath, kManager, method, arguments);
    if (!reply) return reply.error();
    return {};
}

bool fileExists(const std::string& file) { return access(file.c_str(), F_OK) == 0; }

QString userName() {
    const passwd* entry = getpwuid(getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("$USER");
}

// What the operator reads (the console shows the last line of a failed
// start): Chinese, in the console's words.
void say(const QString& text) { std::printf("openvpnserv: %s\n", text.toLocal8Bit().constData()); }
// Said on stderr now: a failure before the one the command ends with.
void complain(const QString& text) {
    std::fprintf(stderr, "openvpnserv: %s\n", text.toLocal8Bit().constData());
}

platform::Error explainRights(const PackageUnit& unit, const QString& what) {
    return {platform::Failure::NoPermission,
            QStringLiteral("“%1”被拒绝：只有用户组 %2 的成员才能启动、停止VPN服务并设置其启动方式。"
                           "请管理员执行“sudo adduser %3 %2”，然后重新登录。")
                .arg(what, unit.deliverable, userName())};
}

// The last line the service wrote into its log, without its time stamp:
// why a start it refused failed, in the operator's words.
QString lastLogLine(const PackageUnit& unit) {
    const QByteArray path =
        QStringLiteral("/var/log/%1/config.log").arg(unit.deliverable).toLocal8Bit();
    const int fd = open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {};
    QByteArray tail(4096, '\0');
    const off_t end = lseek(fd, 0, SEEK_END);
    const ssize_t n = pread(fd, tail.data(), static_cast<size_t>(tail.size()),
                            std::max<off_t>(0, end - static_cast<off_t>(tail.size())));
    close(fd);
    if (n <= 0) return {};
    tail.truncate(n);
    const QByteArrayList lines = tail.trimmed().split('\n');
    QString line = QString(platform::ansiDecoder().decode(lines.back())).trimmed();
    // "Sun Dec 13 20:11:58 2026 <text>"
    static const QRegularExpression stamp(
        QStringLiteral("^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4} "));
    line.remove(stamp);
    for (QChar& c : line)
        if (c.unicode() < 0x20) c = u' ';
    // Only a line that says the service did not start answers the question.
    if (!line.contains(contract::words(contract::problem::kServiceRefuses)) &&
        !line.contains(contract::words(contract::problem::kNotStarted)))
        return {};
    return line.left(400);
}

platform::Result<void> start(const PackageUnit& unit) {
    if (const auto started = startUnit(unit.engineUnit, kStartBoundMs); !started) {
        if (started.why() == platform::Failure::NoPermission)
            return explainRights(unit, QStringLiteral("启动 %1").arg(unit.engineUnit));
        // The service refused to run: its log's last line says why.
        const QString reason = lastLogLine(unit);
        return platform::Error{
            started.why(),
            reason.isEmpty()
                ? QStringLiteral("无法启动 %1：%2").arg(unit.engineUnit, started.detail())
                : reason};
    }
    say(QStringLiteral("%1 已运行").arg(unit.engineUnit));
    return {};
}

platform::Result<void> stop(const PackageUnit& unit) {
    if (const auto stopped = stopUnit(unit.engineUnit, kStopBoundMs); !stopped) {
        if (stopped.why() == platform::Failure::NoPermission)
            return explainRights(unit, QStringLiteral("停止 %1").arg(unit.engineUnit));
        return platform::Error{
            stopped.why(),
            QStringLiteral("无法停止 %1：%2").arg(unit.engineUnit, stopped.detail())};
    }
    say(QStringLiteral("%1 已停止").arg(unit.engineUnit));
    // The guard set at boot stays until an operator's stop, also where the
    // engine never ran: its unit lifts it when stopped.
    QString guardUnit = unit.engineUnit;
    guardUnit.replace(QStringLiteral("-engine.service"), QStringLiteral("-guard.service"));
    (void)stopUnit(guardUnit, kStopBoundMs);
    return {};
}

// The boot unit starts the engine when this file exists; the folder belongs
// to the operators' group.
// The flag file could not be made or removed (`how` says which, with errno
// set): the operator lacks the right, or the system's words.
platform::Error bootFlagFailure(const PackageUnit& unit, const QString& how) {
    const int code = errno;
    if (code == EACCES || code == EPERM) return explainRights(unit, QStringLiteral("设置启动方式"));
    return {platform::failureOfErrno(code),
            how.arg(unit.bootFlag, QString::fromLocal8Bit(strerror(code)))};
}

platform::Result<void> setStartOnBoot(const PackageUnit& unit, bool on) {
    const QByteArray flag = unit.bootFlag.toLocal8Bit();
    if (on) {
        const int fd = open(flag.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0660);
        if (fd < 0) return bootFlagFailure(unit, QStringLiteral("无法创建 %1：%2"));
        close(fd);
        say(QStringLiteral("VPN服务将随系统启动"));
        return {};
    }
    if (unlink(flag.constData()) != 0 && errno != ENOENT)
        return bootFlagFailure(unit, QStringLiteral("无法删除 %1：%2"));
    say(QStringLiteral("VPN服务改为手动启动"));
    return {};
}

// Stopped, and no longer started with the machine: both are tried. A first
// failure is said at once, the command ends with the last.
platform::Result<void> removePackageService(const PackageUnit& unit) {
    const platform::Result<void> stopped = stop(unit);
    const platform::Result<void> cleared = setStartOnBoot(unit, false);
    if (!stopped && !cleared) complain(stopped.detail());
    return cleared ? stopped : cleared;
}

}  // namespace

QDBusConnection systemBus() {
    ensureApplication();
    return QDBusConnection::systemBus();
}

PackageUnit packageUnit(const std::string& installDir, const std::string& unitDir) {
    const std::string prefix = "/opt/";
    if (installDir.size() <= prefix.size() || installDir.compare(0, prefix.size(), prefix) != 0)
        return {};
    const std::string name = installDir.substr(prefix.size());
    if (name.find('/') != std::string::npos || name == "." || name == "..") return {};
    const std::string file = name + "-engine.service";
    const std::vector<std::string> dirs =
        unitDir.empty() ? std::vector<std::string>{"/etc/systemd/system", "/lib/systemd/system",
                                                   "/usr/lib/systemd/system"}
                        : std::vector<std::string>{unitDir};
    for (const std::string& dir : dirs) {
        if (!fileExists(std::string(dir).append("/").append(file))) continue;
        const QString deliverable = QString::fromStdString(name);
        return {deliverable, QString::fromStdString(file),
                QStringLiteral("/var/lib/%1/start-on-boot").arg(deliverable)};
    }
    return {};
}

bool systemdRuns() { return fileExists("/run/systemd/system"); }

platform::Result<void> startUnit(const QString& unit, int boundMs) {
    return changeUnit(unit, QStringLiteral("StartUnit"), Goal::Active, boundMs);
}

platform::Result<void> stopUnit(const QString& unit, int boundMs) {
    return changeUnit(unit, QStringLiteral("StopUnit"), Goal::Inactive, boundMs);
}

platform::Result<QString> unitState(const QString& unit) {
    // LoadUnit also answers for a unit systemd has dropped from memory.
    const auto reply = call(kManagerPath, kManager, QStringLiteral("LoadUnit"), {unit});
    if (!reply) return reply.error();
    const QString path = objectPath(*reply);
    if (path.isEmpty())
        return platform::Result<QString>::failure(platform::Failure::Other,
                                                  QStringLiteral("no object for %1").arg(unit));
    const auto state = property(path, QStringLiteral("org.freedesktop.systemd1.Unit"),
                                QStringLiteral("ActiveState"));
    if (!state) return state.error();
    return state->toString();
}

platform::Result<void> reloadUnits() { return manage(QStringLiteral("Reload"), {}); }

platform::Result<void> enableUnitFile(const QString& file) {
    // Not only for this boot (runtime), and no link of someone else's replaced (force).
    return manage(QStringLiteral("EnableUnitFiles"), {QStringList{file}, false, false});
}

platform::Result<void> disableUnitFile(const QString& file) {
    return manage(QStringLiteral("DisableUnitFiles"), {QStringList{file}, false});
}

bool unitActive(const QString& unit) {
    const auto state = unitState(unit);
    return state && *state == QLatin1String("active");
}

std::optional<platform::Result<void>> runPackageCommand(const std::string& installDir,
                                                        const std::string& command,
                                                        const std::string& argument) {
    if (command != "-start" && command != "-stop" && command != "-remove" &&
        command != "-startup" && command != "-install")
        return std::nullopt;
    if (!systemdRuns()) return std::nullopt;
    const PackageUnit unit = packageUnit(installDir);
    if (unit.deliverable.isEmpty()) return std::nullopt;
    if (command == "-start") return start(unit);
    if (command == "-stop") return stop(unit);
    if (command == "-install") {
        say(QStringLiteral("the package's %1 is the engine's service").arg(unit.engineUnit));
        return platform::Result<void>::success();
    }
    if (command == "-remove") return removePackageService(unit);
    if (argument != "auto" && argument != "demand")
        return service::usageError(QStringLiteral("-startup 只接受 auto 或 demand"));
    return setStartOnBoot(unit, argument == "auto");
}

}  // namespace systemd_bus

#include "systemd_bus.moc"
