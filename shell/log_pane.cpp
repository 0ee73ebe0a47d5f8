/*
 * Lays out the log grid over a LogModel, with the find bar, context-menu actions and a LogSaver
 * around it. The model counts grid rows from 1, the view's rows from 0, so every call across
 * converts with plus or minus one. Following the newest line works through shared flags. The
 * scroll bar sets follow_ unless scrolling_ marks the pane's own scroll. Each model change or
 * viewport resize queues one zero-delay follow, and followPending_ merges them.
 */
#include "shell/log_pane.h"

#include <QAction>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelection>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/forms.h"
#include "shell/log_delegate.h"
#include "shell/log_find_bar.h"
#include "shell/log_model.h"
#include "shell/log_save.h"

namespace shell {

LogPane::LogPane(LogModel& model, platform::Services& services, QString logPath, QWidget* parent)
    : QWidget(parent),
      model_(model),
      services_(services),
      logPath_(std::move(logPath)),
      grid_(new QTableView(this)),
      findBar_(new LogFindBar(this)),
      saver_(new LogSaver(this)) {
    setObjectName(QStringLiteral("log_pane"));
    grid_->setObjectName(QStringLiteral("loggrid"));
    grid_->setFont(platform::songti(9));
    // The model is held by reference, so it has to outlive this pane and its grid.
    grid_->setModel(&model_);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Tab leaves the grid for the next control instead of walking its cells.
    grid_->setTabKeyNavigation(false);
    grid_->verticalHeader()->setVisible(false);
    // Row height is the font's line height plus six pixels.
    grid_->verticalHeader()->setDefaultSectionSize(grid_->fontMetrics().height() + 6);
    grid_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid_->setWordWrap(false);
    grid_->setItemDelegate(new LogDelegate(grid_));
    grid_->setAccessibleName(QStringLiteral("日志"));
    // The right-click menu lists exactly the actions that addEntry adds to the grid.
    grid_->setContextMenuPolicy(Qt::ActionsContextMenu);

    findBar_->hide();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(grid_, 1);
    layout->addWidget(findBar_);

    addEntry("log_copy", QStringLiteral("复制"), QKeySequence::Copy, &LogPane::copySelection);
    addEntry("log_select_all", QStringLiteral("全选"), QKeySequence::SelectAll,
             &LogPane::selectAllFilled);
    saveAction_ =
        addEntry("log_save", QStringLiteral("保存日志..."), QKeySequence::Save, &LogPane::saveLog);
    // Without a file dialog service, the save entry stays disabled; saveLog checks the same
    // condition again.
    saveAction_->setEnabled(services_.fileDialogs != nullptr);
    addEntry("log_find", QStringLiteral("查找..."), QKeySequence::Find, &LogPane::openFind);

    connect(findBar_, &LogFindBar::findRequested, this, &LogPane::findRow);
    connect(findBar_, &LogFindBar::closeRequested, this, &LogPane::closeFind);
    connect(saver_, &LogSaver::finished, this, &LogPane::saveDone);
    // The selection model exists only after setModel, so this connection has to come after it.
    connect(grid_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &LogPane::announceCurrentRow);
    // A refresh that rewrites the current row changes what is said of it.
    connect(&model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                const int current = grid_->currentIndex().row();
                // View rows, not grid rows, are compared here; an invalid current index gives -1,
                // which no changed range contains.
                if (current >= topLeft.row() && current <= bottomRight.row()) announceCurrentRow();
            });
    connect(&model_, &QAbstractItemModel::modelReset, this, &LogPane::announceCurrentRow);

    // The newest line stays in view while the operator has not scrolled
    // away from it; scrolling back to it follows it again.
    connect(grid_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        // Only the operator's scrolling decides whether to follow; the pane's own scrollTo in
        // follow leaves follow_ as it was.
        if (!scrolling_) follow_ = notAboveNewest();
    });
    connect(&model_, &QAbstractItemModel::dataChanged, this, &LogPane::scheduleFollow);
    connect(&model_, &QAbstractItemModel::modelReset, this, &LogPane::scheduleFollow);
    // The grid filter catches Ctrl+End; the viewport filter below catches resizes.
    grid_->installEventFilter(this);
    // A grid made smaller (the window back from the tray in its normal
    // size) would put the newest line below the rows on screen.
    grid_->viewport()->installEventFilter(this);
}

int LogPane::lastFilledRow() const {
    // Scans every row from 9999 upward, so an empty grid costs 9999 isFilled calls.
    for (int row = LogModel::kRows; row >= 1; --row)
        if (model_.isFilled(row)) return row;
    return 0;
}

bool LogPane::notAboveNewest() const {
    const int last = lastFilledRow();
    if (last == 0) return true;
    // rowAt gives the view row under the viewport's last pixel, or -1 below the last row. Newest
    // grid row 120 is view row 119: a bottom row of 119 or 120 counts as following, while 118
    // means the operator scrolled up.
    const int bottom = grid_->rowAt(grid_->viewport()->height() - 1);
    return bottom < 0 || bottom >= last - 1;
}

bool LogPane::newestInView() const {
    const int last = lastFilledRow();
    if (last == 0) return true;
    // A new, shorter log after a reset ends above the rows on screen.
    const int top = grid_->rowAt(0);
    // The newest row must also be at or below the top row; after a reset to a shorter log it can
    // sit above the screen.
    return top <= last - 1 && notAboveNewest();
}

void LogPane::scheduleFollow() {
    // A refresh signals one dataChanged per run of changed rows; only the first of them queues a
    // follow.
    if (!follow_ || followPending_) return;
    followPending_ = true;
    // Once the refresh has written all of its rows.
    QTimer::singleShot(0, this, &LogPane::follow);
}

void LogPane::follow() {
    followPending_ = false;
    if (!follow_) return;
    const int last = lastFilledRow();
    // No scroll when the newest line is already on screen, so the view does not jump while it is
    // visible.
    if (last == 0 || newestInView()) return;
    scrolling_ = true;
    grid_->scrollTo(model_.index(last - 1, 0), QAbstractItemView::PositionAtBottom);
    scrolling_ = false;
}

void LogPane::goToNewest() {
    const int last = lastFilledRow();
    if (last == 0) return;
    const QModelIndex at = model_.index(last - 1, 0);
    // Makes the newest row current and its only selection, which also updates the spoken text
    // through currentRowChanged.
    grid_->selectionModel()->setCurrentIndex(
        at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    grid_->scrollTo(at, QAbstractItemView::PositionAtBottom);
    grid_->horizontalScrollBar()->setValue(0);  // the date columns in view
    // Ctrl+End resumes following, whatever the scroll handler worked out during scrollTo.
    follow_ = true;
}

bool LogPane::eventFilter(QObject* watched, QEvent* event) {
    // A resize is not consumed; it falls through to the base filter.
    if (watched == grid_->viewport() && event->type() == QEvent::Resize) scheduleFollow();
    if (watched == grid_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only Ctrl alone matches; Ctrl+Shift+End still reaches the grid's own handling.
        if (key->key() == Qt::Key_End && key->modifiers() == Qt::ControlModifier) {
            goToNewest();
            // Consuming the key keeps the view's own Ctrl+End from jumping to row 9999, which may
            // be empty.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

LogPane::~LogPane() = default;

QAction* LogPane::addEntry(const char* name, const QString& text, const QKeySequence& keys,
                           void (LogPane::*slot)()) {
    auto* action = new QAction(text, this);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(keys);
    // The keys work in the grid and in the find bar, not elsewhere in the
    // window (Ctrl+C in a dialog's box stays that box's own).
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(action, &QAction::triggered, this, slot);
    // Added to the pane so the shortcut covers the find bar as well, and to the grid for its
    // context menu.
    addAction(action);
    grid_->addAction(action);
    return action;
}

QList<int> LogPane::selectedRows() const {
    QList<int> rows;
    // selectedRows gives rows whose every column is selected, as view rows; they are turned into
    // grid rows, and empty rows are skipped.
    for (const QModelIndex& index : grid_->selectionModel()->selectedRows())
        if (model_.isFilled(index.row() + 1)) rows << index.row() + 1;
    // The selection model gives rows in selection order, not row order.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void LogPane::copySelection() {
    const QList<int> rows = selectedRows();
    if (rows.isEmpty()) return;
    QStringList lines;
    for (int row : rows) lines << model_.rowText(row);
    // Rows are joined by newlines, with none after the last.
    QGuiApplication::clipboard()->setText(lines.join(u'\n'));
}

void LogPane::selectAllFilled() {
    QItemSelection selection;
    // 0 means no run is open; grid rows start at 1.
    int first = 0;
    auto close = [&](int last) {
        if (first > 0)
            selection.select(model_.index(first - 1, 0),
                             model_.index(last - 1, LogModel::kColumns - 1));
        first = 0;
    };
    for (int row = 1; row <= LogModel::kRows; ++row) {
        if (model_.isFilled(row)) {
            if (first == 0) first = row;
        } else {
            // Grid rows 1 to 3 filled and row 4 empty give close(3), selecting view rows 0 to 2
            // across all five columns.
            close(row - 1);
        }
    }
    // Closes a run that still reaches the last row.
    close(LogModel::kRows);
    QItemSelectionModel* selected = grid_->selectionModel();
    // One selection of whole runs, rather than one select call per row.
    selected->select(selection, QItemSelectionModel::ClearAndSelect);
    if (!selection.isEmpty() && !selected->currentIndex().isValid())
        selected->setCurrentIndex(selection.first().topLeft(), QItemSelectionModel::NoUpdate);
}

void LogPane::saveLog() {
    // The key still works while a copy runs, even though the entry is disabled.
    if (!services_.fileDialogs || saver_->busy()) return;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The suggested name carries the current local time to the second.
    const QString name =
        QStringLiteral("config-%1.log")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const auto target = services_.fileDialogs->saveFileName(
        window(), QStringLiteral("保存日志"), QDir(folder).filePath(name),
        QStringLiteral("日志文件 (*.log);;所有文件 (*)"));
    // No answer or an empty name means the dialog was cancelled.
    if (!target || target->isEmpty()) return;
    saveAction_->setEnabled(false);
    // When start fails, no finished signal will come, so the entry is enabled again here;
    // otherwise saveDone does it.
    if (!saver_->start(logPath_, *target)) saveAction_->setEnabled(true);
}

bool LogPane::saving() const { return saver_->busy(); }

void LogPane::saveDone() {
    saveAction_->setEnabled(true);
    if (saver_->result()) {
        const QString text = logCopyMessage(*saver_->result(), saver_->logPath(), saver_->target());
        // A cancelled copy gives an empty text, so nothing is shown.
        if (!text.isEmpty())
            services_.messages.show(window(), text, QStringLiteral("提示"),
                                    platform::MessageIcon::Information);
    }
    // Emitted after every finished copy, whatever its outcome.
    Q_EMIT saveFinished();
}

void LogPane::openFind() { findBar_->open(); }

void LogPane::closeFind() {
    findBar_->hide();
    findBar_->setStatus({});
    // Hands the keyboard back to the grid once the bar is gone.
    grid_->setFocus(Qt::OtherFocusReason);
}

void LogPane::findRow(const QString& text, bool forward) {
    if (text.isEmpty()) {
        findBar_->setStatus({});
        return;
    }
    // From the selected current row; a current row that is not selected
    // (the one the grid takes when it gets the keyboard) starts at the top.
    const QModelIndex current = grid_->currentIndex();
    const bool fromCurrent =
        current.isValid() && grid_->selectionModel()->isRowSelected(current.row());
    // The current view row plus one is its grid row; 0 lets the model start from the top or the
    // bottom. View row 9 selected gives grid row 10, and the search moves on from there.
    const LogModel::Found found = model_.find(text, fromCurrent ? current.row() + 1 : 0, forward);
    if (found.gridRow < 0) {
        findBar_->setStatus(QStringLiteral("找不到“%1”").arg(text));
        return;
    }
    // The found grid row converted back to a view row.
    const QModelIndex at = model_.index(found.gridRow - 1, 0);
    grid_->selectionModel()->setCurrentIndex(
        at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    grid_->scrollTo(at);
    // The status is empty unless the search went round.
    findBar_->setStatus(!found.wrapped ? QString()
                        : forward      ? QStringLiteral("已到末尾，从头继续查找")
                                       : QStringLiteral("已到开头，从末尾继续查找"));
}

void LogPane::announceCurrentRow() {
    const QModelIndex current = grid_->currentIndex();
    const QString spoken = current.isValid() ? model_.spokenRow(current.row() + 1) : QString();
    // Set only when it changed, so refreshes that leave the row as it was do not set it again.
    if (grid_->accessibleDescription() != spoken) grid_->setAccessibleDescription(spoken);
}

}  // namespace shell
