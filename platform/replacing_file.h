// A file's replacement, written beside it and put in its place in one step:
// a crash or a failed write leaves the old file as it was.
//
// The operators share one folder (setgid, group-writable, not sticky), where
// any of them may replace a file another one saved, or put a link, a FIFO
// or a file of their own where the next save goes. So a save never writes
// into what it finds there: it creates a new file of the saver's own beside
// it (no link followed, nothing opened that was there before), sets its
// mode exactly, whatever the umask and whatever the old file had, and
// renames it over the name. A link at the name is followed only where root
// owns it (the package's links from its install folder into the operators'
// folder); any other link, a FIFO or a file of another kind is replaced,
// never followed and never opened. A folder there is not replaced.
#pragma once

#include <sys/types.h>

#include <QFileDevice>
#include <QString>
#include <string>

#include "platform/result.h"

namespace platform {

// Where a save of a path puts its file: the folder, open, and the name in
// it. The folder part of the path is taken as it is; only the last name is
// looked at link by link.
class SavePlace final {
public:
    SavePlace() = default;
    SavePlace(int folder, std::string name, std::string path)
        : folder_(folder), name_(std::move(name)), path_(std::move(path)) {}
    SavePlace(SavePlace&& other) noexcept;
    SavePlace& operator=(SavePlace&& other) noexcept;
    SavePlace(const SavePlace&) = delete;
    SavePlace& operator=(const SavePlace&) = delete;
    ~SavePlace();

    int folder() const { return folder_; }
    const std::string& name() const { return name_; }
    // The path of the file there, as the links led to it.
    const std::string& path() const { return path_; }

private:
    int folder_ = -1;
    std::string name_;
    std::string path_;
};

// The place a save of `path` goes: the link at its name followed while root
// owns it (at most a few links deep), to the folder and name it names.
// Failure::IsFolder for a path that ends in a folder's name ("", ".", "..").
Result<SavePlace> placeOfSave(const QString& path);
// The path of the file a save of `path` writes: `path` itself, or where
// root's links lead from it.
QString savedFilePath(const QString& path);

class ReplacingFile final {
public:
    // The replacement gets exactly `mode` (as chmod takes it).
    explicit ReplacingFile(const QString& path, mode_t mode = 0644);
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    // Removes a replacement that was not put in place.
    ~ReplacingFile();

    bool open();
    bool write(const QByteArray& bytes);
    // Another mode for the replacement, exactly these permissions.
    void setPermissions(QFileDevice::Permissions permissions);
    // Puts the replacement in place; false (and the old file as it was)
    // when that fails.
    bool commit();
    void cancelWriting();
    QFileDevice::FileError error() const { return error_; }
    QString errorString() const { return errorString_; }
    // The errno of the failure; 0 when there was none.
    int systemError() const { return errno_; }

private:
    bool fail(QFileDevice::FileError error, int systemError);
    bool createBeside();

    QString path_;
    mode_t mode_;
    SavePlace place_;
    // The replacement's name in the place's folder, while it is open.
    std::string temp_;
    int fd_ = -1;
    QFileDevice::FileError error_ = QFileDevice::NoError;
    QString errorString_;
    int errno_ = 0;
};

}  // namespace platform
