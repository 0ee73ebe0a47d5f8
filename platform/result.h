#pragma once

#include <QString>
#include <utility>

namespace platform {

// The outcome of a write: success, or the reason it failed in words the
// operator can read. Converts to true on success.
class [[nodiscard]] WriteResult final {
public:
    static WriteResult success() { return WriteResult(); }
    static WriteResult failure(QString reason) {
        WriteResult result;
        result.failed_ = true;
        result.error_ = std::move(reason);
        return result;
    }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    // The reason; empty on success.
    const QString& error() const { return error_; }

private:
    WriteResult() = default;
    bool failed_ = false;
    QString error_;
};

}  // namespace platform
