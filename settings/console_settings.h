#pragma once

#include <QString>
#include <optional>

#include "editions/profile.h"
#include "platform/result.h"

namespace settings {

// Line 1 of the console settings file, whole; a failure when the file is
// missing or unreadable, or NotFound when it has no line 1.
platform::Result<QString> readConsolePassword(const QString& path);

// Rewrites the file as the password line and the flag line. A file the
// console creates is for its owner only; an existing one keeps its mode.
platform::Result<void> writeConsoleSettings(const QString& path, const QString& passwordLine,
                                            const QString& flagText);

// The password change's write: two lines ("1" as the flag) or, in editions
// that keep one line, the password line alone.
platform::Result<void> writeChangedPassword(const QString& path,
                                            const editions::EditionProfile& profile,
                                            const QString& password);

}  // namespace settings
