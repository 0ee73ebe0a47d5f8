#include <sys/mount.h>
#include <sys/stat.h>

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QHelpEvent>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolTip>

#include "shell/main_window.h"
#include "support/recorders.h"

using shell::MainWindow;

// "断网保护" and "允许访问局域网" under "高级设置": what they show of the
// operators' choice file, and what a click on them writes.
class TestGuardItems final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theItemsFollowStartOnBoot_data();
    void theItemsFollowStartOnBoot();
    void atStartTheItemsShowTheFile_data();
    void atStartTheItemsShowTheFile();
    void clicksWriteTheChoiceFile();
    void aFailedSaveKeepsTheItemAsItWas_data();
    void aFailedSaveKeepsTheItemAsItWas();
};

namespace {

const QString kGuardTip = QStringLiteral(
    "VPN启动后，在连接断开或重新连接时阻止本机所有不经过VPN隧道的网络流量，直到停止VPN。");

// A small tmpfs over a folder, made read-only once it holds what it should;
// nothing when this process may not mount.
class ReadOnlyDisk final {
public:
    explicit ReadOnlyDisk(const QString& folder) : folder_(QFile::encodeName(folder)) {
        mounted_ = ::mount("tmpfs", folder_.constData(), "tmpfs", 0, "size=64k") == 0;
    }
    ~ReadOnlyDisk() {
        if (mounted_) ::umount2(folder_.constData(), MNT_DETACH);
    }
    ReadOnlyDisk(const ReadOnlyDisk&) = delete;
    ReadOnlyDisk& operator=(const ReadOnlyDisk&) = delete;
    bool ok() const { return mounted_; }
    bool freeze() const {
        return ::mount("tmpfs", folder_.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    QByteArray folder_;
    bool mounted_ = false;
};

// The main window of an edition, its install directory prepared by `prepare`
// before the window reads it.
struct Console {
    explicit Console(const editions::EditionProfile& profile = editions::kEditionA,
                     const std::function<void(Console&)>& prepare = {})
        : rig(profile) {
        if (prepare) prepare(*this);
        window = std::make_unique<MainWindow>(rig.context);
        window->startUp();
    }
    QAction* item(const char* name) const {
        return window->findChild<QAction*>(QString::fromLatin1(name));
    }
    QMenu* advanced() const { return window->findChild<QMenu*>(QStringLiteral("gaoji")); }
    QString choiceFile() const { return rig.context.installDir + QStringLiteral("/leakguard.txt"); }
    // Opens "高级设置" with the mouse and clicks the item, as the operator does.
    void click(const char* name) const {
        QMenuBar* bar = window->menuBar();
        QMenu* menu = advanced();
        QTest::mouseClick(bar, Qt::LeftButton, {},
                          bar->actionGeometry(menu->menuAction()).center());
        QTRY_VERIFY(menu->isVisible());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item(name)).center());
        // A disabled item leaves its menu open.
        if (menu->isVisible()) QTest::keyClick(menu, Qt::Key_Escape);
        QTRY_VERIFY(!menu->isVisible());
    }
    testing::Rig rig;
    std::unique_ptr<ReadOnlyDisk> disk;  // under the window, gone before the rig
    std::unique_ptr<MainWindow> window;
};

QStringList objectNames(const QList<QAction*>& actions) {
    QStringList names;
    for (const QAction* action : actions) names << action->objectName();
    return names;
}

}  // namespace

void TestGuardItems::theItemsFollowStartOnBoot_data() {
    QTest::addColumn<const editions::EditionProfile*>("profile");
    for (const auto* profile : editions::kAllEditions)
        QTest::newRow(QByteArray(1, profile->edition).constData()) << profile;
}

// Every edition has both items, right after "开机运行", with their tooltips
// shown by the menu; the menu's other items stay as they were.
void TestGuardItems::theItemsFollowStartOnBoot() {
    QFETCH(const editions::EditionProfile*, profile);
    Console c(*profile);
    QMenu* menu = c.advanced();
    QCOMPARE(
        objectNames(menu->actions()),
        (QStringList{QStringLiteral("beiyong"), QStringLiteral("hardbind"), QStringLiteral("kaiji"),
                     QStringLiteral("leak_guard"), QStringLiteral("leak_guard_lan")}));
    QAction* guard = c.item("leak_guard");
    QAction* lan = c.item("leak_guard_lan");
    QCOMPARE(guard->text(), QStringLiteral("断网保护"));
    QCOMPARE(lan->text(), QStringLiteral("允许访问局域网"));
    QCOMPARE(guard->toolTip(), kGuardTip);
    QVERIFY(lan->toolTip().contains(QStringLiteral("局域网")));
    QVERIFY(lan->toolTip().contains(QStringLiteral("打印机")));
    QVERIFY(guard->isCheckable() && lan->isCheckable());
    QVERIFY(!guard->isChecked() && !lan->isChecked());
    QVERIFY(!lan->isEnabled());
    for (const char* name : {"beiyong", "hardbind", "kaiji"}) QVERIFY(!c.item(name)->isCheckable());
    QVERIFY(menu->toolTipsVisible());
    for (const char* other : {"xitong", "vpncz"})
        QVERIFY(!c.window->findChild<QMenu*>(QString::fromLatin1(other))->toolTipsVisible());

    // Hovering the open menu shows the item's tooltip, and none for the
    // items without one.
    c.window->show();
    menu->popup(c.window->mapToGlobal(QPoint(0, 0)));
    QTRY_VERIFY(menu->isVisible());
    const QPoint at = menu->actionGeometry(guard).center();
    QHelpEvent hover(QEvent::ToolTip, at, menu->mapToGlobal(at));
    QApplication::sendEvent(menu, &hover);
    QTRY_COMPARE(QToolTip::text(), kGuardTip);
    const QPoint kaiji = menu->actionGeometry(c.item("kaiji")).center();
    QHelpEvent plain(QEvent::ToolTip, kaiji, menu->mapToGlobal(kaiji));
    QApplication::sendEvent(menu, &plain);
    QTRY_VERIFY(QToolTip::text().isEmpty() || !QToolTip::isVisible());
    menu->close();
}

void TestGuardItems::atStartTheItemsShowTheFile_data() {
    QTest::addColumn<QString>("kind");  // what stands at the file's place
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("guard");
    QTest::addColumn<bool>("lan");
    QTest::newRow("no file") << QString() << QByteArray() << false << false;
    QTest::newRow("both chosen") << QStringLiteral("file")
                                 << QByteArray("leak_guard=1\r\nleak_guard_lan=1\r\n") << true
                                 << true;
    QTest::newRow("LF and blanks")
        << QStringLiteral("file") << QByteArray("  leak_guard=1 \nleak_guard_lan=0\n") << true
        << false;
    QTest::newRow("junk around the LAN line")
        << QStringLiteral("file")
        << QByteArray("leak_guard=yes\r\n\xff\xfe\x01 rubbish\r\nleak_guard_lan=1\r\n") << false
        << true;
    QTest::newRow("a folder") << QStringLiteral("folder") << QByteArray() << false << false;
    // Nobody writes into it: a read would wait forever.
    QTest::newRow("a FIFO") << QStringLiteral("fifo") << QByteArray() << false << false;
}

void TestGuardItems::atStartTheItemsShowTheFile() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, guard);
    QFETCH(bool, lan);
    Console c(editions::kEditionA, [&](Console& console) {
        const QString path = console.rig.installDir + QStringLiteral("/leakguard.txt");
        if (kind == u"file") testing::writeBytes(path, bytes);
        if (kind == u"folder") QVERIFY(QDir().mkpath(path));
        if (kind == u"fifo") QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    });
    QCOMPARE(c.item("leak_guard")->isChecked(), guard);
    QCOMPARE(c.item("leak_guard_lan")->isChecked(), lan);
    QCOMPARE(c.item("leak_guard_lan")->isEnabled(), guard);
}

// Each click saves both choices at once, in the file of their own; the
// console settings file is not touched.
void TestGuardItems::clicksWriteTheChoiceFile() {
    Console c;
    const QString settings = c.rig.context.settingsPath;
    testing::writeBytes(settings, "secret\r\n0\r\n");
    c.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));

    c.click("leak_guard");
    QCOMPARE(testing::fileBytes(c.choiceFile()),
             QByteArray("leak_guard=1\r\nleak_guard_lan=0\r\n"));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(c.choiceFile()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t{0644});
    QVERIFY(c.item("leak_guard")->isChecked());
    QVERIFY(c.item("leak_guard_lan")->isEnabled());

    c.click("leak_guard_lan");
    QCOMPARE(testing::fileBytes(c.choiceFile()),
             QByteArray("leak_guard=1\r\nleak_guard_lan=1\r\n"));

    // Off again: the LAN item keeps its choice for the next time, closed.
    c.click("leak_guard");
    QCOMPARE(testing::fileBytes(c.choiceFile()),
             QByteArray("leak_guard=0\r\nleak_guard_lan=1\r\n"));
    QVERIFY(!c.item("leak_guard_lan")->isEnabled());
    c.click("leak_guard_lan");
    QCOMPARE(testing::fileBytes(c.choiceFile()),
             QByteArray("leak_guard=0\r\nleak_guard_lan=1\r\n"));
    QVERIFY(c.item("leak_guard_lan")->isChecked());

    QCOMPARE(testing::fileBytes(settings), QByteArray("secret\r\n0\r\n"));
    QVERIFY(c.rig.messages.shown.empty());

    // Another console changed the file: the menu shows it when it opens.
    testing::writeBytes(c.choiceFile(), "leak_guard=1\r\nleak_guard_lan=0\r\n");
    c.click("leak_guard_lan");
    QCOMPARE(testing::fileBytes(c.choiceFile()),
             QByteArray("leak_guard=1\r\nleak_guard_lan=1\r\n"));
    QVERIFY(c.item("leak_guard")->isChecked());
}

void TestGuardItems::aFailedSaveKeepsTheItemAsItWas_data() {
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a folder where the file goes")
        << QStringLiteral("folder") << QStringLiteral("该位置是一个文件夹");
    QTest::newRow("the install folder below a file")
        << QStringLiteral("below a file") << QStringLiteral("文件夹不存在");
    QTest::newRow("a read-only disk")
        << QStringLiteral("read-only") << QStringLiteral("文件系统是只读的");
}

// A save that fails says so and what to do; the items show the choice in
// force again, and what stood there is left as it was.
void TestGuardItems::aFailedSaveKeepsTheItemAsItWas() {
    QFETCH(QString, place);
    QFETCH(QString, reason);
    const QByteArray old = "leak_guard=0\r\nleak_guard_lan=1\r\n";
    Console c(editions::kEditionA, [&](Console& console) {
        testing::Rig& rig = console.rig;
        if (place == u"folder") {
            QVERIFY(QDir().mkpath(console.choiceFile() + QStringLiteral("/kept")));
        } else if (place == u"below a file") {
            testing::writeBytes(rig.dir.filePath(QStringLiteral("plain")), "plain\n");
            rig.context.installDir = rig.dir.filePath(QStringLiteral("plain/install"));
        } else {
            console.disk = std::make_unique<ReadOnlyDisk>(rig.installDir);
            if (!console.disk->ok()) return;
            testing::writeBytes(console.choiceFile(), old);
            QVERIFY(console.disk->freeze());
        }
    });
    if (c.disk && !c.disk->ok()) QSKIP("cannot mount a tmpfs here (needs root)");
    c.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));
    c.click("leak_guard");
    QVERIFY(!c.item("leak_guard")->isChecked());
    QVERIFY(!c.item("leak_guard_lan")->isEnabled());
    QCOMPARE(c.item("leak_guard_lan")->isChecked(), place == u"read-only");
    QCOMPARE(c.rig.messages.shown.size(), size_t(1));
    const QString said = c.rig.messages.shown[0].text;
    QVERIFY2(said.contains(c.choiceFile()) && said.contains(reason), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("断网保护的设置没有改变")) &&
                 said.contains(QStringLiteral("再试一次")),
             qPrintable(said));
    if (place == u"folder")
        QVERIFY(QFileInfo(c.choiceFile() + QStringLiteral("/kept")).isDir());
    else if (place == u"below a file")
        QCOMPARE(testing::fileBytes(c.rig.dir.filePath(QStringLiteral("plain"))),
                 QByteArray("plain\n"));
    else
        QCOMPARE(testing::fileBytes(c.choiceFile()), old);
}

QTEST_MAIN(TestGuardItems)
#include "tst_guard_items.moc"
