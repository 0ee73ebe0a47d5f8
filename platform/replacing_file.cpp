/*
 * Finds where a save really lands and writes a file's replacement there without opening what
 * stands at the name. placeOfSave follows only root-owned links and yields an open folder
 * descriptor plus a final name. ReplacingFile then creates a hidden temporary file in that folder,
 * writes it, sets its mode and renames it over the name. The calls go open, any number of writes,
 * optionally setPermissions, then commit or cancelWriting. Each failure is recorded through fail,
 * so error(), errorString() and systemError() describe the step that failed.
 */
#include "platform/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/posix_file.h"

namespace platform {

namespace {

// Root's links at most this deep: the package's install folder links into
// the operators' folder, one step.
constexpr int kMaxRootLinks = 8;

// The Error's kind comes from errno; its detail is the system's message followed by the path the
// call was made on.
Error systemError(int error, const std::string& path) {
    return Error::ofErrno(error, QString::fromLocal8Bit(strerror(error)) + QStringLiteral("：") +
                                     QFile::decodeName(QByteArray::fromStdString(path)));
}

// The folder part and the last name of a path ("a/b" -> "a", "b"; "b" ->
// ".", "b"; "/b" -> "/", "b").
std::pair<std::string, std::string> splitPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The link `name` in the folder open at `folder` when root owns it: where it
// points. Nothing for anything else (no link, another's link, nothing).
std::optional<std::string> rootLinkTarget(int folder, const std::string& name) {
    // Only a symbolic link owned by uid 0 is read. A missing name, any other kind of file, or a
    // link owned by anyone else yields nothing, and the caller then saves at that name itself.
    struct stat st {};
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode) ||
        st.st_uid != 0)
        return std::nullopt;
    std::string target(4096, '\0');
    const ssize_t n = readlinkat(folder, name.c_str(), target.data(), target.size());
    // An empty target, or one that fills the whole 4096-byte buffer and may be cut short, is
    // treated like no root link.
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    return target;
}

mode_t modeOf(QFileDevice::Permissions permissions) {
    const auto bits = static_cast<mode_t>(permissions.toInt());
    // Qt keeps owner bits at 0x7000, group at 0x70 and other at 0x7; the 0x700 user bits are
    // dropped. Example: ReadOwner|WriteOwner|ReadGroup|ReadOther is 0x6044, which becomes 6, 4, 4,
    // that is 0644.
    return (((bits >> 12) & 7) << 6) | (((bits >> 4) & 7) << 3) | (bits & 7);
}

}  // namespace

// The moved-from place gets -1, so its destructor leaves the descriptor now owned here open.
SavePlace::SavePlace(SavePlace&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)),
      name_(std::move(other.name_)),
      path_(std::move(other.path_)) {}

SavePlace& SavePlace::operator=(SavePlace&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed before the other's is taken over, so it neither
        // leaks nor is closed twice.
        if (folder_ >= 0) close(folder_);
        folder_ = std::exchange(other.folder_, -1);
        name_ = std::move(other.name_);
        path_ = std::move(other.path_);
    }
    return *this;
}

SavePlace::~SavePlace() {
    if (folder_ >= 0) close(folder_);
}

Result<SavePlace> placeOfSave(const QString& path) {
    std::string wanted = QFile::encodeName(path).toStdString();
    // Each pass splits the current path, opens its folder and checks the last name. A root link
    // sends the next pass to its target. With eight links in a chain, passes 0 to 7 follow them
    // and pass 8 finds the file; a ninth link ends in ELOOP.
    for (int links = 0; links <= kMaxRootLinks; ++links) {
        const auto [folderPath, name] = splitPath(wanted);
        // A path ending in '/' leaves an empty last name, which, like '.' or '..', names a folder.
        if (name.empty() || name == "." || name == "..")
            return Error(Failure::IsFolder, path, EISDIR);
        const int folder = open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) return systemError(errno, folderPath);
        auto target = rootLinkTarget(folder, name);
        // The SavePlace takes over the folder descriptor and closes it later; when a link is
        // followed instead, the descriptor is closed here.
        if (!target) return SavePlace(folder, name, wanted);
        close(folder);
        // A relative target is taken from the link's own folder.
        wanted = target->front() == '/' ? std::move(*target) : folderPath + '/' + *target;
    }
    return systemError(ELOOP, wanted);
}

QString savedFilePath(const QString& path) {
    const auto place = placeOfSave(path);
    // When no place is found, the path as given is returned.
    return place ? QFile::decodeName(QByteArray::fromStdString(place->path())) : path;
}

ReplacingFile::ReplacingFile(const QString& path, mode_t mode) : path_(path), mode_(mode) {}

// An uncommitted replacement is closed and its temporary name unlinked, leaving the old file as it
// was.
ReplacingFile::~ReplacingFile() { cancelWriting(); }

// Returns false so callers can write `return fail(...)`.
bool ReplacingFile::fail(QFileDevice::FileError error, int systemError) {
    error_ = error;
    errno_ = systemError;
    errorString_ = QString::fromLocal8Bit(strerror(systemError));
    return false;
}

// A new file of this user's own beside the name, under a hidden name of its
// own: created exclusively, so nothing found there is opened or followed.
bool ReplacingFile::createBeside() {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Only EEXIST leads to another name; 100 collisions in a row fail with EEXIST.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "." + place_.name() + ".";
        for (int i = 0; i < 6; ++i)
            name += kLetters[QRandomGenerator::global()->bounded(int{sizeof kLetters} - 1)];
        fd_ = openat(place_.folder(), name.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd_ >= 0) {
            temp_ = std::move(name);
            return true;
        }
        if (errno != EEXIST) return fail(QFileDevice::OpenError, errno);
    }
    return fail(QFileDevice::OpenError, EEXIST);
}

bool ReplacingFile::open() {
    auto place = placeOfSave(path_);
    if (!place) return fail(QFileDevice::OpenError, place.error().error);
    place_ = std::move(*place);
    struct stat st {};
    // rename cannot put a file over a folder, so a folder fails here before anything is created. A
    // missing name, or a failed fstatat, lets the save go on as a new file.
    if (fstatat(place_.folder(), place_.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode))
        return fail(QFileDevice::OpenError, EISDIR);
    if (!createBeside()) return false;
    // Exactly this mode, whatever the umask made of the one given above.
    if (fchmod(fd_, mode_) != 0) {
        // errno is saved before cancelWriting, whose close and unlinkat may change it.
        const int error = errno;
        cancelWriting();
        return fail(QFileDevice::PermissionsError, error);
    }
    return true;
}

bool ReplacingFile::write(const QByteArray& bytes) {
    // Without a successful open, this fails with EBADF instead of writing to descriptor -1.
    if (fd_ < 0) return fail(QFileDevice::WriteError, EBADF);
    if (writeAll(fd_, bytes)) return true;
    const int error = errno;
    // ENOSPC and EDQUOT become ResourceError, which writeFailure reads as a sign of a full disk.
    return fail(
        error == ENOSPC || error == EDQUOT ? QFileDevice::ResourceError : QFileDevice::WriteError,
        error);
}

void ReplacingFile::setPermissions(QFileDevice::Permissions permissions) {
    mode_ = modeOf(permissions);
    // A failing fchmod only records the error; commit then sees error_ set, removes the temporary
    // file and returns false.
    if (fd_ >= 0 && fchmod(fd_, mode_) != 0) fail(QFileDevice::PermissionsError, errno);
}

bool ReplacingFile::commit() {
    if (fd_ < 0) return fail(QFileDevice::WriteError, EBADF);
    // An earlier failure from write or setPermissions stops the rename, and the error recorded
    // then is kept.
    if (error_ != QFileDevice::NoError) {
        cancelWriting();
        return false;
    }
    const bool synced = fsync(fd_) == 0;
    // fsync's errno is read before close can overwrite it. When fsync succeeded but close failed,
    // close's errno is the one reported.
    int error = errno;
    const bool closed = close(fd_) == 0;
    // fd_ is reset before cancelWriting, so it only unlinks the temporary name and does not close
    // the descriptor again.
    fd_ = -1;
    if (synced && !closed) error = errno;
    if (!synced || !closed) {
        cancelWriting();
        return fail(QFileDevice::WriteError, error);
    }
    // Both names are in the same open folder, so whatever stands at the name, a link included, is
    // replaced in one step and not followed.
    if (renameat(place_.folder(), temp_.c_str(), place_.folder(), place_.name().c_str()) != 0) {
        error = errno;
        cancelWriting();
        return fail(QFileDevice::RenameError, error);
    }
    // The temporary name no longer exists; clearing it keeps cancelWriting and the destructor from
    // unlinking a name that another file may have taken since.
    temp_.clear();
    (void)fsync(place_.folder());  // the new name on disk too
    return true;
}

void ReplacingFile::cancelWriting() {
    // Repeated calls do nothing more once fd_ is -1 and temp_ is empty.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlinkat(place_.folder(), temp_.c_str(), 0);
    temp_.clear();
}

}  // namespace platform
