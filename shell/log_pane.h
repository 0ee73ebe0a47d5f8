#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include "platform/platform.h"

class QAction;
class QTableView;

namespace shell {

class LogFindBar;
class LogModel;
class LogSaver;

// The log grid `loggrid` with what a reader of the log needs around it:
// whole-row selection, a context menu (copy, select all, save, find) whose
// entries also have keys, the find bar under the grid, and the current row's
// text for screen readers (the grid's accessible description).
class LogPane final : public QWidget {
    Q_OBJECT
public:
    LogPane(LogModel& model, platform::Services& services, QString logPath,
            QWidget* parent = nullptr);
    ~LogPane() override;

    QTableView* grid() const { return grid_; }
    LogFindBar* findBar() const { return findBar_; }
    LogModel& model() const { return model_; }

    // The selected rows that are filled, by grid row, top to bottom.
    QList<int> selectedRows() const;
    // Puts the selected filled rows on the clipboard, one line per row, the
    // cells as shown separated by tabs. Nothing selected: nothing happens.
    void copySelection();
    // Selects every filled row.
    void selectAllFilled();
    // Asks where to save the engine's log and copies it there on a worker
    // thread; says how it went when it is done.
    void saveLog();
    bool saving() const;
    // Opens the find bar, or puts the keyboard back into it.
    void openFind();
    // Selects the next (or previous) row holding the text; the bar says when
    // the search went round or found nothing.
    void findRow(const QString& text, bool forward);
    void closeFind();

    // The last row with text, 0 when the grid is empty.
    int lastFilledRow() const;
    // Whether the grid keeps the newest line in view as the log grows: while
    // the operator has not scrolled away from it.
    bool followsNewest() const { return follow_; }
    // Ctrl+End: the last row with text, its first column in view.
    void goToNewest();

Q_SIGNALS:
    void saveFinished();

private:
    QAction* addEntry(const char* name, const QString& text, const QKeySequence& keys,
                      void (LogPane::*slot)());
    void announceCurrentRow();
    void saveDone();
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Whether the last row with text is on screen.
    bool newestInView() const;
    // Whether the operator has not scrolled up away from it: the bottom row
    // on screen is the newest line or one below it.
    bool notAboveNewest() const;
    void scheduleFollow();
    void follow();

    LogModel& model_;
    platform::Services& services_;
    QString logPath_;
    QTableView* grid_;
    LogFindBar* findBar_;
    LogSaver* saver_;
    QAction* saveAction_ = nullptr;
    bool follow_ = true;
    bool followPending_ = false;
    bool scrolling_ = false;  // the pane's own scrolling, not the operator's
};

}  // namespace shell
