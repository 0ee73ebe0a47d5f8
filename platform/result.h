#pragma once

#include <QString>
#include <cerrno>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform {

// Why something failed, so that each window (or the service's log) can say
// it in its own language.
enum class Failure {
    NoPermission,  // the folder or file may not be read or written by this user
    ReadOnly,      // the file system is mounted read-only
    DiskFull,
    NoFolder,      // the folder does not exist
    NotFound,      // the file does not exist
    IsFolder,      // a folder stands where the file belongs
    WrongKind,     // a link, a FIFO or a device stands where a regular file belongs
    TooLarge,      // more than the reader takes
    NotEncodable,  // the text holds a character the file's code page has not
    Refused,       // the content cannot go into this file; the detail says why
    NotConnected,  // the other end of a connection is not there
    NotShown,      // the desktop could not show the page or file
    Busy,          // the same work is already under way
    Other,
};

// The failure an errno value stands for.
inline Failure failureOfErrno(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return Failure::NoPermission;
        case EROFS:
            return Failure::ReadOnly;
        case ENOSPC:
        case EDQUOT:
            return Failure::DiskFull;
        case ENOENT:
            return Failure::NotFound;
        case ENOTDIR:
            return Failure::NoFolder;
        case EISDIR:
            return Failure::IsFolder;
        case ELOOP:
        case ENXIO:
            return Failure::WrongKind;
        case EFBIG:
            return Failure::TooLarge;
        default:
            return Failure::Other;
    }
}

// A failure and the system's own words for it (or the character that could
// not be encoded, or what was refused).
struct Error {
    Error() = default;
    Error(Failure failure, QString words, int errnoValue = 0, QString file = {})
        : why(failure), detail(std::move(words)), error(errnoValue), path(std::move(file)) {}

    Failure why = Failure::Other;
    QString detail;
    // errno when the failure came from the system, else 0.
    int error = 0;
    // The file the failure concerns, when one of several could fail.
    QString path;
    // What the user can do about it, in the words they are shown, where the
    // code that failed knows better than its caller.
    QString hint;

    static Error ofErrno(int error, QString detail = {}) {
        return {failureOfErrno(error), std::move(detail), error};
    }
};

// The outcome of something that can fail: the value, or the failure. In the
// spirit of std::expected (C++23). Converts to true on success.
template <class T>
class [[nodiscard]] Result final {
public:
    Result(T value) : value_(std::move(value)) {}      // NOLINT: implicit on purpose
    Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit on purpose
    static Result failure(Failure why, QString detail = {}) {
        return Result(Error{why, std::move(detail), 0});
    }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    const T& value() const& { return *value_; }
    T& value() & { return *value_; }
    T&& value() && { return std::move(*value_); }
    const T& operator*() const& { return *value_; }
    T& operator*() & { return *value_; }
    const T* operator->() const { return &*value_; }
    T* operator->() { return &*value_; }
    // The value, or the fallback on failure.
    T value_or(T fallback) const { return value_ ? *value_ : std::move(fallback); }

    // Only on failure.
    const Error& error() const { return error_; }
    Failure why() const { return error_.why; }
    const QString& detail() const { return error_.detail; }

private:
    std::optional<T> value_;
    Error error_;
};

// Success carries nothing.
template <>
class [[nodiscard]] Result<void> final {
public:
    Result() = default;
    Result(Error error) : failed_(true), error_(std::move(error)) {}  // NOLINT: implicit
    static Result success() { return {}; }
    static Result failure(Failure why, QString detail = {}) {
        return Result(Error{why, std::move(detail), 0});
    }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }

    const Error& error() const { return error_; }
    Failure why() const { return error_.why; }
    const QString& detail() const { return error_.detail; }

private:
    bool failed_ = false;
    Error error_;
};

// Something refused (a value, a file's content): `why` says what, in the
// words the operator is shown.
inline Result<void> refused(QString why) {
    return Result<void>::failure(Failure::Refused, std::move(why));
}

}  // namespace platform
