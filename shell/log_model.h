#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QString>
#include <array>
#include <functional>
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

    // Which 9999 of a longer log's entry lines a refresh shows. First: the
    // first ones, row 1 always the log's first entry line. Newest: the last
    // ones, so that the newest line is always on row 9999 and the window
    // slides down as the log grows; a log that fits is shown as with First.
    // With Newest, a pass reads the log from its end, no more of it than the
    // rows it shows. When a log longer than the grid was replaced (another
    // file under the name, a new start's log) or shrank (cut short), the
    // rows filled from it below the new log's last line are cleared; after
    // a log that fitted, rows not reached keep their texts, as with First.
    enum class Window { First, Newest };
    void setWindow(Window window);
    Window window() const { return window_; }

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
        qint64 offset = -1;                // where the line starts in the log; -1: not known
    };
    // The log a pass read, to tell a log that grew from one that was
    // replaced or cut short.
    struct LogFile {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;  // -1: none read yet
        QByteArray head;   // its first bytes
    };
    // Gives the next line's bytes and where it starts (-1: not known);
    // false at the end.
    using NextLine = std::function<bool(QByteArray*, qint64*)>;
    // Fills rows from 1 with the lines `next` gives, as refreshFrom says;
    // adds the runs of rows it changed and returns the last row it wrote.
    int fill(const NextLine& next, std::vector<std::pair<int, int>>* runs);
    // A pass with the Newest window; false when the log cannot be read so,
    // and the pass reads it from its top.
    bool refreshNewest(const QString& logPath, editions::MonthNames months);
    bool slideRows(qint64 first);
    void clearRowsFromLines(int fromGridRow, std::vector<std::pair<int, int>>* runs);
    void useMonths(editions::MonthNames months);
    void signalRuns(const std::vector<std::pair<int, int>>& runs);
    QString text(const Row& row, int column) const;
    QStringView message(const Row& row) const;
    bool problem(const Row& row) const;
    bool filled(const Row& row) const;
    void materialize(Row& row) const;
    const Row* rowAt(int gridRow) const;

    std::array<QString, 4> header_;
    std::vector<Row> rows_;
    editions::MonthNames months_ = editions::MonthNames::Short;
    Window window_ = Window::First;
    LogFile seen_;
    qint64 windowStart_ = -1;  // where the last Newest pass's row 1 started
    bool windowSlid_ = false;  // and whether that was below the first entry line
    QByteArray windowBytes_;   // the lines that pass read
};

}  // namespace shell
