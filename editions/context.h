#pragma once

#include <QString>

#include "editions/profile.h"
#include "platform/platform.h"

namespace editions {

// What every window of the console is given: the edition, the install
// directory (the program's own folder, no separator at the end), the console
// settings file and the operating system's services.
struct ConsoleContext {
    const editions::EditionProfile& profile;
    QString installDir;
    QString settingsPath;
    platform::Services& services;
    // The help file that F1 opens; set at start-up and by the about box.
    QString helpFile = {};
    // The start-on-boot choice of this run: off at every start, set only by
    // the start-on-boot dialog, never read back from the settings file.
    bool startOnBoot = false;
};

}  // namespace editions
