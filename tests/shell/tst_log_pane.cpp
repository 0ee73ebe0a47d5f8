/*
 * Tests the log pane of the console's main window: selecting and copying rows, saving the log
 * file, finding text, what screen readers hear, the grid in each edition, following the newest
 * line, and tooltips on cut cells. Each test builds a fresh Console, which writes a log and a
 * configuration into the rig's folder, starts the window and loads the log. The tests then drive
 * the grid with mouse, key, wheel and help events. Results are read back through the clipboard,
 * the pane's and model's accessors, and the rig's recorders of message boxes and file dialogs.
 * Model rows are counted from 1, like grid rows, while Qt model indexes count from 0.
 */
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>

#include "platform/gbk.h"
#include "platform/textfile.h"
#include "shell/log_find_bar.h"
#include "shell/log_model.h"
#include "shell/log_pane.h"
#include "shell/main_window.h"
#include "support/recorders.h"
#include "support/widgets.h"

using namespace shell;
using testing::writeBytes;

namespace {

// Lines above the first entry; they never become rows, since a Console's six entries fill rows 1
// to 6.
const QByteArray kHeader = "header one\r\nheader two\r\nheader three\r\n";

QByteArray line(const char* message) {
    // The stamp is 24 characters and is followed by a space, which ends up at the front of the
    // message cell, so "alpha one" is copied as " alpha one".
    return QByteArray("Thu Dec 10 12:34:56 2020 ") + message + "\r\n";
}

// The console's main window over a log, its configuration saved, shown and
// active so that its keys work. Rows 1 to 6 come from the log; row 7 is
// empty; row 8 holds a text of its own.
struct Console {
    // The default entries put a problem line at row 5 for the tests of problem rows and spoken
    // errors; a test passes its own entries to get other rows.
    explicit Console(const editions::EditionProfile& profile = editions::kEditionA,
                     const QByteArray& entries = line("alpha one") + line("Beta") +
                                                 line("ALPHA two") + line("gamma") +
                                                 line("TLS Error: handshake failed") +
                                                 line("last entry"))
        : rig(profile), window(rig.context) {
        // Each log starts with kHeader, and the configuration file is written as well, before
        // startUp runs.
        writeBytes(logPath(), kHeader + entries);
        writeBytes(rig.path(QStringLiteral("/config.ovpn")), "client\r\n");
        window.startUp();
        window.refreshLog();
        // Row 8 is filled directly in the model after the refresh, not from the log, which leaves
        // row 7 empty between them.
        window.logModel()->setCell(8, 3, QStringLiteral(" stray"));
        window.show();
        // Shortcuts such as Ctrl+C only reach an active window; failing here aborts the whole run
        // instead of one case.
        if (!QTest::qWaitForWindowActive(&window)) qFatal("the window did not become active");
        // Key steps are sent to the grid, which must hold focus for its shortcuts to fire.
        grid()->setFocus();
    }
    QString logPath() const { return rig.path(QStringLiteral("/log/config.log")); }
    LogPane* pane() { return window.logPane(); }
    LogModel* model() { return window.logModel(); }
    QTableView* grid() { return testing::child<QTableView>(&window, "loggrid"); }
    QLineEdit* findField() { return testing::child<QLineEdit>(&window, "txt_find"); }
    QAction* entry(const char* name) { return testing::child<QAction>(&window, name); }
    QPoint rowPoint(int gridRow) {
        // Turns a 1-based grid row into a 0-based model index and returns the centre of its cell
        // in viewport coordinates, where clicks are sent.
        return grid()->visualRect(model()->index(gridRow - 1, 0)).center();
    }
    // Adds 1 so the result matches the 1-based rows of the data tables; with no current index,
    // row() is -1 and this gives 0.
    int currentRow() { return grid()->currentIndex().row() + 1; }
    // Builds the text a copy is expected to produce: each row's rowText, joined by newlines with
    // none at the end.
    QString rows(const QList<int>& gridRows) {
        QStringList lines;
        for (int row : gridRows) lines << model()->rowText(row);
        return lines.join(u'\n');
    }

    testing::Rig rig;
    MainWindow window;
};

// Turns string literals into a QStringList for the data tables.
QStringList words(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* word : list) out << QString::fromUtf8(word);
    return out;
}

// Put on the clipboard before a copy, so an unchanged clipboard proves that nothing was copied.
const QString kUntouched = QStringLiteral("clipboard before the test");

// Runs steps such as "click 2", "shift-click 4", "ctrl-click 6", "down",
// "shift-down", "ctrl-a", "ctrl-c", "menu log_copy".
void run(Console& c, const QStringList& steps) {
    for (const QString& step : steps) {
        // The first word names the action; a second word, for clicks and menu entries, is a grid
        // row or an action's object name.
        const QStringList words = step.split(u' ');
        const QString& what = words.first();
        QWidget* viewport = c.grid()->viewport();
        // endsWith matches all three click forms; the modifier is then picked from the exact word.
        if (what.endsWith(QStringLiteral("click"))) {
            const Qt::KeyboardModifiers modifiers =
                what == QStringLiteral("shift-click")  ? Qt::ShiftModifier
                : what == QStringLiteral("ctrl-click") ? Qt::ControlModifier
                                                       : Qt::NoModifier;
            // Clicks go to the viewport, which receives the grid's mouse events.
            QTest::mouseClick(viewport, Qt::LeftButton, modifiers, c.rowPoint(words.at(1).toInt()));
        } else if (what == QStringLiteral("down")) {
            QTest::keyClick(c.grid(), Qt::Key_Down);
        } else if (what == QStringLiteral("shift-down")) {
            QTest::keyClick(c.grid(), Qt::Key_Down, Qt::ShiftModifier);
        } else if (what == QStringLiteral("ctrl-a")) {
            QTest::keyClick(c.grid(), Qt::Key_A, Qt::ControlModifier);
        } else if (what == QStringLiteral("ctrl-c")) {
            QTest::keyClick(c.grid(), Qt::Key_C, Qt::ControlModifier);
        } else if (what == QStringLiteral("menu")) {
            // Triggers the action directly, as a menu choice would, without opening the context
            // menu.
            c.entry(qPrintable(words.at(1)))->trigger();
        } else {
            // An unknown step stops the run, so a misspelt step in a data table cannot pass
            // silently.
            qFatal("unknown step %s", qPrintable(step));
        }
    }
}

}  // namespace

// Each private slot is a test; a slot named with _data fills the rows of the test of the same
// name, which then runs once per row with a fresh Console.
class TestLogPane final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void contextMenuHasItsEntries();
    void selectAndCopy_data();
    void selectAndCopy();
    void anEmptyGridCopiesAndFindsNothing();
    void aDeletedLogStillCopiesWhatIsShown();
    void saveCopiesTheLogFile_data();
    void saveCopiesTheLogFile();
    void saveSuggestsADatedNameInDocuments();
    void find_data();
    void find();
    void screenReadersHearTheCurrentRow();
    void theGridIsTheSameInEveryEdition_data();
    void theGridIsTheSameInEveryEdition();
    void theGridFollowsTheNewestLineUntilScrolledAway();
    void theNewestLineComesBackIntoView_data();
    void theNewestLineComesBackIntoView();
    void aCutCellShowsTheWholeLineAsItsTooltip();
};

void TestLogPane::contextMenuHasItsEntries() {
    Console c;
    // With this policy the grid's own actions, in their order, make up its context menu.
    QCOMPARE(c.grid()->contextMenuPolicy(), Qt::ActionsContextMenu);
    QStringList entries;
    // Each entry is described as object name, text and shortcut, the shortcut in portable form so
    // the check does not depend on the platform's key names.
    for (QAction* action : c.grid()->actions())
        entries << action->objectName() + u' ' + action->text() + u' ' +
                       action->shortcut().toString(QKeySequence::PortableText);
    QCOMPARE(entries, (QStringList{QStringLiteral("log_copy 复制 Ctrl+C"),
                                   QStringLiteral("log_select_all 全选 Ctrl+A"),
                                   QStringLiteral("log_save 保存日志... Ctrl+S"),
                                   QStringLiteral("log_find 查找... Ctrl+F")}));
    // The design's fixed parts stay: category "提示" on every filled row, red
    // or not.
    QCOMPARE(c.model()->cell(5, 0), QStringLiteral("提示"));
    // Row 5 is the TLS error line, and row 4 is a plain one.
    QVERIFY(c.model()->isProblem(5));
    QVERIFY(!c.model()->isProblem(4));
}

void TestLogPane::selectAndCopy_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<int>>("copied");  // grid rows; none: the clipboard is untouched
    const char* copy = "ctrl-c";
    QTest::newRow("one row") << words({"click 2", copy}) << QList<int>{2};
    QTest::newRow("range") << words({"click 2", "shift-click 4", copy}) << QList<int>{2, 3, 4};
    // Ctrl-clicks add the rows one by one, yet the copy lists them in grid order, 1, 3, 5, not in
    // click order.
    QTest::newRow("rows apart") << words({"click 5", "ctrl-click 1", "ctrl-click 3", copy})
                                << QList<int>{1, 3, 5};
    // A ctrl-click on a selected row takes it out of the range 1 to 3.
    QTest::newRow("a row taken out")
        << words({"click 1", "shift-click 3", "ctrl-click 2", copy}) << QList<int>{1, 3};
    // Down moves to row 2 and selects only that row; each Shift+Down extends the selection by one
    // row, up to row 4.
    QTest::newRow("keyboard") << words({"click 1", "down", "shift-down", "shift-down", copy})
                              << QList<int>{2, 3, 4};
    // Select all copies every filled row and skips the empty row 7.
    QTest::newRow("select all") << words({"ctrl-a", copy}) << QList<int>{1, 2, 3, 4, 5, 6, 8};
    QTest::newRow("empty rows are left out")
        << words({"click 5", "shift-click 9", copy}) << QList<int>{5, 6, 8};
    // A selection of only empty rows copies nothing and leaves the clipboard as it was.
    QTest::newRow("only an empty row") << words({"click 7", copy}) << QList<int>{};
    QTest::newRow("nothing selected") << words({copy}) << QList<int>{};
    QTest::newRow("menu entries") << words({"menu log_select_all", "menu log_copy"})
                                  << QList<int>{1, 2, 3, 4, 5, 6, 8};
}

void TestLogPane::selectAndCopy() {
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, copied);
    Console c;
    // Set after the Console is built, so this is the text every case starts from.
    QGuiApplication::clipboard()->setText(kUntouched);
    run(c, steps);
    QCOMPARE(QGuiApplication::clipboard()->text(), copied.isEmpty() ? kUntouched : c.rows(copied));
    // selectedRows gives the same 1-based rows in ascending order; it is only compared when
    // something was copied.
    if (!copied.isEmpty()) QCOMPARE(c.pane()->selectedRows(), copied);
    // No message box appears for any copy, even one that copies nothing.
    QVERIFY(c.rig.messages.shown.empty());
}

void TestLogPane::anEmptyGridCopiesAndFindsNothing() {
    Console c;
    // Empties the grid while the window stays shown and active.
    c.window.resetLogGrid();
    QGuiApplication::clipboard()->setText(kUntouched);
    // On an empty grid, select all, a click on row 3 and a copy all leave the clipboard alone.
    run(c, {QStringLiteral("ctrl-a"), QStringLiteral("click 3"), QStringLiteral("ctrl-c")});
    QCOMPARE(QGuiApplication::clipboard()->text(), kUntouched);
    QVERIFY(c.pane()->selectedRows().isEmpty());
    // Ctrl+F opens the find bar over the empty grid; the search reports its text as not found,
    // without a message box.
    QTest::keyClick(c.grid(), Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(c.findField(), QStringLiteral("alpha"));
    QTest::keyClick(c.findField(), Qt::Key_Return);
    QCOMPARE(c.pane()->findBar()->status(), QStringLiteral("找不到“alpha”"));
    QVERIFY(c.rig.messages.shown.empty());
}

void TestLogPane::aDeletedLogStillCopiesWhatIsShown() {
    Console c;
    // The log file is gone before the copy; the expected text shows that the copy uses the rows
    // already in the model and does not read the file again.
    QVERIFY(QFile::remove(c.logPath()));
    run(c, {QStringLiteral("click 1"), QStringLiteral("shift-click 2"), QStringLiteral("ctrl-c")});
    // Each row is copied as tab-separated category, date, time and message; the date comes from
    // the stamp's month, day and year, and the time and message keep the space that comes before
    // them in the stamp.
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("提示\t2020年12月10日\t 12:34:56\t alpha one\n"
                            "提示\t2020年12月10日\t 12:34:56\t Beta"));
}

void TestLogPane::saveCopiesTheLogFile_data() {
    QTest::addColumn<QString>("answer");  // below the temporary folder; empty: cancelled
    QTest::addColumn<bool>("logExists");
    QTest::addColumn<QString>("message");  // empty: none
    QTest::newRow("saved") << "out/saved.log" << true << "日志已保存到 {dir}/out/saved.log。";
    QTest::newRow("cancelled") << "" << true << "";
    // The test creates the folder "out" but not "nowhere", so this save fails.
    QTest::newRow("no folder") << "nowhere/saved.log" << true
                               << "无法保存文件 {dir}/nowhere/saved.log：文件夹不存在";
    // The log is removed after its bytes are read, so the save finds no file to copy.
    QTest::newRow("no log") << "out/saved.log" << false
                            << "找不到日志文件 {log}，没有可保存的日志。";
}

void TestLogPane::saveCopiesTheLogFile() {
    QFETCH(QString, answer);
    QFETCH(bool, logExists);
    QFETCH(QString, message);
    // The whole file, rows past 9999 and bytes that are no text included.
    QByteArray entries;
    for (int i = 0; i < 12000; ++i) entries += line("entry");
    // The explicit size keeps the whole literal, including what follows its embedded zero byte,
    // where the one-argument constructor would stop.
    entries += QByteArray("\x81\xfe\0\xff\r", 5);
    Console c(editions::kEditionA, entries);
    // Read before any removal, so the saved copy can be compared with the log as it was.
    const QByteArray bytes = testing::fileBytes(c.logPath());
    if (!logExists) QFile::remove(c.logPath());
    const QString dir = c.rig.dir.path();
    // "out" is the only folder below the temporary one; it must stay empty unless the save
    // succeeds.
    QDir().mkpath(dir + QStringLiteral("/out"));
    // With no answer set, the recorded dialog is cancelled, which is what the data's empty answer
    // stands for.
    if (!answer.isEmpty()) c.rig.fileDialogs.answer = dir + u'/' + answer;
    // The spy is attached before the save starts, so a signal sent during the key click is caught.
    QSignalSpy finished(c.pane(), &LogPane::saveFinished);
    QTest::keyClick(c.grid(), Qt::Key_S, Qt::ControlModifier);
    // Exactly one save dialog is asked for in every row, even when the log is missing.
    QCOMPARE(c.rig.fileDialogs.asked.size(), size_t(1));
    // Rows with a message wait up to ten seconds for the save to finish; the cancelled row has no
    // message and does not wait.
    if (!message.isEmpty()) QVERIFY(finished.wait(10000));
    QVERIFY(!c.pane()->saving());
    // An empty expected message means no message box; the placeholders become the temporary folder
    // and the log's path.
    QCOMPARE(c.rig.messages.texts(), QString(message)
                                         .replace(QStringLiteral("{dir}"), dir)
                                         .replace(QStringLiteral("{log}"), c.logPath()));
    // Any message box that appears carries the title 提示.
    if (!c.rig.messages.shown.empty())
        QCOMPARE(c.rig.messages.shown.back().title, QStringLiteral("提示"));
    if (message.startsWith(QStringLiteral("日志已保存"))) {
        // Compared as bytes, so the copy may not change any line ending or encoding.
        QVERIFY(testing::fileBytes(dir + u'/' + answer) == bytes);
        // Atomic: nothing but the saved file is left in its folder.
        QCOMPARE(QDir(dir + QStringLiteral("/out")).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("saved.log")});
    } else {
        // Failed and cancelled saves leave no file in "out", partial or temporary.
        QVERIFY(QDir(dir + QStringLiteral("/out")).isEmpty());
    }
    // The save entry is enabled again once the save is over.
    QVERIFY(c.entry("log_save")->isEnabled());
}

void TestLogPane::saveSuggestsADatedNameInDocuments() {
    Console c;
    // No answer is set, so the dialog is cancelled after recording what it was asked.
    c.entry("log_save")->trigger();
    QCOMPARE(c.rig.fileDialogs.asked.size(), size_t(1));
    const testing::AskedSave& asked = c.rig.fileDialogs.asked.front();
    QCOMPARE(asked.caption, QStringLiteral("保存日志"));
    const QFileInfo suggested(asked.suggestedPath);
    // The suggested file sits in the user's Documents folder.
    QCOMPARE(suggested.absolutePath(),
             QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    // The name must be "config-", an eight-digit date starting with 20, a dash, six digits and
    // ".log"; on failure the actual name is printed.
    QVERIFY2(QRegularExpression(QStringLiteral("^config-20\\d{6}-\\d{6}\\.log$"))
                 .match(suggested.fileName())
                 .hasMatch(),
             qPrintable(suggested.fileName()));
    QVERIFY(c.rig.messages.shown.empty());  // cancelled: nothing said
}

void TestLogPane::find_data() {
    QTest::addColumn<QStringList>("steps");  // "type <text>", "key <keys>", "click <button>"
    QTest::addColumn<int>("row");            // the selected row; 0: none
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("open");
    // Rows: 1 "alpha one", 2 "Beta", 3 "ALPHA two", 4 "gamma", 5 TLS error,
    // 6 "last entry", 8 "stray".
    const char* next = "key Return";
    // The first Return finds the first match from the top, row 1.
    QTest::newRow("first match") << words({"type alpha", next}) << 1 << "" << true;
    // Lower-case "alpha" also matches "ALPHA" on row 3.
    QTest::newRow("next, case-insensitive") << words({"type alpha", next, next}) << 3 << "" << true;
    // Only rows 1 and 3 match, so the third search wraps back to row 1 and sets the status.
    QTest::newRow("wraps at the end")
        << words({"type alpha", next, next, next}) << 1 << "已到末尾，从头继续查找" << true;
    QTest::newRow("previous") << words({"type alpha", next, next, "key Shift+Return"}) << 1 << ""
                              << true;
    // From row 1, a search backwards wraps to the last match, row 3.
    QTest::newRow("previous wraps at the top") << words({"type alpha", next, "key Shift+Return"})
                                               << 3 << "已到开头，从末尾继续查找" << true;
    // Every filled row contains an "a", so three F3 presses reach rows 1, 2 and 3, and Shift+F3
    // steps back to 2.
    QTest::newRow("F3 and Shift+F3")
        << words({"type a", "key F3", "key F3", "key F3", "key Shift+F3"}) << 2 << "" << true;
    QTest::newRow("buttons") << words({"type alpha", "click find_next", "click find_next",
                                       "click find_previous"})
                             << 1 << "" << true;
    // Row 8, set only in the model, is searched like the log's rows.
    QTest::newRow("a row of its own") << words({"type stray", next}) << 8 << "" << true;
    QTest::newRow("no match") << words({"type delta", next}) << 0 << "找不到“delta”" << true;
    // Return with an empty field selects nothing and leaves the status empty.
    QTest::newRow("empty text") << words({next}) << 0 << "" << true;
    // Closing the bar keeps the found row 4 selected and current.
    QTest::newRow("Esc closes") << words({"type gamma", next, "key Esc"}) << 4 << "" << false;
    QTest::newRow("close button") << words({"type gamma", next, "click find_close"}) << 4 << ""
                                  << false;
}

void TestLogPane::find() {
    QFETCH(QStringList, steps);
    QFETCH(int, row);
    QFETCH(QString, status);
    QFETCH(bool, open);
    Console c;
    LogFindBar* bar = c.pane()->findBar();
    // The bar starts hidden, and Ctrl+F on the grid opens it.
    QVERIFY(!bar->isVisible());
    QTest::keyClick(c.grid(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(bar->isVisible());
    // Focus reaches the field after the bar is shown, so the check is polled.
    QTRY_VERIFY(c.findField()->hasFocus());
    for (const QString& step : steps) {
        const QString what = step.section(u' ', 0, 0);
        // Taking the sections from 1 onward keeps the rest of the step, spaces included, as the
        // argument.
        const QString argument = step.section(u' ', 1);
        if (what == QStringLiteral("type")) {
            QTest::keyClicks(c.findField(), argument);
        } else if (what == QStringLiteral("click")) {
            QTest::mouseClick(testing::child<QPushButton>(bar, qPrintable(argument)),
                              Qt::LeftButton);
        } else {
            // Parses a portable key name such as Shift+Return and sends its first combination to
            // whichever widget has focus at that moment, so Esc reaches the field.
            const QKeyCombination keys = QKeySequence(argument)[0];
            QTest::keyClick(QApplication::focusWidget(), keys.key(), keys.keyboardModifiers());
        }
    }
    const QList<int> selected = c.pane()->selectedRows();
    // A match selects exactly its own row; no match, or no search, leaves nothing selected.
    QCOMPARE(selected, row ? QList<int>{row} : QList<int>{});
    if (row) QCOMPARE(c.currentRow(), row);
    QCOMPARE(bar->status(), status);
    QCOMPARE(bar->isVisible(), open);
    // Closing the bar either way hands focus back to the grid.
    if (!open) QVERIFY(c.grid()->hasFocus());
    QVERIFY(c.rig.messages.shown.empty());
}

void TestLogPane::screenReadersHearTheCurrentRow() {
    Console c;
    // The grid's accessibility interface, which is what screen readers read from.
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(c.grid());
    QVERIFY(grid);
    QCOMPARE(grid->text(QAccessible::Name), QStringLiteral("日志"));
    // Row 4 is clicked, then Down makes row 5, the TLS error, current.
    run(c, {QStringLiteral("click 4"), QStringLiteral("down")});
    QCOMPARE(c.currentRow(), 5);
    // The description speaks the current row's category, date, time and message, joined by commas
    // with the cells' leading spaces trimmed, behind a prefix for a problem row.
    QCOMPARE(grid->text(QAccessible::Description),
             QStringLiteral("错误：提示，2020年12月10日，12:34:56，TLS Error: handshake failed"));
    // Each cell describes its whole row too.
    QAccessibleTableInterface* table = grid->tableInterface();
    QVERIFY(table);
    // cellAt counts from 0, so cell (5, 2) lies in grid row 6, whose spoken text spokenRow
    // returns.
    QCOMPARE(table->cellAt(5, 2)->text(QAccessible::Description), c.model()->spokenRow(6));
    // A refresh that rewrites the current row is heard as well.
    writeBytes(c.logPath(), kHeader + line("one") + line("two") + line("three") + line("four") +
                                line("five, no longer an error"));
    c.window.refreshLog();
    QCOMPARE(grid->text(QAccessible::Description),
             QStringLiteral("提示，2020年12月10日，12:34:56，five, no longer an error"));
    // Tab leaves the grid rather than walking its cells.
    QTest::keyClick(c.grid(), Qt::Key_Tab);
    QVERIFY(!c.grid()->hasFocus());
}

void TestLogPane::theGridIsTheSameInEveryEdition_data() {
    QTest::addColumn<const editions::EditionProfile*>("profile");
    // A long month name pushes the year past the stamp's 24 characters; only
    // edition C's table knows the name.
    QTest::addColumn<QString>("date");
    // "Mon Sept 07 10:00:00 2021" is 25 characters; its first 24 end at "202", the year shown, and
    // the month stays empty where the name is unknown.
    QTest::newRow("A") << &editions::kEditionA << "202年月07日";
    QTest::newRow("B") << &editions::kEditionB << "202年月07日";
    QTest::newRow("C") << &editions::kEditionC << "202年09月07日";
    QTest::newRow("D") << &editions::kEditionD << "202年月07日";
}

void TestLogPane::theGridIsTheSameInEveryEdition() {
    QFETCH(const editions::EditionProfile*, profile);
    QFETCH(QString, date);
    // Every edition's Console gets an AUTH_FAILED line and a plain one.
    Console c(*profile, "Mon Sept 07 10:00:00 2021 AUTH_FAILED\r\n" + line("fine"));
    // All four menu entries are enabled in each edition.
    for (const char* name : {"log_copy", "log_select_all", "log_save", "log_find"})
        QVERIFY2(c.entry(name)->isEnabled(), name);
    QGuiApplication::clipboard()->setText(kUntouched);
    run(c, {QStringLiteral("ctrl-a"), QStringLiteral("ctrl-c")});
    const QStringList lines = QGuiApplication::clipboard()->text().split(u'\n');
    QCOMPARE(lines.size(), 3);  // two log rows and row 8
    // Only the category and date fields of the first line are compared, since they are what
    // differs between editions.
    QCOMPARE(lines.at(0).section(u'\t', 0, 1), QStringLiteral("提示\t") + date);
    // The AUTH_FAILED row counts as a problem in every edition.
    QVERIFY(c.model()->isProblem(1));
    // A stamp of the usual length gives the same date in every edition.
    QCOMPARE(lines.at(1), QStringLiteral("提示\t2020年12月10日\t 12:34:56\t fine"));
}

namespace {

// Builds count lines numbered upward from "from"; for example, numbered(301, 50) gives "entry 301"
// to "entry 350".
QByteArray numbered(int from, int count) {
    QByteArray out;
    for (int i = from; i < from + count; ++i)
        out += line(QByteArray("entry " + QByteArray::number(i)).constData());
    return out;
}

// The last row with text is on screen.
bool newestShown(Console& c) {
    // lastFilledRow is 1-based, so last - 1 is its 0-based index for rowAt.
    const int last = c.pane()->lastFilledRow();
    // rowAt gives -1 when the viewport's bottom pixel lies below the last row, and the newest row
    // then counts as shown.
    const int bottom = c.grid()->rowAt(c.grid()->viewport()->height() - 1);
    const int top = c.grid()->rowAt(0);
    // With 300 rows, index 299 is shown if the top row is at most 299 and the bottom row is at
    // least 299 or lies past the rows.
    return top <= last - 1 && (bottom < 0 || bottom >= last - 1);
}

}  // namespace

void TestLogPane::theGridFollowsTheNewestLineUntilScrolledAway() {
    Console c;
    // The six-row default log already shows its newest line.
    QVERIFY(newestShown(c));
    QByteArray log = kHeader + numbered(1, 300);
    writeBytes(c.logPath(), log);
    c.window.refreshLog();
    // Scrolling to the new bottom may happen after refreshLog returns, so the check is polled.
    QTRY_VERIFY(newestShown(c));
    QCOMPARE(c.model()->cell(c.pane()->lastFilledRow(), 3), QStringLiteral(" entry 300"));

    // The operator turns the wheel up to read earlier lines: the grid stays
    // where they are.
    QWidget* viewport = c.grid()->viewport();
    const QPoint middle = viewport->rect().center();
    // Each event is one notch upward, 120 eighths of a degree; the loop stops at the top or after
    // 200 notches.
    for (int notch = 0; notch < 200 && c.grid()->verticalScrollBar()->value() > 0; ++notch) {
        QWheelEvent wheel(middle, viewport->mapToGlobal(middle), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
    }
    // The top was reached within the 200-notch cap.
    QCOMPARE(c.grid()->verticalScrollBar()->value(), 0);
    log += numbered(301, 50);
    writeBytes(c.logPath(), log);
    c.window.refreshLog();
    // Gives any deferred scroll time to happen before checking that the grid stayed at the top.
    QTest::qWait(50);
    QCOMPARE(c.grid()->verticalScrollBar()->value(), 0);
    // Scrolling away turned following off.
    QVERIFY(!c.pane()->followsNewest());

    // Ctrl+End: the last line with text, the date columns in view, and the
    // grid follows again.
    c.grid()->horizontalScrollBar()->setValue(c.grid()->horizontalScrollBar()->maximum());
    QTest::keyClick(c.grid(), Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(c.currentRow(), c.pane()->lastFilledRow());
    QCOMPARE(c.model()->cell(c.currentRow(), 3), QStringLiteral(" entry 350"));
    // Ctrl+End also turns following back on, as the next refresh shows.
    QVERIFY(newestShown(c));
    QCOMPARE(c.grid()->horizontalScrollBar()->value(), 0);
    log += numbered(351, 20);
    writeBytes(c.logPath(), log);
    c.window.refreshLog();
    QTRY_VERIFY(newestShown(c));
    QCOMPARE(c.model()->cell(c.pane()->lastFilledRow(), 3), QStringLiteral(" entry 370"));
}

// The grid shows a long log's newest line at its bottom, then:
//   restart: the engine starts again (the grid is reset) and writes a new,
//            shorter log, which ends above the rows on screen;
//   smaller: the grid gets fewer rows (the window back from the tray in its
//            normal size), which puts the newest line below them.
void TestLogPane::theNewestLineComesBackIntoView_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("newest");
    QTest::newRow("a new, shorter log after a restart") << "restart" << 20;
    QTest::newRow("the grid made smaller") << "smaller" << 300;
}

void TestLogPane::theNewestLineComesBackIntoView() {
    QFETCH(QString, change);
    QFETCH(int, newest);
    Console c;
    // 300 rows put the newest line far below the first screen.
    writeBytes(c.logPath(), kHeader + numbered(1, 300));
    c.window.refreshLog();
    QTRY_VERIFY(newestShown(c));
    // The first visible row is past 40, so a 20-line log ends above it.
    QVERIFY(c.grid()->rowAt(0) > 40);
    if (change == u"restart") {
        c.window.resetLogGrid();
        // The new log is written under another name and renamed over the log path after the old
        // file moves to ".1", so the file is replaced as a whole.
        const QString fresh = c.logPath() + QStringLiteral(".new");
        writeBytes(fresh, kHeader + numbered(1, newest));
        QVERIFY(QFile::rename(c.logPath(), c.logPath() + QStringLiteral(".1")));
        QVERIFY(QFile::rename(fresh, c.logPath()));
        c.window.refreshLog();
    } else {
        const QRect shown = c.pane()->geometry();
        // Halves the pane's height, so row 300 falls below the remaining visible rows.
        c.pane()->setGeometry(shown.adjusted(0, 0, 0, -shown.height() / 2));
    }
    QTRY_VERIFY(newestShown(c));
    // Row 20 in the restart case and row 300 in the smaller one.
    QCOMPARE(c.pane()->lastFilledRow(), newest);
    QCOMPARE(c.model()->cell(newest, 3), QStringLiteral(" entry %1").arg(newest));
    // Following stays on in both cases; neither change counts as scrolling away.
    QVERIFY(c.pane()->followsNewest());
}

void TestLogPane::aCutCellShowsTheWholeLineAsItsTooltip() {
    // Far too long to fit a 120-pixel column.
    const QString refusal = QStringLiteral(
        "配置文件第2行的指令“proto”的值“xyz”无效，VPN服务拒绝启动。请在“参数设置”中选择UDP或TCP。");
    // The message enters the log as GBK bytes; a matching tooltip shows that the model reads them
    // back to the same text.
    Console c(editions::kEditionA, line("short") + line(platform::gbkBytes(refusal).constData()));
    // Narrows the message column so that row 2 is cut while row 1's short text still fits.
    c.grid()->setColumnWidth(3, 120);
    auto tipAt = [&](int gridRow) -> QString {
        QToolTip::hideText();
        QTest::qWait(400);  // the tooltip's fading out
        // Row 2's message cell, found through a 0-based index.
        const QRect cell = c.grid()->visualRect(c.model()->index(gridRow - 1, 3));
        // A help event at the cell's centre is what the viewport gets when the mouse rests there.
        QHelpEvent help(QEvent::ToolTip, cell.center(),
                        c.grid()->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(c.grid()->viewport(), &help);
        QTest::qWait(50);
        // Empty when no tooltip appears, as for the uncut row 1.
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    QCOMPARE(tipAt(2), refusal);
    QCOMPARE(tipAt(1), QString());
}

// Creates the application object and runs every private slot, with each _data slot feeding the
// test of the same name.
QTEST_MAIN(TestLogPane)
#include "tst_log_pane.moc"
