#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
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
    // true on every cell of a row whose message reports a problem.
    static constexpr int kProblemRole = Qt::UserRole + 1;

    explicit LogModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    // Display texts; red text (foreground) and kProblemRole for problem rows;
    // the whole row's spoken text as every cell's accessible description.
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Grid cell access by the grid's own numbering (row 0 = header).
    QString cell(int gridRow, int column) const;
    void setCell(int gridRow, int column, const QString& text);

    // Whole rows, by grid row 1 to 9999. A row is filled when any of its four
    // cells has text.
    bool isFilled(int gridRow) const;
    bool isProblem(int gridRow) const;
    // The four cells as shown, separated by tabs.
    QString rowText(int gridRow) const;
    // What a screen reader says for the row: the cells as shown, trimmed,
    // after a warning word for a problem row.
    QString spokenRow(int gridRow) const;

    // The next filled row, after `fromGridRow` (forward) or before it, whose
    // shown cells contain `text`, case-insensitively; the search goes round
    // past the end (or the top) once and ends at `fromGridRow` itself.
    // Grid row 0 starts a forward search at row 1 and a backward one at the
    // last row. Nothing found (or an empty text): row -1.
    struct Found {
        int gridRow = -1;
        bool wrapped = false;
    };
    Found find(QStringView text, int fromGridRow, bool forward) const;

    // Clears every cell, header included, then writes the header texts.
    void reset();

    // One refresh from the engine's log: skips three lines, then fills rows
    // from 1 down until the end of the file, row 9999, or a line whose stamp
    // has fewer than five fields. Rows not reached keep their texts. Only
    // rows whose texts changed are signalled, one range per run of them.
    void refreshFrom(const QString& logPath, editions::MonthNames months);

private:
    // A row filled by a pass keeps its log line, as read and decoded, and
    // derives the date, time and message when they are shown: a pass costs
    // little more than reading the file, and a line whose bytes did not
    // change since the last pass is not even decoded again. Texts set
    // otherwise are kept as they are.
    struct Row {
        std::array<QString, 4> texts;
        QByteArray bytes;
        QString line;
        bool fromLine = false;
        mutable signed char problem = -1;  // -1: not worked out yet
    };
    QString text(const Row& row, int column) const;
    QStringView message(const Row& row) const;
    bool problem(const Row& row) const;
    bool filled(const Row& row) const;
    void materialize(Row& row) const;
    const Row* rowAt(int gridRow) const;

    std::array<QString, 4> header_;
    std::vector<Row> rows_;
    editions::MonthNames months_ = editions::MonthNames::Short;
};

}  // namespace shell
