// A file's replacement, written beside it and put in its place in one step:
// a crash or a failed write leaves the old file as it was. QSaveFile does
// this, but refuses to replace a file its user may not write even where the
// folder lets them replace it, as in the operators' shared folder, where
// one operator saves over a file another operator saved. There the
// replacement is made the same way by hand. A link is replaced at its
// target, as QSaveFile does.
#pragma once

#include <QFileDevice>
#include <QSaveFile>
#include <QString>
#include <QTemporaryFile>
#include <memory>

namespace platform {

class ReplacingFile final {
public:
    explicit ReplacingFile(const QString& path);
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();

    bool open();
    bool write(const QByteArray& bytes);
    void setPermissions(QFileDevice::Permissions permissions);
    // Puts the replacement in place; false (and the old file as it was)
    // when that fails.
    bool commit();
    void cancelWriting();
    QFileDevice::FileError error() const;
    QString errorString() const;

private:
    QString path_;
    std::unique_ptr<QSaveFile> save_;
    // Where QSaveFile would refuse: the replacement and what it replaces.
    std::unique_ptr<QTemporaryFile> temp_;
    QString target_;
    QFileDevice::FileError error_ = QFileDevice::NoError;
    QString errorString_;
};

}  // namespace platform
