/*
 * Drives systemd over the D-Bus system bus for the wrapper's package commands: it starts and stops
 * the package's engine unit, reads unit states, and switches start-on-boot by creating or deleting
 * a flag file. runPackageCommand is the entry point: it checks the command, checks that systemd
 * runs and that the install folder maps to an installed unit, then dispatches to start, stop or
 * setStartOnBoot. start and stop go through changeUnit, which asks the manager for a job with mode
 * "replace" and then polls the unit's ActiveState and the job object every 100 ms until the goal,
 * an early failure or a time bound. Every bus call passes through call(), which gets its
 * connection from systemBus() so a QCoreApplication exists first, and which flags authorization
 * refusals apart so the user can be told which group to join. Messages go to stdout or stderr with
 * an "openvpnserv:" prefix; the commands return 0 on success, 1 on failure, 2 for a bad -startup
 * argument and -1 for anything not handled here.
 */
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
#include <QThread>
#include <QVariant>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace systemd_bus {

namespace {

// systemd's well-known bus name and its manager object and interface; the Properties interface is
// the standard D-Bus one whose Get reads unit and job properties.
const QString kService = QStringLiteral("org.freedesktop.systemd1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManager = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
// Each single bus call may block this long; kStartBoundMs is how long changeUnit waits for the
// unit to become active.
constexpr int kCallTimeoutMs = 25000;
constexpr int kStartBoundMs = 20000;
// The unit gives the wrapper 15 s to end its openvpn before systemd kills.
constexpr int kStopBoundMs = 25000;

// QtDBus wants an application object; the wrapper has none of its own.
void ensureApplication() {
    // Where the process already has an application object, none is made.
    if (QCoreApplication::instance()) return;
    // These are static because QCoreApplication keeps using argc and argv for its whole life; the
    // object is never deleted, so it lasts until the process exits.
    static int argc = 1;
    static char name[] = "openvpnserv";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
}

// Three error names count as a refusal of rights: a bus policy denial, and the two polkit answers
// for missing or interactive authorization. Any other error is an ordinary failure.
bool isDenied(const QString& errorName) {
    return errorName == QLatin1String("org.freedesktop.DBus.Error.AccessDenied") ||
           errorName ==
               QLatin1String("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired") ||
           errorName == QLatin1String("org.freedesktop.PolicyKit1.Error.NotAuthorized");
}

// One call to systemd; the reply, or an error message in *error.
QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                  const QVariantList& arguments, QString* error, bool* denied = nullptr) {
    QDBusConnection connection = systemBus();
    if (!connection.isConnected()) {
        if (error)
            *error = QStringLiteral("no system bus: %1").arg(connection.lastError().message());
        return {};
    }
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(arguments);
    // QDBus::Block waits for the reply without running an event loop.
    const QDBusMessage reply = connection.call(message, QDBus::Block, kCallTimeoutMs);
    // Errors and timeouts both arrive as a non-reply message. The error text prefers the readable
    // message and falls back to the error name, and an empty QDBusMessage is returned, so callers
    // test its type or its arguments.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        if (error)
            *error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        // *denied is written only for an error reply; on a missing bus connection it keeps
        // whatever the caller set.
        if (denied) *denied = isDenied(reply.errorName());
        return {};
    }
    return reply;
}

// Yields the first reply argument as an object path, or an empty string when the reply has no
// arguments.
QString objectPath(const QDBusMessage& reply) {
    if (reply.arguments().isEmpty()) return {};
    return reply.arguments().constFirst().value<QDBusObjectPath>().path();
}

QVariant property(const QString& path, const QString& interface, const QString& name,
                  QString* error) {
    const QDBusMessage reply =
        call(path, kProperties, QStringLiteral("Get"), {interface, name}, error);
    if (reply.arguments().isEmpty()) return {};
    // Properties.Get wraps the value in a variant, so it is unwrapped here; any failure yields an
    // invalid QVariant.
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

// A job systemd has finished no longer exists on the bus.
bool jobPending(const QString& job) {
    // An empty job path counts as not pending.
    if (job.isEmpty()) return false;
    QString ignored;
    // Only whether Get succeeds matters, not the State value, so any bus error also reads as a
    // finished job.
    return property(job, QStringLiteral("org.freedesktop.systemd1.Job"), QStringLiteral("State"),
                    &ignored)
        .isValid();
}

enum class Goal { Active, Inactive };

// The manager returns a job path, then the loop polls. An Active goal succeeds as soon as the
// state is active or reloading, even while the job still runs. An Inactive goal also needs the job
// gone. Example: with a 20000 ms bound, a unit stuck in "activating" ends after about 200 polls
// with "<unit> is still activating after 20 s".
bool changeUnit(const QString& unit, const QString& method, Goal goal, int boundMs, QString* error,
                bool* denied) {
    // Reset so that *denied is true only when the StartUnit or StopUnit call itself is refused;
    // the polls pass no flag.
    if (denied) *denied = false;
    QString message;
    const QDBusMessage reply =
        call(kManagerPath, kManager, method, {unit, QStringLiteral("replace")}, &message, denied);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        if (error) *error = message;
        return false;
    }
    const QString job = objectPath(reply);
    const QDeadlineTimer deadline(boundMs);
    for (;;) {
        const QString state = unitState(unit, &message);
        const bool pending = jobPending(job);
        if (goal == Goal::Active &&
            (state == QLatin1String("active") || state == QLatin1String("reloading")))
            return true;
        if (goal == Goal::Inactive && !pending &&
            (state == QLatin1String("inactive") || state == QLatin1String("failed")))
            return true;
        // The job has ended but the unit is down, so the start failed right away; waiting out the
        // bound would gain nothing.
        if (goal == Goal::Active && !pending &&
            (state == QLatin1String("inactive") || state == QLatin1String("failed"))) {
            if (error) *error = QStringLiteral("%1 ended at once (%2)").arg(unit, state);
            return false;
        }
        // The state could not be read at all, so the loop gives up instead of polling until the
        // deadline.
        if (state.isEmpty() && !message.isEmpty()) {
            if (error) *error = message;
            return false;
        }
        // Checked after the state tests, so a goal reached on the last poll still counts as
        // success.
        if (deadline.hasExpired()) {
            if (error)
                *error = QStringLiteral("%1 is still %2 after %3 s")
                             .arg(unit, state)
                             .arg(boundMs / 1000);
            return false;
        }
        QThread::msleep(100);
    }
}

// F_OK tests only that the path exists, using the real user id.
bool fileExists(const std::string& file) { return access(file.c_str(), F_OK) == 0; }

QString userName() {
    const passwd* entry = getpwuid(getuid());
    // Without a passwd entry the printed command shows the literal "$USER" for the user to fill
    // in.
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("$USER");
}

void say(const QString& text) { std::printf("openvpnserv: %s\n", qPrintable(text)); }
void complain(const QString& text) { std::fprintf(stderr, "openvpnserv: %s\n", qPrintable(text)); }

// The group named in the message is the deliverable name, the same name as the folder under /opt.
void explainRights(const PackageUnit& unit, const QString& what) {
    complain(
        QStringLiteral("%1 is refused: only members of the group %2 may %3. Ask an administrator "
                       "to run \"sudo adduser %4 %2\", then log in again.")
            .arg(what, unit.deliverable,
                 QStringLiteral("start and stop the VPN engine and set its start type"),
                 userName()));
}

// Returns 0 when the unit became active and 1 otherwise; a refusal gets the explanation of group
// rights instead of the raw bus error.
int start(const PackageUnit& unit) {
    QString error;
    bool denied = false;
    if (!startUnit(unit.engineUnit, kStartBoundMs, &error, &denied)) {
        if (denied)
            explainRights(unit, QStringLiteral("starting %1").arg(unit.engineUnit));
        else
            complain(QStringLiteral("cannot start %1: %2").arg(unit.engineUnit, error));
        return 1;
    }
    say(QStringLiteral("%1 runs").arg(unit.engineUnit));
    return 0;
}

// Same as start, with the stop bound.
int stop(const PackageUnit& unit) {
    QString error;
    bool denied = false;
    if (!stopUnit(unit.engineUnit, kStopBoundMs, &error, &denied)) {
        if (denied)
            explainRights(unit, QStringLiteral("stopping %1").arg(unit.engineUnit));
        else
            complain(QStringLiteral("cannot stop %1: %2").arg(unit.engineUnit, error));
        return 1;
    }
    say(QStringLiteral("%1 stopped").arg(unit.engineUnit));
    return 0;
}

// The boot unit starts the engine when this file exists; the folder belongs
// to the operators' group.
int setStartOnBoot(const PackageUnit& unit, bool on) {
    // The path goes to the system calls in the local 8-bit encoding.
    const QByteArray flag = unit.bootFlag.toLocal8Bit();
    if (on) {
        // O_NOFOLLOW makes open fail if the flag path is a symbolic link. Without O_EXCL an
        // existing flag is accepted, so turning "auto" on twice succeeds. Nothing is written,
        // because only the file's existence matters.
        const int fd = open(flag.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0660);
        if (fd < 0) {
            // errno is saved before any call that might change it.
            const int code = errno;
            if (code == EACCES || code == EPERM)
                explainRights(unit, QStringLiteral("setting the start type"));
            else
                complain(QStringLiteral("cannot create %1: %2")
                             .arg(unit.bootFlag, QString::fromLocal8Bit(strerror(code))));
            return 1;
        }
        close(fd);
        say(QStringLiteral("the VPN engine starts with the machine"));
        return 0;
    }
    // ENOENT counts as success, so switching to "demand" when already on demand returns 0.
    if (unlink(flag.constData()) != 0 && errno != ENOENT) {
        const int code = errno;
        if (code == EACCES || code == EPERM)
            explainRights(unit, QStringLiteral("setting the start type"));
        else
            complain(QStringLiteral("cannot remove %1: %2")
                         .arg(unit.bootFlag, QString::fromLocal8Bit(strerror(code))));
        return 1;
    }
    say(QStringLiteral("the VPN engine starts on demand"));
    return 0;
}

}  // namespace

// Every bus use comes through here, so the application object exists before QtDBus opens the
// connection.
QDBusConnection systemBus() {
    ensureApplication();
    return QDBusConnection::systemBus();
}

// Maps "/opt/<name>" to the unit "<name>-engine.service" and the flag
// "/var/lib/<name>/start-on-boot". Example: "/opt/vpn" gives "vpn-engine.service". "/opt/",
// "/opt/vpn/", "/opt/a/b" and "/opt/.." yield an empty PackageUnit, which callers detect by its
// empty deliverable.
PackageUnit packageUnit(const std::string& installDir, const std::string& unitDir) {
    const std::string prefix = "/opt/";
    if (installDir.size() <= prefix.size() || installDir.compare(0, prefix.size(), prefix) != 0)
        return {};
    const std::string name = installDir.substr(prefix.size());
    if (name.find('/') != std::string::npos || name == "." || name == "..") return {};
    const std::string file = name + "-engine.service";
    // With no unitDir given, the three usual systemd unit folders are searched in this order, and
    // the first one that holds the file wins; only the file's existence is checked.
    const std::vector<std::string> dirs =
        unitDir.empty() ? std::vector<std::string>{"/etc/systemd/system", "/lib/systemd/system",
                                                   "/usr/lib/systemd/system"}
                        : std::vector<std::string>{unitDir};
    for (const std::string& dir : dirs) {
        if (!fileExists(dir + "/" + file)) continue;
        const QString deliverable = QString::fromStdString(name);
        return {deliverable, QString::fromStdString(file),
                QStringLiteral("/var/lib/%1/start-on-boot").arg(deliverable)};
    }
    return {};
}

// /run/systemd/system exists only when systemd booted the machine.
bool systemdRuns() { return fileExists("/run/systemd/system"); }

bool startUnit(const QString& unit, int boundMs, QString* error, bool* denied) {
    return changeUnit(unit, QStringLiteral("StartUnit"), Goal::Active, boundMs, error, denied);
}

bool stopUnit(const QString& unit, int boundMs, QString* error, bool* denied) {
    return changeUnit(unit, QStringLiteral("StopUnit"), Goal::Inactive, boundMs, error, denied);
}

// Returns an ActiveState string such as "active", "activating" or "failed", or an empty string
// with *error set when either bus call fails.
QString unitState(const QString& unit, QString* error) {
    // LoadUnit also answers for a unit systemd has dropped from memory.
    const QDBusMessage reply =
        call(kManagerPath, kManager, QStringLiteral("LoadUnit"), {unit}, error);
    const QString path = objectPath(reply);
    if (path.isEmpty()) return {};
    return property(path, QStringLiteral("org.freedesktop.systemd1.Unit"),
                    QStringLiteral("ActiveState"), error)
        .toString();
}

// Any failure to read the state counts as not active.
bool unitActive(const QString& unit) { return unitState(unit) == QLatin1String("active"); }

// Returns -1 for an unknown command, when systemd is not running, or when installDir is not a
// packaged unit; otherwise returns the command's own exit code.
int runPackageCommand(const std::string& installDir, const std::string& command,
                      const std::string& argument) {
    if (command != "-start" && command != "-stop" && command != "-remove" &&
        command != "-startup" && command != "-install")
        return -1;
    if (!systemdRuns()) return -1;
    const PackageUnit unit = packageUnit(installDir);
    if (unit.deliverable.isEmpty()) return -1;
    if (command == "-start") return start(unit);
    if (command == "-stop") return stop(unit);
    // The packaged unit file already exists, so -install only reports it.
    if (command == "-install") {
        say(QStringLiteral("the package's %1 is the engine's service").arg(unit.engineUnit));
        return 0;
    }
    if (command == "-remove") {
        // Both steps run even when the stop fails, and the stop's code wins over the flag's.
        const int stopped = stop(unit);
        const int cleared = setStartOnBoot(unit, false);
        return stopped != 0 ? stopped : cleared;
    }
    // Only -startup is left at this point.
    if (argument != "auto" && argument != "demand") {
        complain(QStringLiteral("-startup takes auto or demand"));
        return 2;
    }
    return setStartOnBoot(unit, argument == "auto");
}

}  // namespace systemd_bus
