// Where the console's dialogs open: centred on the window that owns them and
// wholly on the screen, at the desktop's font resolution and scale (CTest
// runs this again on an X display of 1366 × 768 with QT_FONT_DPI=144 and
// with QT_SCALE_FACTOR=1.5, where the dialogs are large for the screen).
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QScreen>
#include <QTest>

#include "app/console.h"
#include "editions/windows.h"
#include "platform/qt_services.h"
#include "shell/main_window.h"
#include "support/recorders.h"
#include "support/widgets.h"

namespace {

enum class Spot { WholeScreen, LowerRightCorner };

const QByteArray kProfile =
    "client\r\ndev tun\r\nproto udp\r\nremote vpn.example.net 1194\r\n"
    "<ca>\r\n-----BEGIN CERTIFICATE-----\r\nQ0E=\r\n-----END CERTIFICATE-----\r\n</ca>\r\n"
    "auth-user-pass\r\n";

// Where a dialog's frame is wrong: "form_x: ..." or nothing.
QString misplaced(const QWidget* dialog, const QWidget* owner) {
    const QRect area = dialog->screen()->availableGeometry();
    const QRect frame = dialog->frameGeometry();
    const QString name = dialog->objectName();
    auto shown = [](const QRect& r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    if (!area.contains(frame))
        return name +
               QStringLiteral(": frame %1 leaves the screen %2").arg(shown(frame), shown(area));
    const QPoint off = frame.center() - owner->frameGeometry().center();
    // Off centre only along an axis where the screen's edge stopped it.
    const bool xStopped = frame.left() == area.left() || frame.right() == area.right();
    const bool yStopped = frame.top() == area.top() || frame.bottom() == area.bottom();
    if ((std::abs(off.x()) > 1 && !xStopped) || (std::abs(off.y()) > 1 && !yStopped))
        return name + QStringLiteral(": frame %1 not centred on its owner %2")
                          .arg(shown(frame), shown(owner->frameGeometry()));
    return {};
}

// The dialogs on screen, other than the main window.
QList<QDialog*> shownDialogs() {
    QList<QDialog*> dialogs;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) dialogs << d;
    return dialogs;
}

}  // namespace

class TestDialogPlacement final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyDialogOpensCentredOnTheScreen_data();
    void everyDialogOpensCentredOnTheScreen();
    void theHelpWindowFitsTheScreen();
};

void TestDialogPlacement::everyDialogOpensCentredOnTheScreen_data() {
    QTest::addColumn<const editions::EditionProfile*>("profile");
    QTest::addColumn<Spot>("spot");
    for (const editions::EditionProfile* profile : editions::kAllEditions)
        QTest::newRow(QByteArray(1, profile->edition).constData()) << profile << Spot::WholeScreen;
    QTest::newRow("A, window in the lower right corner")
        << &editions::kEditionA << Spot::LowerRightCorner;
}

void TestDialogPlacement::everyDialogOpensCentredOnTheScreen() {
    QFETCH(const editions::EditionProfile*, profile);
    QFETCH(Spot, spot);
    testing::Rig rig(*profile);
    shell::MainWindow window(rig.context);
    app::registerDialogs(window, rig.context);
    window.startUp();
    const QRect area = window.screen()->availableGeometry();
    window.showNormal();
    if (spot == Spot::WholeScreen) {
        window.setGeometry(area);
    } else {
        window.resize(area.size() / 2);
        window.move(area.center());
    }
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QStringList wrong;
    int checked = 0;
    for (const auto& [which, name] : editions::kWindowNames) {
        if (which == editions::Window::ImportProfile) {
            const QString path = rig.path(QStringLiteral("/provider.ovpn"));
            testing::writeBytes(path, kProfile);
            window.importProfile(path);  // with its account prompt over it
        } else {
            window.openDialog(which);
        }
        QWidget* opened = window.openedDialog(which);
        if (!opened) continue;  // not in this edition
        for (QDialog* dialog : shownDialogs()) {
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            const QString fault = misplaced(dialog, dialog->parentWidget()->window());
            if (!fault.isEmpty()) wrong << fault;
            ++checked;
        }
        for (QDialog* dialog : shownDialogs()) dialog->close();
    }
    QVERIFY(checked >= 7);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u'\n')));
}

// F1 where no browser shows the page: the console's own help window, at
// the design's size where the screen has room, smaller where not.
void TestDialogPlacement::theHelpWindowFitsTheScreen() {
    testing::Rig rig(editions::kEditionA);
    QVERIFY(QDir().mkpath(rig.path(QStringLiteral("/help"))));
    testing::writeBytes(rig.path(QStringLiteral("/help/index.html")), "<p>help</p>");
    testing::WithoutBrowser desk(rig);
    shell::MainWindow window(desk.context);
    app::registerDialogs(window, desk.context);
    app::installHelpKey(window);
    window.startUp();
    window.showNormal();
    window.setGeometry(window.screen()->availableGeometry());
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_F1);
    auto* help = window.findChild<QDialog*>(QStringLiteral("help_window"));
    QVERIFY(help && help->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(help));
    const QString fault = misplaced(help, &window);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

QTEST_MAIN(TestDialogPlacement)
#include "tst_dialog_placement.moc"
