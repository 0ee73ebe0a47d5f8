#pragma once

#include <QString>
#include <optional>

#include "editions/profile.h"

namespace settings {

// The start-on-boot choice of this run: 0 at every start, set only by the
// start-on-boot dialog, never read back from the settings file.
inline int kaiji_flag = 0;

// Line 1 of the console settings file, whole; nothing when the file is
// missing, unreadable or has no line 1.
std::optional<QString> read_console_password(const QString& path);

// Rewrites the file as the password line and the flag line. A file the
// console creates is for its owner only; an existing one keeps its mode.
// The error text when it could not be written.
std::optional<QString> write_console_settings(const QString& path, const QString& password_line,
                                              const QString& flag_text);

// The password change's write: two lines ("1" as the flag) or, in editions
// that keep one line, the password line alone.
std::optional<QString> write_changed_password(const QString& path,
                                              const editions::EditionProfile& profile,
                                              const QString& password);

}  // namespace settings
