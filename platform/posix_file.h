// Plain POSIX reads and writes for code that runs without Qt's file classes
// (the engine's service, also as root) and for files other programs may
// have replaced with something else.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <optional>
#include <string>

namespace platform {

// The bytes of a regular file, at most a little more than `limit` (so that
// a caller sees a file is too long); never blocks on a FIFO or a device put
// in its place. Nothing when it cannot be opened, is no regular file or a
// read fails.
std::optional<QByteArray> readRegularFile(const std::string& path, qsizetype limit);

// Replaces the file in one step through `<file>.new` (written, synced,
// renamed); the file is never seen half written, and a link put where the
// temporary file goes is not followed.
bool writeFileAtomically(const std::string& file, const QByteArray& bytes, mode_t mode);

}  // namespace platform
