#include "platform/replacing_file.h"

#include <unistd.h>

#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// A file this user may not write in a folder they may write: QSaveFile
// would refuse it, though the folder lets it be replaced.
bool replaceableOnly(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || info.isWritable()) return false;
    return QFileInfo(info.absolutePath()).isWritable();
}

}  // namespace

ReplacingFile::ReplacingFile(const QString& path) : path_(path) {}

ReplacingFile::~ReplacingFile() = default;

bool ReplacingFile::open() {
    const QFileInfo info(path_);
    target_ = info.isSymLink() ? info.canonicalFilePath() : path_;
    if (target_.isEmpty() || !replaceableOnly(target_)) {
        save_ = std::make_unique<QSaveFile>(path_);
        return save_->open(QIODevice::WriteOnly);
    }
    const QFileInfo target(target_);
    temp_ = std::make_unique<QTemporaryFile>(target.absolutePath() + QStringLiteral("/.") +
                                             target.fileName() + QStringLiteral(".XXXXXX"));
    if (!temp_->open()) {
        error_ = temp_->error();
        errorString_ = temp_->errorString();
        return false;
    }
    // Like QSaveFile: the replacement keeps the old file's permissions.
    temp_->setPermissions(target.permissions());
    return true;
}

bool ReplacingFile::write(const QByteArray& bytes) {
    QFileDevice& file = save_ ? static_cast<QFileDevice&>(*save_) : *temp_;
    return file.write(bytes) == bytes.size();
}

void ReplacingFile::setPermissions(QFileDevice::Permissions permissions) {
    if (save_)
        save_->setPermissions(permissions);
    else
        temp_->setPermissions(permissions);
}

bool ReplacingFile::commit() {
    if (save_) return save_->commit();
    const bool written = temp_->flush() && fsync(temp_->handle()) == 0;
    int failure = written ? 0 : errno;
    const QByteArray from = QFile::encodeName(temp_->fileName());
    const QByteArray to = QFile::encodeName(target_);
    temp_->close();
    if (written && ::rename(from.constData(), to.constData()) == 0) {
        temp_->setAutoRemove(false);
        return true;
    }
    if (written) failure = errno;
    error_ = written ? QFileDevice::RenameError : QFileDevice::WriteError;
    errorString_ = QString::fromLocal8Bit(strerror(failure));
    return false;
}

void ReplacingFile::cancelWriting() {
    if (save_) save_->cancelWriting();
    temp_.reset();  // removes the replacement
}

QFileDevice::FileError ReplacingFile::error() const {
    if (save_) return save_->error();
    if (temp_ && error_ == QFileDevice::NoError) return temp_->error();
    return error_;
}

QString ReplacingFile::errorString() const {
    if (save_) return save_->errorString();
    if (temp_ && errorString_.isEmpty()) return temp_->errorString();
    return errorString_;
}

}  // namespace platform
