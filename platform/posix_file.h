// Plain POSIX reads and writes for code that runs without Qt's file classes
// (the engine's service, also as root) and for files other programs may
// have replaced with something else.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <string>

#include "platform/result.h"

namespace platform {

// The bytes of a regular file of at most `limit` bytes; never blocks on a
// FIFO or a device put in its place. Failure::WrongKind for anything but a
// regular file, Failure::TooLarge for a longer one.
Result<QByteArray> readRegularFile(const std::string& path, qsizetype limit);

// The bytes of the file `relative` names below `folder`, opened once and
// step by step: no part of the way may be a link (the folder itself may),
// none may be "." or "..", the file must be a regular file with no other
// name (a hard link elsewhere), of at most `limit` bytes. For files
// someone else may write, read by a more privileged process.
Result<QByteArray> readFileBeneath(const std::string& folder, const std::string& relative,
                                   qsizetype limit);

// Replaces the file in one step through `<file>.new` (written, synced,
// renamed); the file is never seen half written, and a link put where the
// temporary file goes is not followed. The file gets `mode`.
Result<void> writeFileAtomically(const std::string& file, const QByteArray& bytes, mode_t mode);

}  // namespace platform
