// Plain POSIX reads and writes for code that runs without Qt's file classes
// (the engine's service, also as root) and for files other programs may
// have replaced with something else.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform {

// The bytes of a regular file of at most `limit` bytes; never blocks on a
// FIFO or a device put in its place. Failure::WrongKind for anything but a
// regular file, Failure::TooLarge for a longer one.
Result<QByteArray> readRegularFile(const std::string& path, qsizetype limit);

// The bytes of the regular file `name` in the folder open at `folder`, of
// at most `limit` bytes, opened without following a link and without
// blocking on a FIFO: Failure::WrongKind for a link or anything else but a
// regular file. For a file someone else may have put there.
Result<QByteArray> readRegularFileAt(int folder, const std::string& name, qsizetype limit);

// Writes all of `bytes` to the open file; false with errno set when that
// fails.
bool writeAll(int fd, const QByteArray& bytes);

// The bytes of the file `relative` names below `folder`, opened once and
// step by step: no part of the way may be a link (the folder itself may),
// none may be "." or "..", the file must be a regular file with no other
// name (a hard link elsewhere), of at most `limit` bytes. For files
// someone else may write, read by a more privileged process.
Result<QByteArray> readFileBeneath(const std::string& folder, const std::string& relative,
                                   qsizetype limit);

// A user and every group they are in: whose rights a read is held to.
struct Account {
    uid_t uid = 0;
    std::vector<gid_t> groups;
    // Whether the permission bits of a file with this owner, group and mode
    // give this user all of `wanted` (R_OK, X_OK as for access()); root may
    // always.
    bool may(uid_t owner, gid_t group, mode_t mode, int wanted) const;
};
// The account of a user id, from the system's user and group databases;
// nothing when the id has no user.
std::optional<Account> accountOf(uid_t uid);

// A file read below a folder, and whose it is.
struct OwnedBytes {
    QByteArray bytes;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
};
// As readFileBeneath, and, when `as` is given, only where that account could
// read the file itself: every folder on the way (the first one included)
// must let it search, and the file let it read, by the permission bits
// (access control lists are not consulted). Failure::NoPermission
// otherwise. For a privileged reader that must not read more for someone
// than they could read themselves.
Result<OwnedBytes> readFileBeneathAs(const std::string& folder, const std::string& relative,
                                     qsizetype limit, const Account* as);

// Replaces the file in one step through `<file>.new` (written, synced,
// renamed); the file is never seen half written, and a link put where the
// temporary file goes is not followed. The file gets exactly `mode`,
// whatever it had: for the files a privileged program writes for itself
// (textfile.h's writeFileAtomically is the one for operators' text files).
Result<void> replaceFileWithMode(const std::string& file, const QByteArray& bytes, mode_t mode);

}  // namespace platform
