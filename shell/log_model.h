#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <array>
#include <vector>

#include "editions/profile.h"

namespace shell {

// The log grid's contents: a header row (the view's horizontal header) and
// 9999 entry rows of five columns, of which four are used. Grid row n is
// model row n - 1.
class LogModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kRows = 9999;
    static constexpr int kColumns = 5;

    explicit LogModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Grid cell access by the grid's own numbering (row 0 = header).
    QString cell(int gridRow, int column) const;
    void setCell(int gridRow, int column, const QString& text);

    // Clears every cell, header included, then writes the header texts.
    void reset();

    // One refresh from the engine's log: skips three lines, then fills rows
    // from 1 down until the end of the file, row 9999, or a line whose stamp
    // has fewer than five fields. Rows not reached keep their texts.
    void refreshFrom(const QString& logPath, editions::MonthNames months);

private:
    // A row filled by a pass keeps its log line and derives the date, time and
    // message when they are shown, so a pass costs little more than reading
    // the file. Texts set otherwise are kept as they are.
    struct Row {
        std::array<QString, 4> texts;
        QString line;
        bool fromLine = false;
    };
    QString text(const Row& row, int column) const;
    void materialize(Row& row) const;

    std::array<QString, 4> header_;
    std::vector<Row> rows_;
    editions::MonthNames months_ = editions::MonthNames::Short;
};

}  // namespace shell
