#include "shell/log_model.h"

#include <QColor>
#include <QStringDecoder>
#include <algorithm>
#include <utility>

#include "platform/textfile.h"
#include "shell/date_text.h"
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
    header_ = headerTexts();
    endResetModel();
}

void LogModel::refreshFrom(const QString& logPath, editions::MonthNames months) {
    platform::LineReader reader(logPath);
    if (!reader.isOpen()) return;
    for (int i = 0; i < 3; ++i)
        if (!reader.skip()) return;
    if (months != months_) {
        // Rows derived under the old table keep the texts they showed.
        for (Row& row : rows_) materialize(row);
        months_ = months;
    }
    static const QString kCategory = QStringLiteral("提示");
    QStringDecoder decoder = platform::ansiDecoder();
    // Runs of changed rows, by grid row: a tick that changes a few rows
    // repaints those, one that changes none repaints nothing.
    std::vector<std::pair<int, int>> runs;
    auto changed = [&](int n) {
        if (!runs.empty() && runs.back().second == n - 1)
            runs.back().second = n;
        else
            runs.emplace_back(n, n);
    };
    QByteArray bytes;
    for (int n = 1; n <= kRows; ++n) {
        if (!reader.nextBytes(&bytes)) break;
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
        if (rowChanged) changed(n);
    }
    for (const auto& [first, last] : runs)
        Q_EMIT dataChanged(index(first - 1, 0), index(last - 1, 3));
}

}  // namespace shell
