// Who runs the console, which users the system has, and whose a file below
// the install directory is: what decides whether a saved account or a
// connection can be trusted with the operator's password.
#pragma once

#include <sys/types.h>

#include <QString>
#include <optional>

#include "platform/result.h"

namespace platform {

// The links the package puts in the install directory: made by `owner`
// (root), leading into `folder` (/var/lib/<deliverable>). No other link is
// followed.
struct InstallLinks {
    uid_t owner = 0;
    QString folder;
};

// What a file's entry says of it.
struct FileStatus {
    uid_t owner = 0;
    mode_t mode = 0;
    nlink_t names = 0;  // hard links to it
};

// The status of the file `relative` names below `installDir`, taken from the
// entry itself, step by step: a link directly in `installDir` is followed
// only when it is one of the package's (InstallLinks); any other link on the
// way, a "." or ".." part, or anything but a regular file at the end is
// Failure::WrongKind or Failure::Refused. Failure::NotFound when it is not
// there.
Result<FileStatus> fileStatusBelow(const QString& installDir, const QString& relative,
                                   const InstallLinks& links);

// The operating system's answers to those questions, or a test's.
class Ownership {
public:
    virtual ~Ownership() = default;
    // The user the console runs as (the real user id).
    virtual uid_t currentUser() const = 0;
    // The id of a user of the system; nothing when there is no such user.
    virtual std::optional<uid_t> userId(const QString& name) const = 0;
    // As fileStatusBelow().
    virtual Result<FileStatus> fileStatus(const QString& installDir, const QString& relative,
                                          const InstallLinks& links) const = 0;
};

class SystemOwnership : public Ownership {
public:
    uid_t currentUser() const override;
    std::optional<uid_t> userId(const QString& name) const override;
    Result<FileStatus> fileStatus(const QString& installDir, const QString& relative,
                                  const InstallLinks& links) const override;
};

// The system's, for services that name none.
Ownership& systemOwnership();

}  // namespace platform
