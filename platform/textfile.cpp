#include "platform/textfile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringEncoder>

namespace platform {

namespace {
constexpr qsizetype kChunk = 64 * 1024;
}

QString decodeAnsi(QByteArrayView bytes) {
    QStringDecoder decoder("GBK", QStringDecoder::Flag::Stateless);
    return decoder.decode(bytes);
}

QByteArray encodeAnsi(QStringView text) {
    QStringEncoder encoder("GBK", QStringEncoder::Flag::Stateless);
    return encoder.encode(text);
}

QString charsAt(const QString& line, qsizetype position, qsizetype count) {
    if (position < 1 || position > line.size()) return {};
    return line.mid(position - 1, count);
}

LineReader::LineReader(const QString& path)
    : file_(path), decoder_("GBK", QStringDecoder::Flag::Stateless) {
    open_ = QFileInfo(path).isFile() && file_.open(QIODevice::ReadOnly);
}

bool LineReader::fill() {
    if (eof_) return false;
    if (pos_ > 0) {
        buffer_.remove(0, pos_);
        pos_ = 0;
    }
    const qsizetype before = buffer_.size();
    if (buffer_.capacity() < before + kChunk) buffer_.reserve(2 * (before + kChunk));
    buffer_.resize(before + kChunk);
    const qint64 got = file_.read(buffer_.data() + before, kChunk);
    if (got <= 0) {
        buffer_.resize(before);
        eof_ = true;
        return false;
    }
    buffer_.resize(before + got);
    return true;
}

bool LineReader::nextBytes(QByteArray* bytes) {
    if (!open_) return false;
    if (pendingCr_) {
        // A CR ended the previous line: the LF of a CR LF pair belongs to it.
        if (pos_ >= buffer_.size()) fill();
        if (pos_ < buffer_.size() && buffer_.at(pos_) == '\n') ++pos_;
        pendingCr_ = false;
    }
    qsizetype scanFrom = pos_;
    for (;;) {
        const char* data = buffer_.constData();
        for (qsizetype i = scanFrom; i < buffer_.size(); ++i) {
            const char c = data[i];
            if (c != '\n' && c != '\r') continue;
            if (bytes) *bytes = QByteArray(data + pos_, i - pos_);
            pos_ = i + 1;
            pendingCr_ = (c == '\r');
            return true;
        }
        const qsizetype scanned = buffer_.size() - pos_;
        if (!fill()) {
            // The last line has no line end.
            if (buffer_.size() > pos_) {
                if (bytes) *bytes = buffer_.mid(pos_);
                pos_ = buffer_.size();
                return true;
            }
            return false;
        }
        scanFrom = pos_ + scanned;
    }
}

bool LineReader::next(QString* line) {
    QByteArray bytes;
    if (!nextBytes(&bytes)) return false;
    if (line) *line = decoder_.decode(bytes);
    return true;
}

std::optional<QStringList> readTextLines(const QString& path) {
    LineReader reader(path);
    if (!reader.isOpen()) return std::nullopt;
    QStringList lines;
    QString line;
    while (reader.next(&line)) lines.append(line);
    return lines;
}

WriteResult writeTextLines(const QString& path, const QStringList& lines, NewFileMode mode) {
    QByteArray bytes;
    QStringEncoder encoder("GBK", QStringEncoder::Flag::Stateless);
    for (const QString& line : lines) {
        bytes += encoder.encode(line);
        bytes += "\r\n";
    }
    return writeFileAtomically(path, bytes, mode);
}

WriteResult writeFileAtomically(const QString& path, const QByteArray& bytes, NewFileMode mode) {
    const bool existed = QFileInfo::exists(path);
    if (QFileInfo(path).isDir())
        return WriteResult::failure(QStringLiteral("%1 是一个文件夹").arg(path));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return WriteResult::failure(file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return WriteResult::failure(error);
    }
    if (!existed && mode == NewFileMode::OwnerOnly)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!file.commit()) return WriteResult::failure(file.errorString());
    return WriteResult::success();
}

}  // namespace platform
