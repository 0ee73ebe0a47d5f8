#include "shell/log_model.h"

#include "platform/textfile.h"
#include "shell/logchange.h"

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

QVariant LogModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.column() >= 4) return {};
    return rows_[static_cast<size_t>(index.row())][static_cast<size_t>(index.column())];
}

QVariant LogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) return section + 1;
    return section < 4 ? header_[static_cast<size_t>(section)] : QString();
}

QString LogModel::cell(int gridRow, int column) const {
    if (column < 0 || column >= 4 || gridRow < 0 || gridRow > kRows) return {};
    if (gridRow == 0) return header_[static_cast<size_t>(column)];
    return rows_[static_cast<size_t>(gridRow - 1)][static_cast<size_t>(column)];
}

void LogModel::setCell(int gridRow, int column, const QString& text) {
    if (column < 0 || column >= 4 || gridRow < 0 || gridRow > kRows) return;
    if (gridRow == 0) {
        header_[static_cast<size_t>(column)] = text;
        Q_EMIT headerDataChanged(Qt::Horizontal, column, column);
        return;
    }
    rows_[static_cast<size_t>(gridRow - 1)][static_cast<size_t>(column)] = text;
    const QModelIndex at = index(gridRow - 1, column);
    Q_EMIT dataChanged(at, at, {Qt::DisplayRole});
}

void LogModel::reset() {
    beginResetModel();
    for (Row& row : rows_) row.fill(QString());
    header_ = headerTexts();
    endResetModel();
}

void LogModel::refreshFrom(const QString& logPath, editions::MonthNames months) {
    platform::LineReader reader(logPath);
    if (!reader.isOpen()) return;
    for (int i = 0; i < 3; ++i)
        if (!reader.skip()) return;
    static const QString kCategory = QStringLiteral("提示");
    int written = 0;
    QString line;
    for (int n = 1; n <= kRows; ++n) {
        if (!reader.next(&line)) break;
        Row& row = rows_[static_cast<size_t>(n - 1)];
        row[0] = kCategory;
        written = n;
        const auto date = changedate(QStringView(line).left(24), months);
        if (!date) break;
        row[1] = *date;
        row[2] = line.mid(10, 9);
        row[3] = line.size() > 24 ? line.mid(24) : QString();
    }
    if (written > 0) Q_EMIT dataChanged(index(0, 0), index(written - 1, 3), {Qt::DisplayRole});
}

}  // namespace shell
