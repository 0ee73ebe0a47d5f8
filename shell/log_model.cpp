#include "shell/log_model.h"

#include <sys/stat.h>

#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <utility>

#include "platform/textfile.h"
#include "shell/date_text.h"
#include "shell/log_noise.h"
#include "shell/log_problems.h"

namespace shell {

namespace {
const std::array<QString, 4>& headerTexts() {
    static const std::array<QString, 4> texts{QStringLiteral("类别"), QStringLiteral("日期"),
                                              QStringLiteral("时间"), QStringLiteral("日志内容")};
    return texts;
}
}  // namespace

LogModel::LogModel(QObject* parent) : QAbstractTableModel(parent), rows_(kRows) {
    setObjectName(QStringLiteral("loggrid_model"));
    header_ = headerTexts();
}

int LogModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kRows; }
int LogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QString LogModel::text(const Row& row, int column) const {
    if (!row.fromLine || column == 0) return row.texts[static_cast<size_t>(column)];
    switch (column) {
        case 1:
            return stampDate(QStringView(row.line).left(24), months_).value_or(QString());
        case 2:
            return row.line.mid(10, 9);
        default:
            return message(row).toString();
    }
}

QStringView LogModel::message(const Row& row) const {
    if (!row.fromLine) return row.texts[3];
    return row.line.size() > 24 ? QStringView(row.line).mid(24) : QStringView();
}

bool LogModel::problem(const Row& row) const {
    if (row.problem < 0) row.problem = isProblemMessage(message(row)) ? 1 : 0;
    return row.problem == 1;
}

bool LogModel::filled(const Row& row) const {
    if (row.fromLine) return true;  // a stamp of five fields is never empty
    return std::any_of(row.texts.begin(), row.texts.end(),
                       [](const QString& text) { return !text.isEmpty(); });
}

void LogModel::materialize(Row& row) const {
    if (!row.fromLine) return;
    for (int column = 1; column < 4; ++column)
        row.texts[static_cast<size_t>(column)] = text(row, column);
    row.fromLine = false;
    row.line.clear();
    row.bytes.clear();
}

const LogModel::Row* LogModel::rowAt(int gridRow) const {
    if (gridRow < 1 || gridRow > kRows) return nullptr;
    return &rows_[static_cast<size_t>(gridRow - 1)];
}

QVariant LogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() >= 4) return {};
    const Row& row = rows_[static_cast<size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            return text(row, index.column());
        case Qt::ForegroundRole:
            return problem(row) ? QVariant(QColor(Qt::red)) : QVariant();
        case kProblemRole:
            return problem(row);
        case Qt::AccessibleDescriptionRole:
            return spokenRow(index.row() + 1);
        default:
            return {};
    }
}

QVariant LogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) return section + 1;
    return section < 4 ? header_[static_cast<size_t>(section)] : QString();
}

QString LogModel::cell(int gridRow, int column) const {
    if (column < 0 || column >= 4 || gridRow < 0 || gridRow > kRows) return {};
    if (gridRow == 0) return header_[static_cast<size_t>(column)];
    return text(rows_[static_cast<size_t>(gridRow - 1)], column);
}

void LogModel::setCell(int gridRow, int column, const QString& text) {
    if (column < 0 || column >= 4 || gridRow < 0 || gridRow > kRows) return;
    if (gridRow == 0) {
        header_[static_cast<size_t>(column)] = text;
        Q_EMIT headerDataChanged(Qt::Horizontal, column, column);
        return;
    }
    Row& row = rows_[static_cast<size_t>(gridRow - 1)];
    if (column > 0) materialize(row);
    row.texts[static_cast<size_t>(column)] = text;
    row.problem = -1;
    // The whole row: its colour and spoken text go with the message.
    Q_EMIT dataChanged(index(gridRow - 1, 0), index(gridRow - 1, 3));
}

bool LogModel::isFilled(int gridRow) const {
    const Row* row = rowAt(gridRow);
    return row && filled(*row);
}

bool LogModel::isProblem(int gridRow) const {
    const Row* row = rowAt(gridRow);
    return row && problem(*row);
}

QString LogModel::rowText(int gridRow) const {
    const Row* row = rowAt(gridRow);
    if (!row) return {};
    QString out;
    for (int column = 0; column < 4; ++column) {
        if (column > 0) out += u'\t';
        out += text(*row, column);
    }
    return out;
}

QString LogModel::spokenRow(int gridRow) const {
    const Row* row = rowAt(gridRow);
    if (!row || !filled(*row)) return {};
    QStringList parts;
    for (int column = 0; column < 4; ++column) {
        const QString shown = text(*row, column).trimmed();
        if (!shown.isEmpty()) parts << shown;
    }
    const QString spoken = parts.join(QStringLiteral("，"));
    return problem(*row) ? QStringLiteral("错误：") + spoken : spoken;
}

LogModel::Found LogModel::find(QStringView needle, int fromGridRow, bool forward) const {
    if (needle.isEmpty()) return {};
    const int start = std::clamp(fromGridRow, 0, kRows);
    auto matches = [&](int gridRow) {
        const Row& row = rows_[static_cast<size_t>(gridRow - 1)];
        if (!filled(row)) return false;
        for (int column = 0; column < 4; ++column)
            if (text(row, column).contains(needle, Qt::CaseInsensitive)) return true;
        return false;
    };
    // kRows steps visit every row once; from row 0 none of them wraps.
    int gridRow = start == 0 && !forward ? kRows + 1 : start;
    for (int step = 0; step < kRows; ++step) {
        gridRow = forward ? gridRow % kRows + 1 : (gridRow + kRows - 2) % kRows + 1;
        if (matches(gridRow)) {
            const bool wrapped = start != 0 && (forward ? gridRow <= start : gridRow >= start);
            return {gridRow, wrapped};
        }
    }
    return {};
}

void LogModel::reset() {
    beginResetModel();
    for (Row& row : rows_) row = Row{};
    seen_ = {};
    windowStart_ = -1;
    windowSlid_ = false;
    header_ = headerTexts();
    endResetModel();
}

void LogModel::setWindow(Window window) {
    window_ = window;
    seen_ = {};
    windowStart_ = -1;
    windowSlid_ = false;
}

void LogModel::useMonths(editions::MonthNames months) {
    if (months == months_) return;
    // Rows derived under the old table keep the texts they showed.
    for (Row& row : rows_) materialize(row);
    months_ = months;
}

void LogModel::signalRuns(const std::vector<std::pair<int, int>>& runs) {
    for (const auto& [first, last] : runs)
        Q_EMIT dataChanged(index(first - 1, 0), index(last - 1, 3));
}

int LogModel::fill(const NextLine& next, std::vector<std::pair<int, int>>* runs) {
    static const QString kCategory = QStringLiteral("提示");
    QStringDecoder decoder = platform::ansiDecoder();
    // Runs of changed rows, by grid row: a tick that changes a few rows
    // repaints those, one that changes none repaints nothing.
    auto changed = [&](int n) {
        if (!runs->empty() && runs->back().second == n - 1)
            runs->back().second = n;
        else
            runs->emplace_back(n, n);
    };
    QByteArray bytes;
    qint64 offset = -1;
    int reached = 0;
    for (int n = 1; n <= kRows; ++n) {
        do {
            if (!next(&bytes, &offset)) return reached;
        } while (isLogNoise(bytes));
        reached = n;
        Row& row = rows_[static_cast<size_t>(n - 1)];
        bool rowChanged = false;
        if (row.texts[0] != kCategory) {
            row.texts[0] = kCategory;
            rowChanged = true;
        }
        // The same bytes as last time: the same texts, and a stamp that was
        // good then.
        if (!row.fromLine || row.bytes != bytes) {
            QString line = decoder.decode(bytes);
            // The stamp's first 24 characters must split into five fields at
            // single spaces, or the pass ends here.
            if (QStringView(line).left(24).count(u' ') < 4) {
                if (rowChanged) changed(n);
                break;
            }
            row.bytes = bytes;
            row.line = std::move(line);
            row.fromLine = true;
            row.problem = -1;
            rowChanged = true;
        }
        row.offset = offset;
        if (rowChanged) changed(n);
    }
    return reached;
}

void LogModel::refreshFrom(const QString& logPath, editions::MonthNames months) {
    if (window_ == Window::Newest && refreshNewest(logPath, months)) return;
    windowStart_ = -1;
    windowSlid_ = false;
    platform::LineReader reader(logPath);
    if (!reader.isOpen()) return;
    for (int i = 0; i < 3; ++i)
        if (!reader.skip()) return;
    useMonths(months);
    std::vector<std::pair<int, int>> runs;
    fill(
        [&](QByteArray* bytes, qint64* offset) {
            *offset = -1;
            return reader.nextBytes(bytes);
        },
        &runs);
    signalRuns(runs);
}

namespace {

constexpr qint64 kTailChunk = qint64{64} * 1024;
// The most a header, and the lines a window shows, may take; a log beyond
// either is read from its top.
constexpr qint64 kMostHeaderBytes = qint64{1024} * 1024;
constexpr qint64 kMostWindowBytes = qint64{64} * 1024 * 1024;
constexpr qsizetype kHeadBytes = 256;
constexpr qsizetype kKeptWindowBytes = qsizetype{8} * 1024 * 1024;

// Where the entry lines start: after three lines, ended as LineReader ends
// them (LF, CR, or CR LF as one). -1 when the log has fewer lines or the
// header is longer than kMostHeaderBytes.
qint64 headerEnd(const QByteArray& start, qint64 size) {
    int lines = 0;
    for (qsizetype i = 0; i < start.size(); ++i) {
        const char c = start.at(i);
        if (c != '\n' && c != '\r') continue;
        if (c == '\r') {
            if (i + 1 == start.size() && i + 1 < size) return -1;  // its LF not read
            if (i + 1 < start.size() && start.at(i + 1) == '\n') ++i;
        }
        if (++lines == 3) return i + 1;
    }
    return -1;
}

// Whether the line of the log at [start, end) is noise (isLogNoise); `chunk`
// holds the log's bytes from `chunkStart` on, the line's as a rule.
bool noiseAt(QFile& file, const QByteArray& chunk, qint64 chunkStart, qint64 start, qint64 end) {
    const qint64 length = end - start;
    if (length > kLongestLogNoise) return false;
    if (start >= chunkStart && end <= chunkStart + chunk.size())
        return isLogNoise(QByteArrayView(chunk).sliced(start - chunkStart, length));
    // A line across two chunks.
    QByteArray line(length, '\0');
    return file.seek(start) && file.read(line.data(), length) == length && isLogNoise(line);
}

// Where the `lines`-th line before the end of the log that the grid shows
// (noise left out) starts, or `from` when it has no more lines than that.
// Reads back from the end, a chunk at a time. -1 when the file could not be
// read or the lines take more than kMostWindowBytes.
qint64 windowStart(QFile& file, qint64 from, qint64 size, int lines) {
    QByteArray chunk;
    qint64 position = size;
    int starts = 0;
    int after = -1;         // the byte after the one looked at; -1 at the end
    qint64 lineEnd = size;  // where the line after the byte looked at ends
    while (position > from) {
        if (size - position >= kMostWindowBytes) return -1;
        const qint64 begin = std::max(from, position - kTailChunk);
        chunk.resize(position - begin);
        if (!file.seek(begin) || file.read(chunk.data(), chunk.size()) != chunk.size()) return -1;
        const char* data = chunk.constData();
        for (qsizetype i = chunk.size() - 1; i >= 0; --i) {
            const char c = data[i];
            // A line starts after each line end, a CR followed by LF ending
            // with the LF; one starting at the very end is no line.
            const bool ends = c == '\n' || (c == '\r' && after != '\n');
            after = static_cast<unsigned char>(c);
            const qint64 end = begin + i + 1;
            if (ends && end < size && !noiseAt(file, chunk, begin, end, lineEnd) &&
                ++starts == lines)
                return end;
            if (c == '\n' || c == '\r') lineEnd = begin + i;
        }
        position = begin;
    }
    return from;
}

// Where the log's entry lines start (headerEnd), reading the header's
// lines a few kilobytes at first and more while they go on; `start` gets
// the bytes read. -1 when the file could not be read or has no header.
qint64 readHeader(QFile& file, qint64 size, QByteArray* start) {
    for (qint64 want = 4096;; want *= 4) {
        const qint64 length = std::min({size, want, kMostHeaderBytes});
        if (!file.seek(0)) return -1;
        *start = file.read(length);
        const qint64 entries = headerEnd(*start, size);
        if (entries >= 0 || start->size() < length || length == std::min(size, kMostHeaderBytes))
            return entries;
    }
}

// The line of `window` that starts at `*position`, ended as LineReader ends
// lines; moves `*position` past its end. False at the end of the window.
bool nextWindowLine(const QByteArray& window, qsizetype* position, QByteArray* bytes) {
    if (*position >= window.size()) return false;
    const char* data = window.constData();
    qsizetype end = *position;
    while (end < window.size() && data[end] != '\n' && data[end] != '\r') ++end;
    *bytes = window.mid(*position, end - *position);
    *position = end + 1;
    if (end < window.size() && data[end] == '\r' && *position < window.size() &&
        data[*position] == '\n')
        ++*position;
    return true;
}

}  // namespace

bool LogModel::refreshNewest(const QString& logPath, editions::MonthNames months) {
    QFile file(logPath);
    if (!QFileInfo(logPath).isFile() || !file.open(QIODevice::ReadOnly)) return false;
    struct stat status {};
    if (::fstat(file.handle(), &status) != 0) return false;
    LogFile now;
    now.device = status.st_dev;
    now.inode = status.st_ino;
    now.size = status.st_size;
    // The header's lines are short: a few kilobytes are read at first.
    QByteArray start;
    const qint64 entries = readHeader(file, now.size, &start);
    if (entries < 0) return false;
    const qint64 first = windowStart(file, entries, now.size, kRows);
    if (first < 0) return false;
    // The window's bytes, in a buffer kept from pass to pass.
    QByteArray& window = windowBytes_;
    window.resize(now.size - first);
    if (!file.seek(first) || file.read(window.data(), window.size()) != window.size()) return false;
    now.head = start.left(kHeadBytes);
    useMonths(months);

    // Another file, or one cut short.
    const bool replaced =
        seen_.size >= 0 && (now.device != seen_.device || now.inode != seen_.inode ||
                            now.size < seen_.size || !now.head.startsWith(seen_.head));
    const bool slid = !replaced && slideRows(first);
    std::vector<std::pair<int, int>> runs;
    qsizetype position = 0;
    const int reached = fill(
        [&](QByteArray* bytes, qint64* offset) {
            *offset = first + position;
            return nextWindowLine(window, &position, bytes);
        },
        &runs);
    // What the rows show of an old log longer than the grid goes: lines from
    // anywhere in it would read as the new log's continuation.
    if (replaced && windowSlid_) clearRowsFromLines(reached + 1, &runs);
    seen_ = std::move(now);
    windowStart_ = first;
    windowSlid_ = first > entries;
    // A window of very long lines is not kept.
    if (window.capacity() > kKeptWindowBytes) window = QByteArray();
    // Every row of a window that slid shows another line.
    if (slid)
        Q_EMIT dataChanged(index(0, 0), index(kRows - 1, 3));
    else
        signalRuns(runs);
    return true;
}

// The same log grown: the rows that still show a line of the window move up
// with it, bytes and decoded texts, and only the new lines are read into the
// rows at the bottom. False when no row shows the window's first line.
bool LogModel::slideRows(qint64 first) {
    if (windowStart_ < 0 || first <= windowStart_) return false;
    for (size_t k = 1; k < rows_.size(); ++k) {
        const Row& row = rows_[k];
        if (row.fromLine && row.offset == first) {
            std::rotate(rows_.begin(), rows_.begin() + static_cast<qsizetype>(k), rows_.end());
            return true;
        }
        if (row.fromLine && row.offset > first) return false;
    }
    return false;
}

// Empties the rows from `fromGridRow` on that show a line, adding them to
// the runs of changed rows.
void LogModel::clearRowsFromLines(int fromGridRow, std::vector<std::pair<int, int>>* runs) {
    for (int n = fromGridRow; n <= kRows; ++n) {
        Row& row = rows_[static_cast<size_t>(n - 1)];
        if (!row.fromLine) continue;
        row = Row{};
        if (!runs->empty() && runs->back().second == n - 1)
            runs->back().second = n;
        else
            runs->emplace_back(n, n);
    }
}

}  // namespace shell
