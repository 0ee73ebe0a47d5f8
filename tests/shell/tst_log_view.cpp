#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "platform/textfile.h"
#include "shell/date_text.h"
#include "shell/log_model.h"
#include "shell/main_window.h"
#include "support/recorders.h"
#include "support/widgets.h"

using namespace shell;
using editions::MonthNames;
using testing::writeBytes;

Q_DECLARE_METATYPE(editions::MonthNames)

namespace {

const QByteArray kHeader = "header one\r\nheader two\r\nheader three\r\n";

struct Cells {
    QString c0, c1, c2, c3;
};

Cells row(const LogModel& model, int n) {
    return {model.cell(n, 0), model.cell(n, 1), model.cell(n, 2), model.cell(n, 3)};
}

QByteArray entries(int count, int firstNumber = 1) {
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += "Thu Dec 10 12:34:56 2020 entry " + QByteArray::number(firstNumber + i) + "\r\n";
    return out;
}

}  // namespace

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
};

void TestLogView::changedateCases_data() {
    QTest::addColumn<QString>("stamp");
    QTest::addColumn<MonthNames>("months");
    QTest::addColumn<QString>("date");  // "FAIL" when the conversion fails
    const auto S = MonthNames::Short;
    const auto L = MonthNames::Long;
    QTest::newRow("plain") << "Thu Dec 10 12:34:56 2020" << S << "2020年12月10日";
    QTest::newRow("each month") << "Mon Sep 07 10:00:00 2021" << S << "2021年09月07日";
    QTest::newRow("unknown month") << "Thu Foo 10 12:34:56 2020" << S << "2020年月10日";
    QTest::newRow("case matters") << "Thu DEC 10 12:34:56 2020" << S << "2020年月10日";
    // A space-padded day is read from its fixed positions.
    QTest::newRow("padded day") << "Thu Dec  3 09:05:01 2020" << S << "2020年12月03日";
    QTest::newRow("padded day, long table") << "Wed Jun  2 09:05:01 2021" << L << "2021年06月02日";
    QTest::newRow("long table, short name") << "Mon Jun 07 10:00:00 2021" << L << "2021年06月07日";
    QTest::newRow("long table, long name") << "Mon Sept 07 10:00:00 2021" << L << "2021年09月07日";
    QTest::newRow("short table, long name") << "Mon July 07 10:00:00 2021" << S << "2021年月07日";
    QTest::newRow("long table, other month") << "Mon Oct 11 10:00:00 2021" << L << "2021年10月11日";
    QTest::newRow("blank") << "" << S << "FAIL";
    QTest::newRow("four fields") << "Thu Dec 10 12:34:56" << S << "FAIL";
    QTest::newRow("iso stamp") << "2026-12-12 20:34:16 Initiali" << S << "FAIL";
    QTest::newRow("words") << "a b c d e" << S << "e年月c日";
}

void TestLogView::changedateCases() {
    QFETCH(QString, stamp);
    QFETCH(MonthNames, months);
    QFETCH(QString, date);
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
    QTest::newRow("message") << QByteArray(
                                    "Thu Dec 10 12:34:56 2020 Initialization Sequence Completed")
                             << "2020年12月10日"
                             << " 12:34:56"
                             << " Initialization Sequence Completed";
    QTest::newRow("stamp only") << QByteArray("Thu Dec 10 12:34:56 2020") << "2020年12月10日"
                                << " 12:34:56"
                                << "";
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
    QCOMPARE(cells.c0, QStringLiteral("提示"));
    QCOMPARE(cells.c1, c1);
    QCOMPARE(cells.c2, c2);
    QCOMPARE(cells.c3, c3);
    QCOMPARE(model.cell(2, 0), QString());
}

void TestLogView::passesKeepRowsTheyDoNotReach() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.log"));
    LogModel model;
    model.setCell(1, 3, QStringLiteral("start-up text"));
    writeBytes(path, kHeader);  // exactly three lines
    model.refreshFrom(path, MonthNames::Short);
    QCOMPARE(model.cell(1, 3), QStringLiteral("start-up text"));
    QCOMPARE(model.cell(0, 0), QStringLiteral("类别"));
}

void TestLogView::aBlankLineEndsThePass() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.log"));
    LogModel model;
    for (int r = 1; r <= 5; ++r) model.setCell(r, 3, QStringLiteral("old %1").arg(r));
    model.setCell(3, 1, QStringLiteral("old date"));
    writeBytes(path, kHeader + entries(2) + "\r\n" + entries(2, 10));
    model.refreshFrom(path, MonthNames::Short);
    QCOMPARE(model.cell(2, 3), QStringLiteral(" entry 2"));
    // Row 3 gets its category only; later lines are not shown.
    QCOMPARE(model.cell(3, 0), QStringLiteral("提示"));
    QCOMPARE(model.cell(3, 1), QStringLiteral("old date"));
    QCOMPARE(model.cell(3, 3), QStringLiteral("old 3"));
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
    QCOMPARE(model.rowCount(), 9999);
}

void TestLogView::aShorterNewLogLeavesOlderRows() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.log"));
    LogModel model;
    writeBytes(path, kHeader + entries(5));
    model.refreshFrom(path, MonthNames::Short);
    writeBytes(path, kHeader + "Fri Dec 11 08:00:00 2020 new\r\n");
    model.refreshFrom(path, MonthNames::Short);
    QCOMPARE(model.cell(1, 3), QStringLiteral(" new"));
    QCOMPARE(model.cell(1, 1), QStringLiteral("2020年12月11日"));
    QCOMPARE(model.cell(5, 3), QStringLiteral(" entry 5"));
    model.reset();
    QCOMPARE(model.cell(5, 3), QString());
    QCOMPARE(model.cell(0, 3), QStringLiteral("日志内容"));
}

void TestLogView::badFilesChangeNothingAndNeverHang_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("rowsWritten");
    QTest::newRow("missing") << QByteArray() << -1;
    QTest::newRow("empty") << QByteArray("") << 0;
    QTest::newRow("two lines") << QByteArray("a\r\nb\r\n") << 0;
    QTest::newRow("10 MB line without a newline")
        << (kHeader + "Thu Dec 10 12:34:56 2020 " + QByteArray(10 << 20, 'x')) << 1;
    QByteArray binary(4096, '\0');
    for (int i = 0; i < binary.size(); ++i) binary[i] = char(i * 37);
    QTest::newRow("binary") << (kHeader + binary) << -2;
    QTest::newRow("invalid gbk") << (kHeader + "Thu Dec 10 12:34:56 2020 \x81\xff\xfe\x80\r\n")
                                 << 1;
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
    if (rowsWritten != -1) writeBytes(path, bytes);
    LogModel model;
    for (int r = 1; r <= 4; ++r) model.setCell(r, 2, QStringLiteral("kept"));
    model.refreshFrom(path, MonthNames::Short);
    if (rowsWritten >= 0) {
        for (int r = 1; r <= rowsWritten; ++r)
            QCOMPARE(model.cell(r, 1), QStringLiteral("2020年12月10日"));
        QCOMPARE(model.cell(rowsWritten + 1, 2), QStringLiteral("kept"));
    }
    QCOMPARE(model.cell(4, 2), rowsWritten >= 4 ? model.cell(4, 2) : QStringLiteral("kept"));
    // A folder in place of the log is no file either.
    QDir().mkpath(dir.filePath(QStringLiteral("folder.log")));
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
    QCOMPARE(changed.last().at(0).toModelIndex().row(), 500);
    QCOMPARE(changed.last().at(1).toModelIndex().row(), 500);
}

void TestLogView::timerTicksRefreshAndLatestLogResets() {
    testing::Rig rig(editions::kEditionA);
    rig.processes.count = 1;  // the engine runs: the timer starts at 5000 ms
    writeBytes(rig.path(QStringLiteral("/log/config.log")), kHeader + entries(3));
    MainWindow window(rig.context);
    window.startUp();
    QCOMPARE(window.logInterval(), 5000);
    window.refreshLog();  // what the timer's tick runs
    QCOMPARE(window.logModel()->cell(3, 3), QStringLiteral(" entry 3"));
    auto* tree = window.findChild<QTreeWidget*>(QStringLiteral("TreeView1"));
    window.onNodeClick(tree->findItems(QStringLiteral("最新日志"), Qt::MatchRecursive).first());
    QCOMPARE(window.logModel()->cell(1, 3), QString());
    window.refreshLog();
    QCOMPARE(window.logModel()->cell(1, 3), QStringLiteral(" entry 1"));
    // The timer really fires the refresh.
    window.resetLogGrid();
    window.setLogInterval(20);
    QTRY_COMPARE(window.logModel()->cell(1, 3), QStringLiteral(" entry 1"));
}

QTEST_MAIN(TestLogView)
#include "tst_log_view.moc"
