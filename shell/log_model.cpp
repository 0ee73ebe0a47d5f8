#include "shell/log_model.h"

#include <algorithm>

#include "platform/textfile.h"
#include "shell/date_text.h"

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
            return row.line.size() > 24 ? row.line.mid(24) : QString();
    }
}

void LogModel::materialize(Row& row) const {
    if (!row.fromLine) return;
    for (int column = 1; column < 4; ++column)
        row.texts[static_cast<size_t>(column)] = text(row, column);
    row.fromLine = false;
    row.line.clear();
}

QVariant LogModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.column() >= 4) return {};
    return text(rows_[static_cast<size_t>(index.row())], index.column());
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
    const QModelIndex at = index(gridRow - 1, column);
    Q_EMIT dataChanged(at, at, {Qt::DisplayRole});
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
    // Only rows whose texts change are signalled, in one range: a log that
    // did not change since the last tick repaints nothing.
    int first = kRows + 1;
    int last = 0;
    auto changed = [&](int n) {
        first = std::min(first, n);
        last = std::max(last, n);
    };
    QString line;
    for (int n = 1; n <= kRows; ++n) {
        if (!reader.next(&line)) break;
        Row& row = rows_[static_cast<size_t>(n - 1)];
        if (row.texts[0] != kCategory) {
            row.texts[0] = kCategory;
            changed(n);
        }
        // The stamp's first 24 characters must split into five fields at
        // single spaces, or the pass ends here.
        if (QStringView(line).left(24).count(u' ') < 4) break;
        if (!row.fromLine || row.line != line) {
            row.line = line;
            row.fromLine = true;
            changed(n);
        }
    }
    if (last > 0) Q_EMIT dataChanged(index(first - 1, 0), index(last - 1, 3), {Qt::DisplayRole});
}

}  // namespace shell
