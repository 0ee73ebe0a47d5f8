#pragma once

#include <QString>
#include <utility>

namespace platform {

// Why a write failed, so that each window can say it in its own language.
enum class WriteFailure {
    None,
    NoPermission,  // the folder or file may not be written by this user
    ReadOnly,      // the file system is mounted read-only
    DiskFull,
    NoFolder,      // the folder does not exist
    IsFolder,      // a folder stands where the file belongs
    NotEncodable,  // the text holds a character the file's code page has not
    Refused,       // the content cannot go into this file; the detail says why
    Other,
};

// The outcome of a write: success, or why it failed and the system's own
// words for it. Converts to true on success.
class [[nodiscard]] WriteResult final {
public:
    static WriteResult success() { return WriteResult(); }
    static WriteResult failure(WriteFailure why, QString detail = {}) {
        WriteResult result;
        result.why_ = why == WriteFailure::None ? WriteFailure::Other : why;
        result.detail_ = std::move(detail);
        return result;
    }

    bool ok() const { return why_ == WriteFailure::None; }
    explicit operator bool() const { return ok(); }
    WriteFailure why() const { return why_; }
    // The system's text (or the character that could not be encoded).
    const QString& detail() const { return detail_; }

private:
    WriteResult() = default;
    WriteFailure why_ = WriteFailure::None;
    QString detail_;
};

}  // namespace platform
