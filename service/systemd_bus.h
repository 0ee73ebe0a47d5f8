// The engine as a systemd service: where the package installed the console
// under /opt/<deliverable>/ and systemd runs, the wrapper's commands ask
// systemd over D-Bus to start and stop the package's unit, which runs the
// wrapper's service mode as the package's own user, not root. An operator
// needs no right of their own: the package's polkit rule lets members of
// the group <deliverable> start, stop and restart exactly that unit.
#pragma once

#include <QString>
#include <optional>
#include <string>

#include "platform/result.h"

class QDBusConnection;

namespace systemd_bus {

// The system bus, with the application object QtDBus needs (the wrapper
// has none of its own). Check isConnected() before use.
QDBusConnection systemBus();

// The package's names for one install directory.
struct PackageUnit {
    QString deliverable;  // also the operators' group
    QString engineUnit;   // "<deliverable>-engine.service"
    QString bootFlag;     // "/var/lib/<deliverable>/start-on-boot"
};

// The package's unit for installDir: only /opt/<deliverable> qualifies, and
// only when the unit file is installed in unitDir (empty: the system's unit
// folders). Empty deliverable otherwise.
PackageUnit packageUnit(const std::string& installDir, const std::string& unitDir = {});

// True where systemd is the running service manager.
bool systemdRuns();

// Start or stop a unit ("replace" mode) and wait, at most boundMs, for
// systemd to report the job done; then the unit must be active (start) or
// no longer active (stop). A failure says why, for the operator, when the
// bus refused, the unit failed or the time ran out; Failure::NoPermission
// is a refusal by polkit (the caller lacks the right).
platform::Result<void> startUnit(const QString& unit, int boundMs);
platform::Result<void> stopUnit(const QString& unit, int boundMs);

// What systemctl daemon-reload, enable and disable do, over D-Bus: systemd
// reads the unit files again; a unit file (by name) is enabled or disabled
// for good, no one else's link replaced. A failure says why in systemd's or
// the bus's words; Failure::NoPermission is a refusal of the caller.
platform::Result<void> reloadUnits();
platform::Result<void> enableUnitFile(const QString& file);
platform::Result<void> disableUnitFile(const QString& file);

// The unit's ActiveState ("active", "inactive", "failed", ...), or why
// systemd cannot be asked.
platform::Result<QString> unitState(const QString& unit);
bool unitActive(const QString& unit);

// Runs -start, -stop, -remove and -startup auto|demand through systemd when
// the package's unit applies to installDir: how it went (what it did said on
// stdout), or nothing when the command is not one of them or systemd is not
// in charge here.
std::optional<platform::Result<void>> runPackageCommand(const std::string& installDir,
                                                        const std::string& command,
                                                        const std::string& argument);

}  // namespace systemd_bus
