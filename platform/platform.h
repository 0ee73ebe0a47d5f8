#pragma once

#include "platform/desktop.h"
#include "platform/file_dialogs.h"
#include "platform/hardware.h"
#include "platform/messages.h"
#include "platform/ownership.h"
#include "platform/process.h"

namespace platform {

// Everything the console asks of the operating system. The program passes the
// real implementations; tests pass recorders.
struct Services {
    ProcessControl& processes;
    MessageBoxes& messages;
    Desktop& desktop;
    Hardware& hardware;
    // Makes the main window's tray icon; tests hand out a recorder.
    std::function<std::unique_ptr<Tray>()> makeTray;
    // The file chooser; without one, nothing offers to save a file.
    FileDialogs* fileDialogs = nullptr;
    // Who runs the console and whose its files are; nothing: the system's.
    Ownership* ownership = nullptr;
};

}  // namespace platform
