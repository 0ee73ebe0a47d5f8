#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "platform/gbk.h"
#include "platform/result.h"

class QIODevice;

namespace platform {

// The console's text files: code page 936 (GBK), no byte-order mark, CR LF
// after every line, the last one included.

QString decodeAnsi(QByteArrayView bytes);
QByteArray encodeAnsi(QStringView text);

// Characters of a line by 1-based position, as the readers take fields:
// `count` characters from `position`, fewer when the line is shorter.
QString charsAt(const QString& line, qsizetype position, qsizetype count = -1);

// Reads a text file line by line. Lines end at CR LF, LF or CR; the line end is
// not part of the line. Bytes are split into lines before decoding, which is
// safe for GBK because no trail byte is a CR or LF.
class LineReader final {
public:
    explicit LineReader(const QString& path);
    bool isOpen() const { return open_; }
    // The next line; false at the end of the file.
    bool next(QString* line);
    // The next line's raw bytes (no decoding); false at the end.
    bool nextBytes(QByteArray* bytes);
    bool skip() { return nextBytes(nullptr); }

private:
    bool fill();
    QFile file_;
    bool open_ = false;
    bool eof_ = false;
    bool pendingCr_ = false;
    QByteArray buffer_;
    qsizetype pos_ = 0;
    QStringDecoder decoder_;
};

// What keeps a text out of a one-line field of the console's files: a
// control character (below U+0020, or U+007F) would start a new line or
// shift the fields; a character GBK has not would be written as "?".
enum class TextProblem { None, ControlCharacter, NotEncodable };
TextProblem textProblem(QStringView text);
// The first character (a whole surrogate pair) of the text GBK cannot hold;
// empty when it can hold them all.
QString firstUnencodable(QStringView text);

// Why the file cannot be opened for reading (the detail is the path).
Error readFailure(const QString& path);

// All lines of a file, or why it cannot be opened.
Result<QStringList> readTextLines(const QString& path);

// Replaces the file with the lines, atomically: a crash or a failed write
// leaves the old file as it was. Text GBK cannot hold is not written at all.
// The file is always a new one of the writer's own (see replacing_file.h:
// never written through a link but root's, never opened where it was),
// with exactly the mode `mode` names, whatever the umask and whatever the
// old file had:
//   Default         0644, the owner writes, everybody reads;
//   OwnerOnly       0600, for a password;
//   SharedReadOnly  0640, the owner writes, the group reads;
//   GroupShared     0660, the owner and the group read and write.
enum class NewFileMode { Default, OwnerOnly, SharedReadOnly, GroupShared };
mode_t fileModeOf(NewFileMode mode);
// Why writing `path` failed with `error`, from the state of its file system.
Failure writeFailure(const QString& path, QFileDevice::FileError error);

Result<void> writeFileAtomically(const QString& path, const QByteArray& bytes,
                                 NewFileMode mode = NewFileMode::Default);
Result<void> writeTextLines(const QString& path, const QStringList& lines,
                            NewFileMode mode = NewFileMode::Default);

// The bytes of the regular file a save of `path` would replace, found as the
// save finds it (through root's links only), opened without following a link
// and without blocking on a FIFO: for a copy of another operator's file.
// Nothing when no regular file is there (nothing at all, a link, a FIFO, a
// folder); a failure when it cannot be read, or holds more than `limit`
// bytes.
inline constexpr qsizetype kReplacedFileLimit = qsizetype{16} * 1024 * 1024;
Result<std::optional<QByteArray>> readReplacedFile(const QString& path,
                                                   qsizetype limit = kReplacedFileLimit);
// Removes what stands at the place a save of `path` goes (a file saved
// there that is to go again), never through another's link.
Result<void> removeSavedFile(const QString& path);

// Several files saved as one: each is written out in full before any is
// replaced, and when a later one cannot be replaced the earlier ones are put
// back as they were (their bytes, in a new file with their `mode`), or
// removed when no regular file was there. Each is saved as writeTextLines
// saves it, links included. A failure names the file that failed in its
// error's `path`.
struct TextFileContent {
    QString path;
    QStringList lines;
    NewFileMode mode = NewFileMode::Default;
};
Result<void> writeTextFilesTogether(const std::vector<TextFileContent>& files);

}  // namespace platform
