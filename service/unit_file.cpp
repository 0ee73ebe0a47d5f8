#include "unit_file.h"

#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "platform/posix_file.h"
#include "service_commands.h"
#include "supervisor.h"
#include "systemd_bus.h"

namespace service {

namespace {

constexpr const char* kUnit = "openvpnservice.service";

// systemd's answer to one request about the unit files, its failure with
// what was asked.
platform::Result<void> told(const platform::Result<void>& done, const std::string& what) {
    if (done) return done;
    return platform::Error{done.why(),
                           QString::fromStdString(what) + QStringLiteral(": ") + done.detail()};
}

// What systemctl daemon-reload did.
platform::Result<void> reload() {
    return told(systemd_bus::reloadUnits(), "systemd cannot read its unit files again");
}

std::string unitPath() {
    const char* root = getenv("OPENVPNSERV_UNIT_DIR");
    return std::string(root ? root : "/etc/systemd/system") + "/" + kUnit;
}

// A path in a unit file's setting that takes one path (WorkingDirectory=,
// PIDFile=): '%' starts a specifier, so it is doubled; nothing is unquoted.
std::string unitPathSetting(const std::string& value) {
    std::string out;
    for (const char c : value) {
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

// The program of ExecStart=/ExecStop=: in double quotes for its blanks, '%'
// doubled. systemd expands no variable there and takes no '"' or '\\' in a
// program's name at all.
std::string unitProgram(const std::string& value) { return '"' + unitPathSetting(value) + '"'; }

// Whether a unit file can name the path at all: as a quoted program, and
// with no blank at the end (one-path settings know no escapes).
bool unitCanName(const std::string& value) { return quotableProgram(value) && value.back() != ' '; }

}  // namespace

std::string unitText(const std::string& installDir, const std::string& program) {
    if (!unitCanName(program) || !unitCanName(installDir)) return {};
    return "[Unit]\nDescription=VPN engine service (openvpnserv)\nAfter=network-online.target\n\n"
           "[Service]\nType=forking\nWorkingDirectory=" +
           unitPathSetting(installDir) + "\nExecStart=" + unitProgram(program) +
           " -start\nExecStop=" + unitProgram(program) +
           " -stop\nPIDFile=" + unitPathSetting(installDir + "/run/openvpnserv.pid") +
           "\n\n[Install]\nWantedBy=multi-user.target\n";
}

platform::Result<void> installUnit(const Paths& paths) {
    if (!systemd_bus::systemdRuns() && !getenv("OPENVPNSERV_UNIT_DIR")) {
        printf(
            "openvpnserv: no service manager here; the service runs when the console starts it\n");
        return {};
    }
    const std::string unit = unitText(paths.installDir, paths.self);
    if (unit.empty())
        return platform::Error{
            platform::Failure::NotEncodable,
            QStringLiteral("a service unit cannot name ") + QString::fromStdString(paths.self)};
    if (const auto written =
            platform::replaceFileWithMode(unitPath(), QByteArray::fromStdString(unit), 0644);
        !written)
        return told(written, "cannot write " + unitPath());
    if (systemd_bus::systemdRuns())
        if (auto reloaded = reload(); !reloaded) return reloaded;
    printf("openvpnserv: registered %s\n", unitPath().c_str());
    return {};
}

platform::Result<void> removeUnit(const Paths& paths) {
    stopService(paths);
    if (access(unitPath().c_str(), F_OK) != 0) return {};
    const bool managed = systemd_bus::systemdRuns();
    // Still enabled, the unit file stays: its links would lead nowhere.
    if (managed)
        if (auto disabled = told(systemd_bus::disableUnitFile(QString::fromLatin1(kUnit)),
                                 std::string("cannot disable ") + kUnit);
            !disabled)
            return disabled;
    unlink(unitPath().c_str());
    if (managed)
        if (auto reloaded = reload(); !reloaded) return reloaded;
    printf("openvpnserv: unregistered %s\n", unitPath().c_str());
    return {};
}

platform::Result<void> setStartup(const Paths& paths, const std::string& mode) {
    if (mode != "auto" && mode != "demand")
        return usageError(QStringLiteral("-startup takes auto or demand"));
    if (!systemd_bus::systemdRuns()) {
        printf("openvpnserv: no service manager here; start type %s noted only\n", mode.c_str());
        return {};
    }
    // A unit that cannot be written is said, and enabling it fails then too.
    if (access(unitPath().c_str(), F_OK) != 0) (void)exitStatus(installUnit(paths));
    const QString unit = QString::fromLatin1(kUnit);
    platform::Result<void> set =
        mode == "auto"
            ? told(systemd_bus::enableUnitFile(unit), std::string("cannot enable ") + kUnit)
            : told(systemd_bus::disableUnitFile(unit), std::string("cannot disable ") + kUnit);
    if (!set) return set;
    // As systemctl does, systemd then reads the unit files again.
    return reload();
}

}  // namespace service
