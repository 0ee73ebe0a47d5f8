#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// Window style a command is started with. Linux has no window for a detached
// process; the style is kept so the caller's intent stays visible (and a
// terminal is opened for Normal where the desktop has one).
enum class WindowStyle { Hidden = 0, Normal = 1, Minimized = 2 };

// A command is a program and its arguments, never one string for a shell:
// paths with blanks in them reach the program as they are.
struct Command {
    QString program;
    QStringList arguments;
    WindowStyle style = WindowStyle::Hidden;
    QString workingDirectory;
    // The caller waits for the process and then asks how it ended
    // (ProcessControl::endOf): its exit code and the last line it wrote.
    bool reportsEnd = false;

    friend bool operator==(const Command&, const Command&) = default;
};

}  // namespace platform
