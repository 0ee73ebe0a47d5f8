/*
 * Tests the shell's log grid: converting stamp text to a date, LogModel passes over a log file,
 * the dataChanged signals a pass emits, problem detection and colouring, row texts, find, the
 * first and newest windows, and copyLog with its messages. Each test writes bytes into a
 * QTemporaryDir, runs one or more refreshFrom passes and reads cells back by grid row. Grid row 0
 * holds the column titles, and grid row n is model row n - 1, which is why signal rows and
 * model.index calls are shifted by one. A pass skips the three header lines and writes entry lines
 * from row 1, up to row 9999 at most. Rows a pass does not reach keep what they held, until reset
 * clears them. The timer test drives a whole MainWindow through a testing::Rig instead of a bare
 * model.
 */
#include <QColor>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <cstdio>

#include "platform/textfile.h"
#include "shell/date_text.h"
#include "shell/log_model.h"
#include "shell/log_problems.h"
#include "shell/log_save.h"
#include "shell/main_window.h"
#include "support/recorders.h"
#include "support/widgets.h"

using namespace shell;
using editions::MonthNames;
using testing::writeBytes;

// Registering these two types lets QTest data tables carry them as columns and QFETCH read them
// back.
Q_DECLARE_METATYPE(editions::MonthNames)
Q_DECLARE_METATYPE(shell::LogModel::Window)

namespace {

// Three CRLF-ended lines that every pass skips, so the first line after them lands on grid row 1;
// the cross-check in onlyChangedRowsAreSignalled skips three lines for the same reason.
const QByteArray kHeader = "header one\r\nheader two\r\nheader three\r\n";

// The texts of one grid row; row() fills the fields from columns 0 to 3 in that order.
struct Cells {
    QString c0, c1, c2, c3;
};

// Reads the four columns of grid row n through LogModel::cell, in column order.
Cells row(const LogModel& model, int n) {
    return {model.cell(n, 0), model.cell(n, 1), model.cell(n, 2), model.cell(n, 3)};
}

// Builds count CRLF-ended lines that share one 24-character stamp, numbered from firstNumber; for
// example, entries(2, 10) gives "... entry 10" and "... entry 11". Column 3 then shows the rest of
// the line, leading space included, as " entry 10".
QByteArray entries(int count, int firstNumber = 1) {
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += "Thu Dec 10 12:34:56 2020 entry " + QByteArray::number(firstNumber + i) + "\r\n";
    return out;
}

}  // namespace

// QTest runs the private slots in declaration order; each _data slot supplies the rows for the
// slot of the same name without the suffix.
class TestLogView final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void changedateCases_data();
    void changedateCases();
    void oneLineGivesItsFourCells_data();
    void oneLineGivesItsFourCells();
    void passesKeepRowsTheyDoNotReach();
    void aBlankLineEndsThePass();
    void twelveThousandLinesFillRows1To9999();
    void aShorterNewLogLeavesOlderRows();
    void badFilesChangeNothingAndNeverHang_data();
    void badFilesChangeNothingAndNeverHang();
    void aPassSignalsTheViewOnce();
    void timerTicksRefreshAndLatestLogResets();
    void onlyChangedRowsAreSignalled_data();
    void onlyChangedRowsAreSignalled();
    void problemMessages_data();
    void problemMessages();
    void problemRowsAreRedAndKeepTheirCategory();
    void routineManagementLinesAreLeftOut_data();
    void routineManagementLinesAreLeftOut();
    void rowTextsForCopyAndScreenReaders();
    void findGoesRoundTheFilledRows_data();
    void findGoesRoundTheFilledRows();
    void copyLogKeepsBytesAndReplacesAtomically();
    void copyLogFailuresSayWhy_data();
    void copyLogFailuresSayWhy();
    void newestWindowShowsTheLastLines_data();
    void newestWindowShowsTheLastLines();
    void newestWindowFollowsTheLog_data();
    void newestWindowFollowsTheLog();
    void aSlidingWindowSignalsEveryRowOnce();
};

void TestLogView::changedateCases_data() {
    QTest::addColumn<QString>("stamp");
    QTest::addColumn<MonthNames>("months");
    QTest::addColumn<QString>("date");  // "FAIL" when the conversion fails
    const auto S = MonthNames::Short;
    const auto L = MonthNames::Long;
    // The result is the year, a two-digit month and a two-digit day, joined by 年, 月 and 日; an
    // unknown month name, or one in other letter case, leaves the month empty rather than failing.
    QTest::newRow("plain") << "Thu Dec 10 12:34:56 2020" << S << "2020年12月10日";
    QTest::newRow("each month") << "Mon Sep 07 10:00:00 2021" << S << "2021年09月07日";
    QTest::newRow("unknown month") << "Thu Foo 10 12:34:56 2020" << S << "2020年月10日";
    QTest::newRow("case matters") << "Thu DEC 10 12:34:56 2020" << S << "2020年月10日";
    // A space-padded day is read from its fixed positions.
    QTest::newRow("padded day") << "Thu Dec  3 09:05:01 2020" << S << "2020年12月03日";
    QTest::newRow("padded day, long table") << "Wed Jun  2 09:05:01 2021" << L << "2021年06月02日";
    // With the Long table, both the three-letter names and longer ones such as "Sept" give a month
    // number; the Short table does not know "July" and leaves the month empty.
    QTest::newRow("long table, short name") << "Mon Jun 07 10:00:00 2021" << L << "2021年06月07日";
    QTest::newRow("long table, long name") << "Mon Sept 07 10:00:00 2021" << L << "2021年09月07日";
    QTest::newRow("short table, long name") << "Mon July 07 10:00:00 2021" << S << "2021年月07日";
    QTest::newRow("long table, other month") << "Mon Oct 11 10:00:00 2021" << L << "2021年10月11日";
    // Too few fields fails outright, and "words" shows the fields are taken by position: the fifth
    // as the year and the third as the day, whatever text they hold.
    QTest::newRow("blank") << "" << S << "FAIL";
    QTest::newRow("four fields") << "Thu Dec 10 12:34:56" << S << "FAIL";
    QTest::newRow("iso stamp") << "2026-12-12 20:34:16 Initiali" << S << "FAIL";
    QTest::newRow("words") << "a b c d e" << S << "e年月c日";
}

void TestLogView::changedateCases() {
    QFETCH(QString, stamp);
    QFETCH(MonthNames, months);
    QFETCH(QString, date);
    // stampDate returns an optional; value_or makes a mismatch print "FAIL" in the comparison
    // instead of dereferencing an empty result.
    const auto result = stampDate(stamp, months);
    if (date == QStringLiteral("FAIL"))
        QVERIFY(!result);
    else
        QCOMPARE(result.value_or(QStringLiteral("FAIL")), date);
}

void TestLogView::oneLineGivesItsFourCells_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("c1");
    QTest::addColumn<QString>("c2");
    QTest::addColumn<QString>("c3");
    // The time and the message keep their leading space, as the columns show them; a line holding
    // only a stamp gives an empty message.
    QTest::newRow("message") << QByteArray(
                                    "Thu Dec 10 12:34:56 2020 Initialization Sequence Completed")
                             << "2020年12月10日"
                             << " 12:34:56"
                             << " Initialization Sequence Completed";
    QTest::newRow("stamp only") << QByteArray("Thu Dec 10 12:34:56 2020") << "2020年12月10日"
                                << " 12:34:56"
                                << "";
    // The message is encoded with platform::encodeAnsi, so the pass must decode those bytes back
    // to the same text.
    QTest::newRow("gbk message") << (QByteArray("Fri Jan 01 00:00:01 2021 ") +
                                     platform::encodeAnsi(u"连接成功"))
                                 << "2021年01月01日"
                                 << " 00:00:01"
                                 << " 连接成功";
}

void TestLogView::oneLineGivesItsFourCells() {
    QFETCH(QByteArray, line);
    QFETCH(QString, c1);
    QFETCH(QString, c2);
    QFETCH(QString, c3);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.log"));
    writeBytes(path, kHeader + line + "\r\n");
    LogModel model;
    model.refreshFrom(path, MonthNames::Short);
    const Cells cells = row(model, 1);
    // An ordinary line gets the category 提示 in column 0.
    QCOMPARE(cells.c0, QStringLiteral("提示"));
    QCOMPARE(cells.c1, c1);
    QCOMPARE(cells.c2, c2);
    QCOMPARE(cells.c3, c3);
    // The file has no second entry line, so grid row 2 stays empty.
    QCOMPARE(model.cell(2, 0), QString());
}

void TestLogView::passesKeepRowsTheyDoNotReach() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.log"));
    LogModel model;
    // Text set before any pass, to check that a pass with nothing to write leaves it as it is.
    model.setCell(1, 3, QStringLiteral("start-up text"));
    writeBytes(path, kHeader);  // exactly three lines
    model.refreshFrom(path, MonthNames::Short);
    QCOMPARE(model.cell(1, 3), QStringLiteral("start-up text"));
    // Row 0 holds the column titles; 类别 is the title of column 0.
    QCOMPARE(model.cell(0, 0), QStringLiteral("类别"));
}

void TestLogView::aBlankLineEndsThePass() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.log"));
    LogModel model;
    for (int r = 1; r <= 5; ++r) model.setCell(r, 3, QStringLiteral("old %1").arg(r));
    model.setCell(3, 1, QStringLiteral("old date"));
    // Header, entries 1 and 2, a blank line, then entries 10 and 11, which would land on rows 4
    // and 5 if the pass read past the blank line.
    writeBytes(path, kHeader + entries(2) + "\r\n" + entries(2, 10));
    model.refreshFrom(path, MonthNames::Short);
    QCOMPARE(model.cell(2, 3), QStringLiteral(" entry 2"));
    // Row 3 gets its category only; later lines are not shown.
    QCOMPARE(model.cell(3, 0), QStringLiteral("提示"));
    QCOMPARE(model.cell(3, 1), QStringLiteral("old date"));
    QCOMPARE(model.cell(3, 3), QStringLiteral("old 3"));
    // Row 4 keeps its old message and has no category, so nothing after the blank line was read.
    QCOMPARE(model.cell(4, 3), QStringLiteral("old 4"));
    QCOMPARE(model.cell(4, 0), QString());
}

void TestLogView::twelveThousandLinesFillRows1To9999() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.log"));
    writeBytes(path, kHeader + entries(12000));
    LogModel model;
    model.refreshFrom(path, MonthNames::Short);
    QCOMPARE(model.cell(1, 3), QStringLiteral(" entry 1"));
    QCOMPARE(model.cell(9999, 3), QStringLiteral(" entry 9999"));  // the file's line 10002
    // Even with 12000 entry lines, the model reports 9999 rows.
    QCOMPARE(model.rowCount(), 9999);
}

void TestLogView::aShorterNewLogLeavesOlderRows() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.log"));
    LogModel model;
    writeBytes(path, kHeader + entries(5));
    model.refreshFrom(path, MonthNames::Short);
    // The second log has one entry line, so only row 1 is rewritten.
    writeBytes(path, kHeader + "Fri Dec 11 08:00:00 2020 new\r\n");
    model.refreshFrom(path, MonthNames::Short);
    QCOMPARE(model.cell(1, 3), QStringLiteral(" new"));
    QCOMPARE(model.cell(1, 1), QStringLiteral("2020年12月11日"));
    // Row 5 still shows the first log's fifth entry, because the second pass stopped after row 1.
    QCOMPARE(model.cell(5, 3), QStringLiteral(" entry 5"));
    // reset clears the rows below the titles; row 0 still gives the title of column 3.
    model.reset();
    QCOMPARE(model.cell(5, 3), QString());
    QCOMPARE(model.cell(0, 3), QStringLiteral("日志内容"));
}

void TestLogView::badFilesChangeNothingAndNeverHang_data() {
    QTest::addColumn<QByteArray>("bytes");
    // rowsWritten is how many rows a pass must fill with the date; -1 means no file is written at
    // all, and -2 means only the check on row 4 applies.
    QTest::addColumn<int>("rowsWritten");
    QTest::newRow("missing") << QByteArray() << -1;
    QTest::newRow("empty") << QByteArray("") << 0;
    QTest::newRow("two lines") << QByteArray("a\r\nb\r\n") << 0;
    // A 10 MiB line with no line end still fills row 1 with its date, and the pass must still
    // return.
    QTest::newRow("10 MB line without a newline")
        << (kHeader + "Thu Dec 10 12:34:56 2020 " + QByteArray(10 << 20, 'x')) << 1;
    QByteArray binary(4096, '\0');
    for (int i = 0; i < binary.size(); ++i) binary[i] = char(i * 37);
    QTest::newRow("binary") << (kHeader + binary) << -2;
    // Bytes that are not valid GBK still let the row get its date.
    QTest::newRow("invalid gbk") << (kHeader + "Thu Dec 10 12:34:56 2020 \x81\xff\xfe\x80\r\n")
                                 << 1;
    // LF-only and CR-only line ends split lines just as CRLF does: three entries fill three rows.
    QTest::newRow("lf only") << QByteArray(kHeader).replace("\r\n", "\n") +
                                    entries(3).replace("\r\n", "\n")
                             << 3;
    QTest::newRow("cr only") << QByteArray(kHeader).replace("\r\n", "\r") +
                                    entries(3).replace("\r\n", "\r")
                             << 3;
}

void TestLogView::badFilesChangeNothingAndNeverHang() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, rowsWritten);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.log"));
    // The "missing" row writes nothing, so the path does not exist when the pass runs.
    if (rowsWritten != -1) writeBytes(path, bytes);
    LogModel model;
    // Column 2 of rows 1 to 4 is seeded, so a row the pass did not touch can be told apart from
    // one it rewrote.
    for (int r = 1; r <= 4; ++r) model.setCell(r, 2, QStringLiteral("kept"));
    model.refreshFrom(path, MonthNames::Short);
    if (rowsWritten >= 0) {
        for (int r = 1; r <= rowsWritten; ++r)
            QCOMPARE(model.cell(r, 1), QStringLiteral("2020年12月10日"));
        QCOMPARE(model.cell(rowsWritten + 1, 2), QStringLiteral("kept"));
    }
    // When four or more rows are written, row 4 is the pass's own output and is compared with
    // itself; otherwise row 4 must still read "kept".
    QCOMPARE(model.cell(4, 2), rowsWritten >= 4 ? model.cell(4, 2) : QStringLiteral("kept"));
    // A folder in place of the log is no file either.
    QDir().mkpath(dir.filePath(QStringLiteral("folder.log")));
    // No check follows: a pass over a folder must only return.
    model.refreshFrom(dir.filePath(QStringLiteral("folder.log")), MonthNames::Short);
}

void TestLogView::aPassSignalsTheViewOnce() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.log"));
    writeBytes(path, kHeader + entries(500));
    LogModel model;
    QTableView view;
    view.setModel(&model);
    QSignalSpy changed(&model, &LogModel::dataChanged);
    model.refreshFrom(path, MonthNames::Short);
    // A pass that fills 500 rows emits a single dataChanged signal for all of them.
    QCOMPARE(changed.size(), 1);
    // The next tick over the unchanged log repaints nothing; one new line
    // signals just its row.
    model.refreshFrom(path, MonthNames::Short);
    QCOMPARE(changed.size(), 1);
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    file.write("Fri Dec 11 08:00:00 2020 new line\r\n");
    file.close();
    model.refreshFrom(path, MonthNames::Short);
    QCOMPARE(changed.size(), 2);
    // The appended line is entry 501, which is grid row 501 and therefore model row 500; the
    // signal starts and ends on that row.
    QCOMPARE(changed.last().at(0).toModelIndex().row(), 500);
    QCOMPARE(changed.last().at(1).toModelIndex().row(), 500);
}

void TestLogView::timerTicksRefreshAndLatestLogResets() {
    testing::Rig rig(editions::kEditionA);
    rig.processes.count = 1;  // the engine runs: the timer starts at 5000 ms
    writeBytes(rig.path(QStringLiteral("/log/config.log")), kHeader + entries(3));
    MainWindow window(rig.context);
    window.startUp();
    // With one engine process counted in the rig, startUp sets the log timer to 5000 ms.
    QCOMPARE(window.logInterval(), 5000);
    window.refreshLog();  // what the timer's tick runs
    QCOMPARE(window.logModel()->cell(3, 3), QStringLiteral(" entry 3"));
    auto* tree = window.findChild<QTreeWidget*>(QStringLiteral("TreeView1"));
    // Clicking the 最新日志 node empties the grid, and the next refresh fills it again from the log.
    window.onNodeClick(tree->findItems(QStringLiteral("最新日志"), Qt::MatchRecursive).first());
    QCOMPARE(window.logModel()->cell(1, 3), QString());
    window.refreshLog();
    QCOMPARE(window.logModel()->cell(1, 3), QStringLiteral(" entry 1"));
    // The timer really fires the refresh.
    window.resetLogGrid();
    // A 20 ms interval lets QTRY_COMPARE wait in the event loop until the timer's own refresh
    // refills row 1.
    window.setLogInterval(20);
    QTRY_COMPARE(window.logModel()->cell(1, 3), QStringLiteral(" entry 1"));
}

// Which rows a pass signals: only those whose texts changed, one range per run.
void TestLogView::onlyChangedRowsAreSignalled_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QList<int>>("ranges");  // first and last grid row of each range
    const QByteArray ten = kHeader + entries(10);
    QByteArray twoRewritten = ten;
    // Both replacements keep the same length, so the file size does not change and only rows 2 and
    // 5 differ.
    twoRewritten.replace("entry 2\r\n", "entry X\r\n").replace("entry 5\r\n", "entry Y\r\n");
    QTest::newRow("unchanged") << ten << ten << QList<int>{};
    QTest::newRow("two rows apart, same size") << ten << twoRewritten << QList<int>{2, 2, 5, 5};
    QTest::newRow("three appended") << ten << ten + entries(3, 11) << QList<int>{11, 13};
    QTest::newRow("appended past row 9999")
        << kHeader + entries(10000) << kHeader + entries(10010) << QList<int>{};
    // Numbering from 2 changes the text of every row from 1 to 10, which gives one run and one
    // signal.
    QByteArray shifted = kHeader + entries(10, 2);
    QTest::newRow("every row moves") << ten << shifted << QList<int>{1, 10};
    // Only the date column of row 7 differs, and that alone makes row 7 signalled.
    QTest::newRow("stamp changes, same bytes elsewhere")
        << ten
        << QByteArray(ten).replace("Thu Dec 10 12:34:56 2020 entry 7",
                                   "Fri Dec 11 12:34:56 2020 entry 7")
        << QList<int>{7, 7};
}

void TestLogView::onlyChangedRowsAreSignalled() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(QList<int>, ranges);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.log"));
    writeBytes(path, before);
    LogModel model;
    model.refreshFrom(path, MonthNames::Short);
    // A rewrite of the same size at once (same second, same modification
    // time on coarse clocks) is still seen: the pass always reads the file.
    writeBytes(path, after);
    // The spy is made after the first pass, so it counts only the second pass's signals.
    QSignalSpy changed(&model, &LogModel::dataChanged);
    model.refreshFrom(path, MonthNames::Short);
    QList<int> seen;
    for (const auto& signal : changed) {
        // Signal rows are model rows; adding one turns them into grid rows, as the data table
        // lists them.
        seen << signal.at(0).toModelIndex().row() + 1 << signal.at(1).toModelIndex().row() + 1;
        // Each signalled range spans the whole row, from column 0 to column 3.
        QCOMPARE(signal.at(0).toModelIndex().column(), 0);
        QCOMPARE(signal.at(1).toModelIndex().column(), 3);
    }
    QCOMPARE(seen, ranges);
    // What the rows show agrees with the file, changed or not.
    platform::LineReader reader(path);
    for (int i = 0; i < 3; ++i) reader.skip();
    QString line;
    // mid(24) drops the 24-character stamp and leaves the message with its leading space, as
    // column 3 shows it; up to 20 rows are compared.
    for (int n = 1; n <= 20 && reader.next(&line); ++n) QCOMPARE(model.cell(n, 3), line.mid(24));
}

void TestLogView::problemMessages_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("problem");
    // Every marker of the table, inside a line as the engine writes it.
    for (const ProblemMarker& marker : problemMarkers())
        QTest::newRow(qPrintable(marker.meaning.toString()))
            << QStringLiteral(" before %1 after").arg(marker.text) << true;
    QTest::newRow("auth failed") << " AUTH: Received control message: AUTH_FAILED" << true;
    QTest::newRow("tls") << " TLS Error: TLS key negotiation failed to occur within 60 seconds"
                         << true;
    QTest::newRow("resolve") << " RESOLVE: Cannot resolve host address: vpn.example.org:1194"
                             << true;
    QTest::newRow("refused") << " read UDPv4 [ECONNREFUSED]: Connection refused (fd=3,code=111)"
                             << true;
    QTest::newRow("wrapper, password timeout")
        << " 等待动态口令超时（2分钟内没有控制台应答），VPN服务结束。" << true;
    QTest::newRow("wrapper, refused configuration")
        << " 配置文件第3行的指令“up”会运行外部程序或写入安装目录以外的文件，VPN服务拒绝启动。"
        << true;
    // The service's lines: the way to the server lost is a problem, its
    // coming back is not.
    QTest::newRow("wrapper, way lost") << " 到服务器的网络已断开，等待网络恢复。" << true;
    QTest::newRow("wrapper, way back") << " 到服务器的网络已恢复，连接继续。" << false;
    // Name servers not applied: a problem, unless only because the machine
    // has nothing to apply them with; the tunnel works either way.
    const QString dns = QStringLiteral(
        " 未能应用服务器推送的DNS设置（服务器 10.214.0.53；搜索域 %1）：%2，"
        "域名解析仍使用本机原有的设置。");
    const QString noService =
        QStringLiteral("本机既没有运行 systemd-resolved，也没有安装 resolvconf");
    // Only the no-service reason makes an unapplied DNS line harmless; any other reason keeps it a
    // problem.
    QTest::newRow("dns, no dns service")
        << dns.arg(QStringLiteral("lab.example"), noService) << false;
    QTest::newRow("dns, resolved refused")
        << dns.arg(QStringLiteral("lab.example"),
                   QStringLiteral("systemd-resolved 拒绝了设置（Access denied）"))
        << true;
    // The harmless wording inside the search domain, with another reason after it, is still a
    // problem, so the check depends on where the reason stands in the line.
    QTest::newRow("dns, the reason inside the server's settings")
        << dns.arg(noService + QStringLiteral("，域名解析仍使用本机原有的设置。"),
                   QStringLiteral("找不到虚拟网卡 tun0"))
        << true;
    // The harmless wording after a TLS error does not hide the error.
    QTest::newRow("dns, the reason after another line's words")
        << QStringLiteral(" TLS Error: x：") + noService +
               QStringLiteral("，域名解析仍使用本机原有的设置。")
        << true;
    QTest::newRow("connected") << " Initialization Sequence Completed" << false;
    QTest::newRow("wrapper, connected") << " VPN连接成功。" << false;
    QTest::newRow("wrapper, stopped") << " VPN服务已停止。" << false;
    // A lower-case "error:" on its own is not taken as a problem.
    QTest::newRow("lower case error") << " error: nothing the engine wrote" << false;
    QTest::newRow("auth ok") << " AUTH: Received control message: PUSH_REPLY" << false;
    QTest::newRow("empty") << "" << false;
}

void TestLogView::problemMessages() {
    QFETCH(QString, message);
    QFETCH(bool, problem);
    // Messages are given as column 3 holds them, with the leading space.
    QCOMPARE(isProblemMessage(message), problem);
}

// What openvpn logs of the console's own routine queries (from verb 3 on)
// is left out of the grid, the rows closing up; the window of the newest
// lines counts the lines it shows.
void TestLogView::routineManagementLinesAreLeftOut_data() {
    QTest::addColumn<LogModel::Window>("window");
    QTest::addColumn<int>("entries");  // each followed by routine lines
    // firstShown is the number of the first entry on display. For 12000 entries, the newest window
    // shows entries 2002 to 12000, which is 9999 rows once the routine lines are left out.
    QTest::addColumn<int>("firstShown");
    QTest::newRow("first lines") << LogModel::Window::First << 20 << 1;
    QTest::newRow("newest lines, short log") << LogModel::Window::Newest << 20 << 1;
    QTest::newRow("newest lines, long log") << LogModel::Window::Newest << 12000 << 2002;
    QTest::newRow("first lines, long log") << LogModel::Window::First << 12000 << 1;
}

void TestLogView::routineManagementLinesAreLeftOut() {
    QFETCH(LogModel::Window, window);
    QFETCH(int, entries);
    QFETCH(int, firstShown);
    const QByteArray stamp = "Thu Dec 10 12:34:56 2020 ";
    // Six routine lines, each of which a pass must leave out of the grid.
    const QList<QByteArray> routine = {
        "MANAGEMENT: CMD 'state on'",
        "MANAGEMENT: CMD 'state'",
        "MANAGEMENT: CMD 'bytecount 5'",
        ">STATE:1797120420,CONNECTED,SUCCESS,10.214.0.2,10.213.0.1,1194,,",
        "MANAGEMENT: >STATE:1797120420,WAIT,,,,,,",
        "MANAGEMENT: >BYTECOUNT:1536,3145728",
    };
    // Management lines that are news, or only look like the routine ones.
    const QList<QByteArray> kept = {
        "MANAGEMENT: Client connected from /run/management.sock",
        "MANAGEMENT: CMD 'hold release'",
        "MANAGEMENT: CMD 'bytecount 5' again",
        "MANAGEMENT: CMD 'state off'",
        "Note: MANAGEMENT: CMD 'state on'",
    };
    QByteArray log = kHeader;
    // The kept lines come once, before the first entry.
    for (const QByteArray& line : kept) log += stamp + line + "\r\n";
    // Every entry is followed by all six routine lines; with those dropped, entry n lands on row
    // keptRows + n - firstShown + 1.
    for (int i = 1; i <= entries; ++i) {
        log += stamp + "entry " + QByteArray::number(i) + "\r\n";
        for (const QByteArray& line : routine) log += stamp + line + "\r\n";
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.log"));
    writeBytes(path, log);
    LogModel model;
    model.setWindow(window);
    model.refreshFrom(path, MonthNames::Short);
    // The kept lines show only when the window starts at the top of the file; a newest window of a
    // long log starts well past them.
    const int keptRows = firstShown == 1 ? int(kept.size()) : 0;
    for (int row = 1; row <= keptRows; ++row)
        QCOMPARE(model.cell(row, 3), u' ' + QString::fromLatin1(kept[row - 1]));
    // For the first window over 12000 entries, 9999 - 5 + 1 - 1 gives 9994: five kept rows plus
    // entries 1 to 9994 fill all 9999 rows.
    const int lastEntry = std::min(entries, 9999 - keptRows + firstShown - 1);
    for (int n = firstShown; n <= lastEntry; ++n)
        QCOMPARE(model.cell(keptRows + n - firstShown + 1, 3),
                 QStringLiteral(" entry ") + QString::number(n));
    const int lastRow = keptRows + lastEntry - firstShown + 1;
    // The row after the last entry must stay empty, which shows the routine lines closed up rather
    // than filling blank rows.
    if (lastRow < 9999) QVERIFY(!model.isFilled(lastRow + 1));
    if (window == LogModel::Window::First) return;
    // More routine lines change nothing; another entry moves the window on.
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    for (const QByteArray& line : routine) file.write(stamp + line + "\r\n");
    // flush makes the routine lines reach the file before the pass reads it, while the file stays
    // open for the next write.
    file.flush();
    QSignalSpy changed(&model, &LogModel::dataChanged);
    model.refreshFrom(path, MonthNames::Short);
    QCOMPARE(changed.size(), 0);
    file.write(stamp + "entry " + QByteArray::number(entries + 1) + "\r\n");
    file.close();
    model.refreshFrom(path, MonthNames::Short);
    // The new entry lands on the row after the old last one, or on row 9999 when the window is
    // already full and slides.
    QCOMPARE(model.cell(std::min(lastRow + 1, 9999), 3),
             QStringLiteral(" entry ") + QString::number(entries + 1));
    // A full window moves on by one line, so row 1 then shows firstShown + 1; for 12000 entries
    // that is entry 2003.
    if (lastRow == 9999)
        QCOMPARE(model.cell(1, 3), QStringLiteral(" entry ") + QString::number(firstShown + 1));
}

void TestLogView::problemRowsAreRedAndKeepTheirCategory() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.log"));
    writeBytes(path, kHeader + "Thu Dec 10 12:34:56 2020 TLS Error: handshake failed\r\n" +
                         "Thu Dec 10 12:34:57 2020 " + platform::encodeAnsi(u"VPN连接成功。") +
                         "\r\n");
    LogModel model;
    // The pass reaches only rows 1 and 2, so row 3 is judged on this seeded text, which must count
    // as a problem.
    model.setCell(3, 3, QStringLiteral(" 找不到配置文件 x，VPN未启动。"));
    model.refreshFrom(path, MonthNames::Short);
    struct Expect {
        int row;
        bool problem;
    };
    // Every column of a row gives the same kProblemRole value, and a red foreground exactly when
    // that value is true; the empty row 4 is neither.
    for (const Expect& e : {Expect{1, true}, Expect{2, false}, Expect{3, true}, Expect{4, false}}) {
        for (int column = 0; column < 4; ++column) {
            const QModelIndex at = model.index(e.row - 1, column);
            QCOMPARE(at.data(LogModel::kProblemRole).toBool(), e.problem);
            QCOMPARE(at.data(Qt::ForegroundRole).value<QColor>() == QColor(Qt::red), e.problem);
        }
    }
    // A problem row keeps the ordinary category 提示; only its colour and role change.
    QCOMPARE(model.cell(1, 0), QStringLiteral("提示"));
    // The next pass rewrites row 1 with a harmless line: no longer red.
    writeBytes(path, kHeader + entries(1));
    model.refreshFrom(path, MonthNames::Short);
    QVERIFY(!model.isProblem(1));
}

void TestLogView::rowTextsForCopyAndScreenReaders() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.log"));
    writeBytes(path, kHeader + "Thu Dec 10 12:34:56 2020 AUTH_FAILED\r\n" +
                         "Thu Dec 10 12:34:57 2020\r\n");
    LogModel model;
    model.setCell(4, 3, QStringLiteral(" only a message"));
    model.refreshFrom(path, MonthNames::Short);
    // rowText joins the four cells with tabs, so a stamp-only row ends in a tab after an empty
    // message.
    QCOMPARE(model.rowText(1), QStringLiteral("提示\t2020年12月10日\t 12:34:56\t AUTH_FAILED"));
    QCOMPARE(model.rowText(2), QStringLiteral("提示\t2020年12月10日\t 12:34:57\t"));
    // The seeded row has empty date, time and category, which leaves three leading tabs.
    QCOMPARE(model.rowText(4), QStringLiteral("\t\t\t only a message"));
    // spokenRow puts 错误： before a problem row, joins the cells with full-width commas, drops the
    // leading spaces and leaves out empty cells.
    QCOMPARE(model.spokenRow(1),
             QStringLiteral("错误：提示，2020年12月10日，12:34:56，AUTH_FAILED"));
    QCOMPARE(model.spokenRow(2), QStringLiteral("提示，2020年12月10日，12:34:57"));
    // Model row 1 is grid row 2; a cell's AccessibleDescriptionRole gives the spoken text of its
    // whole row.
    QCOMPARE(model.index(1, 2).data(Qt::AccessibleDescriptionRole).toString(), model.spokenRow(2));
    QCOMPARE(model.spokenRow(3), QString());
    const QList<bool> filled{model.isFilled(1), model.isFilled(2), model.isFilled(3),
                             model.isFilled(4), model.isFilled(0), model.isFilled(10000)};
    // isFilled counts any text in a row, even a message alone as on row 4; row 0, though it holds
    // titles, and row 10000, which lies past the grid, both give false.
    QCOMPARE(filled, (QList<bool>{true, true, false, true, false, false}));
}

void TestLogView::findGoesRoundTheFilledRows_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("from");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<int>("row");  // -1: nothing found
    QTest::addColumn<bool>("wrapped");
    // Rows: 1 "alpha one", 2 "Beta", 3 "alpha two", 4 "gamma", and row 9999
    // "alpha last"; rows between are empty.
    QTest::newRow("next from the top") << "alpha" << 0 << true << 1 << false;
    QTest::newRow("next") << "alpha" << 1 << true << 3 << false;
    QTest::newRow("next over empty rows") << "alpha" << 3 << true << 9999 << false;
    QTest::newRow("next wraps") << "alpha" << 9999 << true << 1 << true;
    QTest::newRow("previous") << "alpha" << 3 << false << 1 << false;
    QTest::newRow("previous wraps") << "alpha" << 1 << false << 9999 << true;
    // A backward search from 0 starts at the bottom and reaches row 9999 without counting it as a
    // wrap.
    QTest::newRow("previous from the top") << "alpha" << 0 << false << 9999 << false;
    QTest::newRow("case-insensitive") << "BETA" << 0 << true << 2 << false;
    // When the only match is the starting row, it is found again, but only by wrapping round.
    QTest::newRow("the only match, again") << "gamma" << 4 << true << 4 << true;
    // The search covers the date column too and starts after `from`, so row 1's own date is
    // skipped and row 2 is found.
    QTest::newRow("in the date column") << "2020年12月" << 1 << true << 2 << false;
    QTest::newRow("no match") << "delta" << 2 << true << -1 << false;
    QTest::newRow("empty text") << "" << 0 << true << -1 << false;
    // A start past row 9999 searching backward begins from the bottom, without a wrap.
    QTest::newRow("row out of range") << "gamma" << 20000 << false << 4 << false;
}

void TestLogView::findGoesRoundTheFilledRows() {
    QFETCH(QString, text);
    QFETCH(int, from);
    QFETCH(bool, forward);
    QFETCH(int, row);
    QFETCH(bool, wrapped);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.log"));
    writeBytes(path, kHeader + "Thu Dec 10 12:34:56 2020 alpha one\r\n" +
                         "Thu Dec 10 12:34:56 2020 Beta\r\n" +
                         "Thu Dec 10 12:34:56 2020 alpha two\r\n" +
                         "Thu Dec 10 12:34:56 2020 gamma\r\n");
    LogModel model;
    model.refreshFrom(path, MonthNames::Short);
    // Row 9999 is set after the pass, with empty rows between it and row 4.
    model.setCell(9999, 3, QStringLiteral(" alpha last"));
    const LogModel::Found found = model.find(text, from, forward);
    QCOMPARE(found.gridRow, row);
    QCOMPARE(found.wrapped, wrapped);
    // An empty grid finds nothing.
    model.reset();
    QCOMPARE(model.find(text, from, forward).gridRow, -1);
}

void TestLogView::copyLogKeepsBytesAndReplacesAtomically() {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("config.log"));
    // More than the grid shows, across several chunks, with bytes that are
    // neither text nor GBK.
    QByteArray bytes = kHeader + entries(12000) + QByteArray("\x81\xff\0\r\r\n", 6);
    while (bytes.size() < 3 * (1 << 20) + 17) bytes += bytes.left(100000);
    writeBytes(log, bytes);
    const QString target = dir.filePath(QStringLiteral("saved/config-copy.log"));
    QDir().mkpath(dir.filePath(QStringLiteral("saved")));
    writeBytes(target, QByteArray(8 << 20, 'o'));  // longer than the copy: no old tail stays
    const LogCopyResult result = copyLog(log, target);
    QCOMPARE(result.outcome, LogCopyResult::Outcome::Copied);
    // The result reports the whole byte count, and the target then holds exactly the log's bytes.
    QCOMPARE(result.bytes, bytes.size());
    QVERIFY(testing::fileBytes(target) == bytes);
    // Hidden entries are listed too, so a temporary file left in the folder would show up here.
    QCOMPARE(QDir(dir.filePath(QStringLiteral("saved"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("config-copy.log")});
    // A copy cancelled midway leaves the earlier file as it was.
    writeBytes(target, "earlier");
    // The flag is already set when copyLog starts, so the copy is cancelled before the target is
    // replaced.
    const std::atomic<bool> cancelled{true};
    QCOMPARE(copyLog(log, target, &cancelled).outcome, LogCopyResult::Outcome::Cancelled);
    QCOMPARE(testing::fileBytes(target), QByteArray("earlier"));
    QCOMPARE(QDir(dir.filePath(QStringLiteral("saved"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("config-copy.log")});
}

void TestLogView::copyLogFailuresSayWhy_data() {
    QTest::addColumn<QString>("log");     // below the temporary folder
    QTest::addColumn<QString>("target");  // below the temporary folder
    QTest::addColumn<QString>("message");
    QTest::newRow("saved") << "config.log"
                           << "copy.log"
                           << "日志已保存到 {dir}/copy.log。";
    QTest::newRow("no log") << "missing.log"
                            << "copy.log"
                            << "找不到日志文件 {dir}/missing.log，没有可保存的日志。";
    QTest::newRow("log is a folder") << "folder"
                                     << "copy.log"
                                     << "无法读取日志文件 {dir}/folder：不是一个文件";
    QTest::newRow("no such folder") << "config.log"
                                    << "nowhere/copy.log"
                                    << "无法保存文件 {dir}/nowhere/copy.log：文件夹不存在";
    QTest::newRow("target is a folder") << "config.log"
                                        << "folder"
                                        << "无法保存文件 {dir}/folder：该位置是一个文件夹";
    // "./config.log" names the log by another path, and copyLog still refuses to save the log onto
    // itself.
    QTest::newRow("the log itself") << "config.log"
                                    << "./config.log"
                                    << "不能把日志保存到日志文件本身，请另选一个文件。";
}

void TestLogView::copyLogFailuresSayWhy() {
    QFETCH(QString, log);
    QFETCH(QString, target);
    QFETCH(QString, message);
    QTemporaryDir dir;
    // Every case has the same two-entry log and the same folder beside it.
    writeBytes(dir.filePath(QStringLiteral("config.log")), kHeader + entries(2));
    QDir().mkpath(dir.filePath(QStringLiteral("folder")));
    const QString from = dir.path() + u'/' + log;
    const QString to = dir.path() + u'/' + target;
    const LogCopyResult result = copyLog(from, to);
    QCOMPARE(logCopyMessage(result, from, to),
             QString(message).replace(QStringLiteral("{dir}"), dir.path()));
    // Whatever the outcome, the log itself is left byte for byte as it was.
    QCOMPARE(testing::fileBytes(dir.filePath(QStringLiteral("config.log"))), kHeader + entries(2));
}

namespace {

// Entry lines "<tag> <n>" from `first` on, each ended by `end`.
QByteArray tagged(int count, int first, const QByteArray& tag, const QByteArray& end = "\r\n") {
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += "Thu Dec 10 12:34:56 2020 " + tag + ' ' + QByteArray::number(first + i) + end;
    return out;
}

// Rows 1 to `lastRow` show "<tag> <first>" onwards, one line a row.
void compareRows(const LogModel& model, const QString& tag, int first, int lastRow) {
    for (int row = 1; row <= lastRow; ++row) {
        const QString expected = u' ' + tag + u' ' + QString::number(first + row - 1);
        // Fails at the first row that differs and names it, with both texts.
        if (model.cell(row, 3) != expected)
            QFAIL(qPrintable(QStringLiteral("row %1: \"%2\", not \"%3\"")
                                 .arg(row)
                                 .arg(model.cell(row, 3), expected)));
    }
}

}  // namespace

// A log with more entry lines than the grid has rows: the newest 9999, the
// last one on row 9999, whatever ends the lines; a log that fits shows as
// it does from the top.
void TestLogView::newestWindowShowsTheLastLines_data() {
    QTest::addColumn<int>("lines");
    QTest::addColumn<QByteArray>("end");
    // For longer logs the first shown line is lines - 9999 + 1; for 12000 lines that is 2002.
    QTest::addColumn<int>("firstShown");
    QTest::newRow("a few lines") << 5 << QByteArray("\r\n") << 1;
    QTest::newRow("exactly 9999") << 9999 << QByteArray("\r\n") << 1;
    QTest::newRow("10000") << 10000 << QByteArray("\r\n") << 2;
    QTest::newRow("12000") << 12000 << QByteArray("\r\n") << 2002;
    QTest::newRow("12000, LF only") << 12000 << QByteArray("\n") << 2002;
    QTest::newRow("12000, CR only") << 12000 << QByteArray("\r") << 2002;
    QTest::newRow("9999, CR only") << 9999 << QByteArray("\r") << 1;
    // An unended last line still counts: 10001 lines give 10001 - 9999 + 1 = 3.
    QTest::newRow("10001, no line end") << 10001 << QByteArray() << 3;
}

void TestLogView::newestWindowShowsTheLastLines() {
    QFETCH(int, lines);
    QFETCH(QByteArray, end);
    QFETCH(int, firstShown);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.log"));
    // With no line end given, the lines are built with CRLF and the final CRLF is chopped off.
    QByteArray bytes = kHeader + tagged(lines, 1, "entry", end.isEmpty() ? "\r\n" : end);
    if (end.isEmpty()) bytes.chop(2);  // the last line not ended yet
    writeBytes(path, bytes);
    LogModel model;
    model.setWindow(LogModel::Window::Newest);
    QCOMPARE(model.window(), LogModel::Window::Newest);
    // Column 2 of every row is seeded, so rows past the log's end can be checked as untouched.
    for (int r = 1; r <= 9999; ++r) model.setCell(r, 2, QStringLiteral("kept"));
    model.refreshFrom(path, MonthNames::Short);
    const int lastRow = std::min(lines, 9999);
    compareRows(model, QStringLiteral("entry"), firstShown, lastRow);
    QCOMPARE(model.cell(lastRow, 3), QStringLiteral(" entry ") + QString::number(lines));
    QCOMPARE(model.cell(lastRow, 1), QStringLiteral("2020年12月10日"));
    if (lastRow < 9999) QCOMPARE(model.cell(lastRow + 1, 2), QStringLiteral("kept"));
    QCOMPARE(model.rowCount(), 9999);
    // For a log that fits, the newest window must match the first window on every row.
    if (lines <= 9999) {
        // As the first 9999 show it, row for row.
        LogModel first;
        for (int r = 1; r <= 9999; ++r) first.setCell(r, 2, QStringLiteral("kept"));
        first.refreshFrom(path, MonthNames::Short);
        for (int r = 1; r <= 9999; ++r) QCOMPARE(model.rowText(r), first.rowText(r));
    }
}

// Steps on one log, each "<action> <lines>" and what the grid then shows:
// "<tag> <line on row 1> <last row>", rows below it empty, or with a fourth
// number, the last row that keeps what it showed before.
//   write:    the log, lines numbered from 1, in place
//   append:   lines numbered on from the last
//   truncate: cut short in place to a log of that many lines ("entry")
//   replace:  another file renamed over it ("fresh", numbered from 1)
void TestLogView::newestWindowFollowsTheLog_data() {
    QTest::addColumn<QString>("stepList");  // separated by "|"
    QTest::addColumn<QString>("shownList");
    QTest::newRow("growing slides")
        << "write 12000|append 10|append 1|append 0|append 9999"
        << "entry 2002 9999|entry 2012 9999|entry 2013 9999|entry 2013 9999|entry 12012 9999";
    QTest::newRow("from fitting to sliding")
        << "write 9990|append 9|append 1|append 20"
        << "entry 1 9990|entry 1 9999|entry 2 9999|entry 22 9999";
    QTest::newRow("truncated") << "write 12000|truncate 5|append 3"
                               << "entry 2002 9999|entry 1 5|entry 1 8";
    QTest::newRow("cut short, still longer than the grid") << "write 12000|truncate 11000"
                                                           << "entry 2002 9999|entry 1002 9999";
    QTest::newRow("replaced") << "write 12000|replace 20|append 5"
                              << "entry 2002 9999|fresh 1 20|fresh 1 25";
    QTest::newRow("replaced by a longer log") << "write 12000|replace 15000"
                                              << "entry 2002 9999|fresh 5002 9999";
    // Shorter than the grid before: rows not reached keep their texts, as
    // when the grid shows a log from its top.
    QTest::newRow("fitted, then cut short") << "write 20|truncate 5|append 2"
                                            << "entry 1 20|entry 1 5 20|entry 1 7 20";
    // A new start's log beside a fitting one: read from its top; rows below
    // its end keep the older log's texts until the grid is reset.
    QTest::newRow("fitted, then replaced") << "write 46|replace 13|append 2"
                                           << "entry 1 46|fresh 1 13 46|fresh 1 15 46";
    QTest::newRow("replaced by a header only") << "write 12000|replace 0|append 2"
                                               << "entry 2002 9999|fresh 1 0|fresh 1 2";
}

void TestLogView::newestWindowFollowsTheLog() {
    QFETCH(QString, stepList);
    QFETCH(QString, shownList);
    // Step i pairs with shown entry i; each step is "<action> <count>".
    const QStringList steps = stepList.split(u'|');
    const QStringList shown = shownList.split(u'|');
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.log"));
    LogModel model;
    model.setWindow(LogModel::Window::Newest);
    QByteArray tag;
    int last = 0;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QStringList step = steps[i].split(u' ');
        const int count = step[1].toInt();
        // Writing and truncating both rewrite the file in place, numbering "entry" lines from 1.
        if (step[0] == u"write" || step[0] == u"truncate") {
            tag = "entry";
            writeBytes(path, kHeader + tagged(count, 1, tag));
            last = count;
        } else if (step[0] == u"append") {
            // Appending continues the current tag's numbers from the last line written.
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            file.write(tagged(count, last + 1, tag));
            last += count;
        } else {
            tag = "fresh";
            // A sibling file renamed over the log puts a different file at the same path.
            const QString next = dir.filePath(QStringLiteral("config.log.new"));
            writeBytes(next, kHeader + tagged(count, 1, tag));
            QCOMPARE(std::rename(QFile::encodeName(next).constData(),
                                 QFile::encodeName(path).constData()),
                     0);
            last = count;
        }
        model.refreshFrom(path, MonthNames::Short);
        const QStringList expected = shown[i].split(u' ');
        // The expected fields are the tag, the number on row 1 and the last row, for example
        // "fresh 1 13 46".
        const int lastRow = expected[2].toInt();
        compareRows(model, expected[0], expected[1].toInt(), lastRow);
        if (lastRow > 0)
            QCOMPARE(model.cell(lastRow, 3), u' ' + expected[0] + u' ' + QString::number(last));
        // Without a fourth number, the last kept row is the last row shown.
        const int lastKept = expected.value(3, expected[2]).toInt();
        // Rows between the new last row and the last kept row still hold the earlier log's lines;
        // for example, after "write 20|truncate 5", rows 6 to 20 stay filled.
        for (int row = lastRow + 1; row <= lastKept; ++row) QVERIFY(model.isFilled(row));
        if (lastKept < 9999) {
            // The row after the last kept one is empty in all four cells, and row 9999 is not
            // filled.
            QCOMPARE(model.rowText(lastKept + 1), QStringLiteral("\t\t\t"));
            QVERIFY(!model.isFilled(9999));
        }
    }
}

// A window that slides shows another line on every row: one signal for all
// of them; a tick that finds nothing new signals nothing.
void TestLogView::aSlidingWindowSignalsEveryRowOnce() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.log"));
    writeBytes(path, kHeader + entries(12000));
    LogModel model;
    model.setWindow(LogModel::Window::Newest);
    QTableView view;
    view.setModel(&model);
    // The first pass fills the window before the spy starts counting.
    model.refreshFrom(path, MonthNames::Short);
    QSignalSpy changed(&model, &LogModel::dataChanged);
    model.refreshFrom(path, MonthNames::Short);
    QCOMPARE(changed.size(), 0);
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    // Ten new lines move every row on by ten, so all 9999 rows change at once.
    file.write(entries(10, 12001));
    file.close();
    model.refreshFrom(path, MonthNames::Short);
    QCOMPARE(changed.size(), 1);
    // The one signal runs from model row 0 to model row 9998, across to column 3.
    QCOMPARE(changed[0].at(0).toModelIndex().row(), 0);
    QCOMPARE(changed[0].at(1).toModelIndex().row(), 9998);
    QCOMPARE(changed[0].at(1).toModelIndex().column(), 3);
    QCOMPARE(model.cell(9999, 3), QStringLiteral(" entry 12010"));
    // Back to the first 9999: the grid as it always was.
    model.setWindow(LogModel::Window::First);
    model.refreshFrom(path, MonthNames::Short);
    QCOMPARE(model.cell(1, 3), QStringLiteral(" entry 1"));
    QCOMPARE(model.cell(9999, 3), QStringLiteral(" entry 9999"));
}

// QTEST_MAIN supplies main, creating the application object and running every test slot; the moc
// include after it builds the meta-object code for the Q_OBJECT class declared in this file.
QTEST_MAIN(TestLogView)
#include "tst_log_view.moc"
