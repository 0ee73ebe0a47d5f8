#include "unit_file.h"

#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/posix_file.h"
#include "supervisor.h"
#include "systemd_bus.h"

namespace service {

namespace {

constexpr const char* kUnit = "openvpnservice.service";

int systemctl(std::vector<std::string> args) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>("systemctl"));
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp("systemctl", argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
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
    if (systemd_bus::systemdRuns()) systemctl({"daemon-reload"});
    printf("openvpnserv: registered %s\n", unitPath().c_str());
    return 0;
}

int removeUnit(const Paths& paths) {
    stopService(paths);
    if (access(unitPath().c_str(), F_OK) == 0) {
        if (systemd_bus::systemdRuns()) systemctl({"disable", kUnit});
        unlink(unitPath().c_str());
        if (systemd_bus::systemdRuns()) systemctl({"daemon-reload"});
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
    return systemctl({mode == "auto" ? "enable" : "disable", kUnit});
}

}  // namespace service
