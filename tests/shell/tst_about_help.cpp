/*
 * Exercises the about box and the help paths. It covers the about box built for each edition
 * profile, F1 and the toolbar help action opening the page of whichever window is active, the
 * about box's manual button, and the desktop service's own help window when no external viewer is
 * found. The GUI tests build a testing::Rig from an edition profile and read back from its desktop
 * recorder the URLs and help paths the code asked to open.
 */
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include "app/console.h"
#include "platform/qt_services.h"
#include "shell/about_dialog.h"
#include "shell/main_window.h"
#include "support/recorders.h"
#include "support/widgets.h"

using namespace shell;

class TestAboutHelp final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aboutBoxPerEdition_data();
    void aboutBoxPerEdition();
    void f1OpensTheHelpPageOfTheActiveWindow();
    void manualOpensWhatF1OpensInTheAboutBox();
    void helpWindowOfOurOwnWithoutAViewer();
};

void TestAboutHelp::aboutBoxPerEdition_data() {
    QTest::addColumn<const editions::EditionProfile*>("profile");
    QTest::addColumn<QString>("caption");
    QTest::newRow("A") << &editions::kEditionA << QStringLiteral("关于VantrelVPN");
    QTest::newRow("B") << &editions::kEditionB << QStringLiteral("关于QuorvelVPN");
    QTest::newRow("C") << &editions::kEditionC << QStringLiteral("关于QuorvelVPN");
}

void TestAboutHelp::aboutBoxPerEdition() {
    QFETCH(const editions::EditionProfile*, profile);
    QFETCH(QString, caption);
    testing::Rig rig(*profile);
    int manuals = 0;
    // The third argument is the manual button's action; the counter records how often the dialog
    // invokes it.
    AboutDialog d(rig.context, nullptr, [&] { ++manuals; });
    d.show();
    QCOMPARE(d.objectName(), QStringLiteral("form_about"));
    QCOMPARE(d.windowTitle(), caption);
    // The rig's context sets the help file to help/index.html under the install directory.
    QCOMPARE(rig.context.helpFile, rig.installDir + QStringLiteral("/help/index.html"));
    QVERIFY(!d.findChild<QLabel*>(QStringLiteral("Picture1"))->pixmap().isNull());
    QCOMPARE(d.findChild<QLabel*>(QStringLiteral("Label1"))->text(),
             profile->rights_notice.toString());
    QCOMPARE(d.findChild<QLabel*>(QStringLiteral("Label2"))->text(),
             QStringLiteral("支持系统：win2000、XP,VISTA,WIN7/8,win2003/2008/2012，兼容64位系统"));
    auto* link = d.findChild<QLabel*>(QStringLiteral("Label3"));
    auto* manual = d.findChild<QPushButton*>(QStringLiteral("Command1"));
    // Profiles without about_help_and_link keep Label3 hidden and empty and build no Command1
    // button, so manual is null in this branch.
    if (!profile->about_help_and_link) {
        QVERIFY(!link->isVisible());
        QVERIFY(link->text().isEmpty());
        QVERIFY(!manual);
    } else {
        QVERIFY(link->isVisible());
        QCOMPARE(link->text(), QStringLiteral("欢迎访问QuorvelVPN网站"));
        // The link label pairs with a Label3_open button; one click records exactly one URL, the
        // profile's web_address.
        QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("Label3_open")), Qt::LeftButton);
        QCOMPARE(rig.desktop.urlsOpened, std::vector<QString>{profile->web_address.toString()});
        QCOMPARE(manual->text(), QStringLiteral("用户手册"));
        QTest::mouseClick(manual, Qt::LeftButton);
        QCOMPARE(manuals, 1);
    }
    // cmd_ok closes the box for every edition.
    QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("cmd_ok")), Qt::LeftButton);
    QVERIFY(!d.isVisible());
}

void TestAboutHelp::f1OpensTheHelpPageOfTheActiveWindow() {
    testing::Rig rig(editions::kEditionA);
    testing::writeBytes(rig.path(QStringLiteral("/help/index.html")), "<html></html>");
    testing::writeBytes(rig.path(QStringLiteral("/help/gaimima.html")), "<html></html>");
    MainWindow window(rig.context);
    app::registerDialogs(window, rig.context);
    app::installHelpKey(window);
    window.startUp();
    window.show();
    // The page F1 opens depends on the active window, so the main window, and later the dialog, is
    // made active and waited for before the key is sent.
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_F1);
    QCOMPARE(rig.desktop.helpOpened.back(), rig.path(QStringLiteral("/help/index.html")));
    // The gaimima action opens form_gaimima, whose own page is gaimima.html.
    window.findChild<QAction*>(QStringLiteral("gaimima"))->trigger();
    QWidget* dialog = window.openedDialog(QStringLiteral("form_gaimima"));
    QApplication::setActiveWindow(dialog);
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QTest::keyClick(dialog, Qt::Key_F1);
    QCOMPARE(rig.desktop.helpOpened.back(), rig.path(QStringLiteral("/help/gaimima.html")));
    // The toolbar's help button opens the same help as F1.
    window.findChild<QAction*>(QStringLiteral("帮助"))->trigger();
    // Only the count is checked here: the toolbar action adds a third help entry after the two F1
    // presses.
    QCOMPARE(rig.desktop.helpOpened.size(), size_t(3));
}

// "用户手册" in the about box opens the page F1 opens there.
void TestAboutHelp::manualOpensWhatF1OpensInTheAboutBox() {
    // Command1 exists only for profiles with about_help_and_link, as the first test shows, so this
    // test relies on edition B having it.
    testing::Rig rig(editions::kEditionB);
    testing::writeBytes(rig.path(QStringLiteral("/help/index.html")), "<html></html>");
    testing::writeBytes(rig.path(QStringLiteral("/help/about.html")), "<html></html>");
    MainWindow window(rig.context);
    app::registerDialogs(window, rig.context);
    app::installHelpKey(window);
    window.startUp();
    window.show();
    window.findChild<QAction*>(QStringLiteral("gywm"))->trigger();
    QWidget* about = window.openedDialog(QStringLiteral("form_about"));
    QVERIFY(about);
    QApplication::setActiveWindow(about);
    QVERIFY(QTest::qWaitForWindowActive(about));
    QTest::keyClick(about, Qt::Key_F1);
    QTest::mouseClick(about->findChild<QPushButton*>(QStringLiteral("Command1")), Qt::LeftButton);
    QCOMPARE(rig.desktop.helpOpened.size(), size_t(2));
    // F1 inside the about box opens about.html rather than index.html, and the manual button
    // records that same path as the second entry.
    QCOMPARE(rig.desktop.helpOpened[0], rig.path(QStringLiteral("/help/about.html")));
    QCOMPARE(rig.desktop.helpOpened[1], rig.desktop.helpOpened[0]);
}

void TestAboutHelp::helpWindowOfOurOwnWithoutAViewer() {
    QTemporaryDir dir;
    const QString page = dir.filePath(QStringLiteral("index.html"));
    testing::writeBytes(page, "<html><body><h1>\xe5\xb8\xae\xe5\x8a\xa9</h1></body></html>");
    const QByteArray path = qgetenv("PATH");
    // With PATH emptied no external viewer is found, so openHelp falls back to a help_window
    // widget created as a child of owner; PATH is restored right after the call.
    qputenv("PATH", "");  // no desktop viewer to be found
    platform::QtDesktop desktop;
    QWidget owner;
    QVERIFY(desktop.openHelp(&owner, page));
    qputenv("PATH", path);
    auto* window = owner.findChild<QWidget*>(QStringLiteral("help_window"));
    QVERIFY(window && window->isVisible());
    auto* browser = window->findChild<QTextBrowser*>();
    // The window's text browser renders the page, so its plain text contains the heading.
    QVERIFY(browser->toPlainText().contains(QStringLiteral("帮助")));
    // A page that does not exist makes openHelp return false.
    QVERIFY(!desktop.openHelp(&owner, dir.filePath(QStringLiteral("missing.html"))));
}

QTEST_MAIN(TestAboutHelp)
#include "tst_about_help.moc"
