#pragma once

// The operators' choice of the leak guard as the console keeps it: its own
// small file in the install directory (contract::kGuardChoiceFile), beside
// config.ovpn, never the console settings file.

#include <QString>

#include "platform/result.h"
#include "profile/guard_choice.h"

namespace settings {

QString guardChoicePath(const QString& installDir);

// What the file says. Whoever can write the operators' folder may have put
// anything there: no file, a file of another kind, an unreadable or huge
// one all read as no guard; lines the choice does not know are ignored.
guard_choice::Choice readGuardChoice(const QString& installDir);

// Replaces the file atomically (0644, CR LF): a failed save leaves the old
// file as it was.
platform::Result<void> writeGuardChoice(const QString& installDir,
                                        const guard_choice::Choice& choice);

}  // namespace settings
