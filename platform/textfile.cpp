/*
 * Reads and writes line-based text files in the code page of ansiEncoder and ansiDecoder.
 * LineReader reads in 64 KiB chunks and splits at CR, LF or CR LF, and readTextLines collects the
 * lines. Writes encode every line first, refusing characters the code page cannot hold, then go
 * through ReplacingFile, so a failure leaves the old file intact. writeTextFilesTogether prepares
 * every file before committing any. If a commit fails, the files already replaced are restored
 * from bytes read beforehand.
 */
#include "platform/textfile.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QStringEncoder>
#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/posix_file.h"
#include "platform/replacing_file.h"

namespace platform {

namespace {
constexpr qsizetype kChunk = qsizetype{64} * 1024;
}

QString decodeAnsi(QByteArrayView bytes) {
    // A fresh decoder per call, so no state carries over from an earlier call.
    QStringDecoder decoder = ansiDecoder();
    return decoder.decode(bytes);
}

QByteArray encodeAnsi(QStringView text) {
    QStringEncoder encoder = ansiEncoder();
    return encoder.encode(text);
}

QString charsAt(const QString& line, qsizetype position, qsizetype count) {
    // Positions count from 1: charsAt("abcdef", 2, 3) gives "bcd". A position of 0 or past the end
    // gives an empty string, and mid cuts a count that runs past the end.
    if (position < 1 || position > line.size()) return {};
    return line.mid(position - 1, count);
}

LineReader::LineReader(const QString& path) : file_(path), decoder_(ansiDecoder()) {
    // Only a regular file is opened (QFileInfo follows links); otherwise open_ stays false and
    // nextBytes yields nothing.
    open_ = QFileInfo(path).isFile() && file_.open(QIODevice::ReadOnly);
}

bool LineReader::fill() {
    if (eof_) return false;
    // Bytes before pos_ are consumed. Dropping them leaves only the unread tail, which is why
    // nextBytes rebases its scan after a fill.
    if (pos_ > 0) {
        buffer_.remove(0, pos_);
        pos_ = 0;
    }
    const qsizetype before = buffer_.size();
    // Doubling the capacity keeps a line spanning many chunks from reallocating on every fill.
    if (buffer_.capacity() < before + kChunk) buffer_.reserve(2 * (before + kChunk));
    buffer_.resize(before + kChunk);
    const qint64 got = file_.read(buffer_.data() + before, kChunk);
    // End of file (0) and a read error (-1) both set eof_, so no later call reads again.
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
        // A fill above may have brought the LF in from the next chunk; after a lone CR, the next
        // line's first byte is kept.
        if (pos_ < buffer_.size() && buffer_.at(pos_) == '\n') ++pos_;
        pendingCr_ = false;
    }
    // The bytes from pos_ up to scanFrom are known to hold no line end.
    qsizetype scanFrom = pos_;
    for (;;) {
        const char* data = buffer_.constData();
        for (qsizetype i = scanFrom; i < buffer_.size(); ++i) {
            const char c = data[i];
            // "a\r\nb" gives "a" and "b", while "a\r\rb" gives "a", an empty line and "b".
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
        // fill moved the unread bytes to the front and set pos_ to 0. If 10 unread bytes had been
        // scanned, the search resumes at index 10 instead of rescanning them.
        scanFrom = pos_ + scanned;
    }
}

bool LineReader::next(QString* line) {
    QByteArray bytes;
    if (!nextBytes(&bytes)) return false;
    if (line) *line = decoder_.decode(bytes);
    return true;
}

// Explains a failed open from the file's state now. A missing file in an existing folder is
// NotFound, and one whose folder is missing is NoFolder. A FIFO or device is WrongKind, and Other
// is returned when nothing explains it.
Error readFailure(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return {QFileInfo(info.absolutePath()).isDir() ? Failure::NotFound : Failure::NoFolder,
                path, ENOENT};
    if (info.isDir()) return {Failure::IsFolder, path, EISDIR};
    if (!info.isFile()) return {Failure::WrongKind, path, 0};
    if (!info.isReadable()) return {Failure::NoPermission, path, EACCES};
    return {Failure::Other, path, 0};
}

Result<QStringList> readTextLines(const QString& path) {
    LineReader reader(path);
    if (!reader.isOpen()) return readFailure(path);
    QStringList lines;
    QString line;
    while (reader.next(&line)) lines.append(line);
    return lines;
}

TextProblem textProblem(QStringView text) {
    // Control characters are checked first, so a tab (0x09) or DEL gives ControlCharacter even
    // where the code page could encode it.
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return TextProblem::ControlCharacter;
    QStringEncoder encoder = ansiEncoder();
    [[maybe_unused]] const QByteArray bytes = encoder.encode(text);  // converting encodes
    return encoder.hasError() ? TextProblem::NotEncodable : TextProblem::None;
}

Failure writeFailure(const QString& path, QFileDevice::FileError error) {
    const QFileInfo file(path);
    const QString folder = file.absolutePath();
    // Checks run in order: missing folder, read-only mount, full disk, then write permission, with
    // Other when none applies.
    if (!QFileInfo(folder).isDir()) return Failure::NoFolder;
    struct statvfs fs {};
    if (statvfs(QFile::encodeName(folder).constData(), &fs) == 0) {
        if (fs.f_flag & ST_RDONLY) return Failure::ReadOnly;
        const bool writeFailed =
            error == QFileDevice::WriteError || error == QFileDevice::ResourceError;
        // f_bavail of 0 always means DiskFull. Below 16 counts only when a write failed, so 10
        // free blocks with an OpenError goes on to the permission checks.
        if (fs.f_bavail == 0 || (writeFailed && fs.f_bavail < 16)) return Failure::DiskFull;
    }
    // The file itself is checked only when it exists; a new file needs write access to the folder
    // alone.
    if (access(QFile::encodeName(folder).constData(), W_OK) != 0 ||
        (file.exists() && access(QFile::encodeName(path).constData(), W_OK) != 0))
        return Failure::NoPermission;
    return Failure::Other;
}

QString firstUnencodable(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A high surrogate is tested together with the next unit, so a character outside the BMP
        // is reported whole, and the step below skips its low half.
        const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QStringView one = text.mid(i, length);
        if (textProblem(one) == TextProblem::NotEncodable) return one.toString();
        i += length - 1;
    }
    return {};
}

namespace {

// The file's bytes for the lines, or why GBK cannot hold them: never a "?"
// in place of what was typed.
Result<void> encodeLines(const QStringList& lines, QByteArray* bytes) {
    QStringEncoder encoder = ansiEncoder();
    // Every line, the last one too, gets CR LF after it.
    for (const QString& line : lines) {
        *bytes += encoder.encode(line);
        if (encoder.hasError()) {
            const QString bad = firstUnencodable(line);
            // The detail is the first character that cannot be encoded, or the whole line when
            // none can be found alone.
            return Result<void>::failure(Failure::NotEncodable, bad.isEmpty() ? line : bad);
        }
        *bytes += "\r\n";
    }
    return Result<void>::success();
}

// Why the replacement failed, from what the system said and the state of
// the file system.
Result<void> failureOf(const QString& path, const ReplacingFile& file) {
    // EISDIR comes from ReplacingFile::open's folder check or from placeOfSave.
    if (file.systemError() == EISDIR) return Result<void>::failure(Failure::IsFolder, path);
    return Error(writeFailure(path, file.error()), file.errorString(), file.systemError());
}

}  // namespace

mode_t fileModeOf(NewFileMode mode) {
    // Default gives 0644.
    switch (mode) {
        case NewFileMode::OwnerOnly:
            return 0600;
        case NewFileMode::SharedReadOnly:
            return 0640;
        case NewFileMode::GroupShared:
            return 0660;
        case NewFileMode::Default:
            break;
    }
    return 0644;
}

Result<void> writeTextLines(const QString& path, const QStringList& lines, NewFileMode mode) {
    QByteArray bytes;
    // Encoding runs before any file is touched, so an unencodable character leaves the old file as
    // it was.
    if (auto encoded = encodeLines(lines, &bytes); !encoded) return encoded;
    return writeFileAtomically(path, bytes, mode);
}

Result<void> writeFileAtomically(const QString& path, const QByteArray& bytes, NewFileMode mode) {
    ReplacingFile file(path, fileModeOf(mode));
    // Each step runs only if the one before succeeded. failureOf is read before cancelWriting
    // removes a temporary file left by a failed open or write.
    if (!file.open() || !file.write(bytes) || !file.commit()) {
        auto result = failureOf(path, file);
        file.cancelWriting();
        return result;
    }
    return Result<void>::success();
}

Result<std::optional<QByteArray>> readReplacedFile(const QString& path, qsizetype limit) {
    using Found = std::optional<QByteArray>;
    // This is the same place a save uses, so the bytes read are the ones a save of path replaces.
    auto place = placeOfSave(path);
    if (!place) {
        // No folder, or a folder's name: nothing there to read (the save
        // says why it cannot go there).
        const int error = place.error().error;
        // ENOENT, ENOTDIR and EISDIR mean there is no file to read.
        if (error == ENOENT || error == ENOTDIR || error == EISDIR) return Found();
        return place.error();
    }
    auto bytes = readRegularFileAt(place->folder(), place->name(), limit);
    if (bytes) return Found(std::move(*bytes));
    // A missing file, a non-regular file or a folder counts as nothing to put back, and putBack
    // then removes the new file instead.
    switch (bytes.why()) {
        case Failure::NotFound:
        case Failure::WrongKind:
        case Failure::IsFolder:
            return Found();
        default:
            break;
    }
    Error error = bytes.error();
    error.path = path;
    return error;
}

Result<void> removeSavedFile(const QString& path) {
    auto place = placeOfSave(path);
    if (!place) return place.error();
    // A name already gone counts as removed. With flags 0, unlinkat removes the name itself; at a
    // link, the link goes, not its target.
    if (unlinkat(place->folder(), place->name().c_str(), 0) != 0 && errno != ENOENT)
        return Error::ofErrno(errno, path);
    return Result<void>::success();
}

namespace {

Result<void> failAt(const QString& path, const Result<void>& result) {
    Error error = result.error();
    error.path = path;
    return Result<void>(std::move(error));
}

struct PreparedFile {
    // Points into the caller's vector, which must outlive this.
    const TextFileContent* content = nullptr;
    // The regular file it replaces, to be put back.
    std::optional<QByteArray> before;
    // The old file could not be read (another user's, in a folder that lets
    // it be replaced): it cannot be put back, so it is replaced last.
    bool unreadable = false;
    // Held by pointer because ReplacingFile can be neither copied nor moved, while PreparedFile is
    // moved into a vector.
    std::unique_ptr<ReplacingFile> file;
};

// Everything that can fail before a file is replaced fails here.
Result<void> prepareFile(const TextFileContent& content, PreparedFile& one) {
    // The lines are encoded, the old bytes read, then the temporary file opened and written;
    // nothing is committed. A read refused for permission marks the file unreadable, while any
    // other read failure stops.
    QByteArray bytes;
    if (auto encoded = encodeLines(content.lines, &bytes); !encoded) return encoded;
    one.content = &content;
    auto before = readReplacedFile(content.path);
    if (before)
        one.before = std::move(*before);
    else if (before.why() == Failure::NoPermission)
        one.unreadable = true;
    else
        return before.error();
    one.file = std::make_unique<ReplacingFile>(content.path, fileModeOf(content.mode));
    if (!one.file->open() || !one.file->write(bytes)) {
        auto result = failureOf(content.path, *one.file);
        one.file->cancelWriting();
        return result;
    }
    return {};
}

// Puts back what a committed file replaced: its bytes, or nothing.
void putBack(const PreparedFile& done) {
    // The restore uses the new content's mode, and its result is ignored, as there is no further
    // fallback.
    if (done.before)
        (void)writeFileAtomically(done.content->path, *done.before, done.content->mode);
    else
        (void)removeSavedFile(done.content->path);
}

// Replaces the files in order; when one fails, the later ones are not
// written and the earlier ones are put back as they were.
Result<void> commitAll(std::vector<PreparedFile>& prepared) {
    for (size_t i = 0; i < prepared.size(); ++i) {
        // A failed commit has already removed its own temporary file.
        if (prepared[i].file->commit()) continue;
        const auto result = failureOf(prepared[i].content->path, *prepared[i].file);
        for (size_t later = i + 1; later < prepared.size(); ++later)
            prepared[later].file->cancelWriting();
        // The files before the failed one are committed, so they are put back from their saved
        // bytes.
        for (size_t j = 0; j < i; ++j) putBack(prepared[j]);
        return failAt(prepared[i].content->path, result);
    }
    return Result<void>::success();
}

}  // namespace

Result<void> writeTextFilesTogether(const std::vector<TextFileContent>& files) {
    std::vector<PreparedFile> prepared;
    for (const TextFileContent& content : files) {
        PreparedFile one;
        if (auto ready = prepareFile(content, one); !ready) {
            // None is committed yet, so removing their temporary files leaves every old file as it
            // was.
            for (PreparedFile& earlier : prepared) earlier.file->cancelWriting();
            return failAt(content.path, ready);
        }
        prepared.push_back(std::move(one));
    }
    // The order is kept but unreadable files move to the end. For A unreadable with B and C
    // readable, the order becomes B, C, A, so if A fails, B and C can still be put back.
    const auto unreadable = std::stable_partition(
        prepared.begin(), prepared.end(), [](const PreparedFile& one) { return !one.unreadable; });
    // If a second unreadable file failed to commit, the first would stay replaced with nothing to
    // restore.
    if (prepared.end() - unreadable > 1) {
        // Two files that could not be put back: neither is replaced.
        for (PreparedFile& one : prepared) one.file->cancelWriting();
        return failAt(unreadable->content->path,
                      Result<void>::failure(Failure::NoPermission, unreadable->content->path));
    }
    return commitAll(prepared);
}

}  // namespace platform
