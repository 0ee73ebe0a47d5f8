#include "unit_file.h"

#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "platform/posix_file.h"
#include "supervisor.h"
#include "systemd_bus.h"

namespace service {

namespace {

constexpr const char* kUnit = "openvpnservice.service";

// systemd's answer to one request about the unit files: false, said on
// stderr, when it failed.
bool told(const platform::Result<void>& done, const std::string& what) {
    if (done) return true;
    fprintf(stderr, "openvpnserv: %s: %s\n", what.c_str(), done.detail().toLocal8Bit().constData());
    return false;
}

// What systemctl daemon-reload did.
bool reload() {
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

int installUnit(const Paths& paths) {
    if (!systemd_bus::systemdRuns() && !getenv("OPENVPNSERV_UNIT_DIR")) {
        printf(
            "openvpnserv: no service manager here; the service runs when the console starts it\n");
        return 0;
    }
    const std::string unit = unitText(paths.installDir, paths.self);
    if (unit.empty()) {
        fprintf(stderr, "openvpnserv: a service unit cannot name %s\n", paths.self.c_str());
        return 1;
    }
    if (const auto written =
            platform::replaceFileWithMode(unitPath(), QByteArray::fromStdString(unit), 0644);
        !written) {
        fprintf(stderr, "openvpnserv: cannot write %s: %s\n", unitPath().c_str(),
                written.detail().toLocal8Bit().constData());
        return 1;
    }
    if (systemd_bus::systemdRuns() && !reload()) return 1;
    printf("openvpnserv: registered %s\n", unitPath().c_str());
    return 0;
}

int removeUnit(const Paths& paths) {
    stopService(paths);
    if (access(unitPath().c_str(), F_OK) == 0) {
        const bool managed = systemd_bus::systemdRuns();
        // Still enabled, the unit file stays: its links would lead nowhere.
        if (managed && !told(systemd_bus::disableUnitFile(QString::fromLatin1(kUnit)),
                             std::string("cannot disable ") + kUnit))
            return 1;
        unlink(unitPath().c_str());
        if (managed && !reload()) return 1;
        printf("openvpnserv: unregistered %s\n", unitPath().c_str());
    }
    return 0;
}

int setStartup(const Paths& paths, const std::string& mode) {
    if (mode != "auto" && mode != "demand") {
        fprintf(stderr, "openvpnserv: -startup takes auto or demand\n");
        return 2;
    }
    if (!systemd_bus::systemdRuns()) {
        printf("openvpnserv: no service manager here; start type %s noted only\n", mode.c_str());
        return 0;
    }
    if (access(unitPath().c_str(), F_OK) != 0) installUnit(paths);
    const QString unit = QString::fromLatin1(kUnit);
    const bool set =
        mode == "auto"
            ? told(systemd_bus::enableUnitFile(unit), std::string("cannot enable ") + kUnit)
            : told(systemd_bus::disableUnitFile(unit), std::string("cannot disable ") + kUnit);
    // As systemctl does, systemd then reads the unit files again.
    return set && reload() ? 0 : 1;
}

}  // namespace service
