/*
 * Checks keyboard and screen-reader access to the console. Every named control in the main window,
 * in each registered dialog and in the import dialog must have a non-blank accessible name. Return
 * and Enter on a tree node must act like a click, and Tab must move through the password dialog in
 * layout order. Each test builds a testing::Rig for an edition and a MainWindow over its context,
 * and calls startUp before probing widgets.
 */
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeWidget>

#include "app/console.h"
#include "shell/log_model.h"
#include "shell/main_window.h"
#include "support/recorders.h"
#include "support/widgets.h"

using namespace shell;

namespace {

// Reads the Name text through Qt's accessibility interface; a widget without an interface yields
// an empty string and so counts as unnamed.
QString accessibleName(QWidget* widget) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Name) : QString();
}

}  // namespace

class TestAccessibility final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyControlHasAName_data();
    void everyControlHasAName();
    void enterOnATreeNodeActsLikeAClick();
    void tabOrderFollowsTheLayout();
};

void TestAccessibility::everyControlHasAName_data() {
    QTest::addColumn<const editions::EditionProfile*>("profile");
    // One row per edition, titled with its one-character edition code.
    for (const auto* profile : editions::kAllEditions)
        QTest::newRow(QByteArray(1, profile->edition).constData()) << profile;
}

void TestAccessibility::everyControlHasAName() {
    QFETCH(const editions::EditionProfile*, profile);
    testing::Rig rig(*profile);
    MainWindow window(rig.context);
    app::registerDialogs(window, rig.context);
    window.startUp();
    QList<QWidget*> windows{&window};
    // The last dialog depends on the edition: profiles whose advanced entry is Maintenance get
    // form_weihu, the others form_xunzi.
    for (const char* name :
         {"form_cansu", "form_zhanghao", "form_gaimima", "form_kaiji", "form_hard", "form_about",
          "form_otp",
          profile->advanced_entry == editions::AdvancedEntry::Maintenance ? "form_weihu"
                                                                          : "form_xunzi"}) {
        window.openDialog(*editions::windowNamed(QString::fromLatin1(name)));
        QWidget* dialog = window.openedDialog(QString::fromLatin1(name));
        QVERIFY2(dialog, name);
        // Each entry of the registry makes the dialog of its own name.
        QCOMPARE(dialog->objectName(), QString::fromLatin1(name));
        windows << dialog;
    }
    // The import, with the account prompt of a profile that needs one.
    const QString profilePath = rig.dir.filePath(QStringLiteral("vpn.ovpn"));
    // The auth-user-pass line makes the imported profile need an account, so the import dialog
    // also holds form_import_account, whose controls are checked with the rest.
    testing::writeBytes(profilePath, "client\nremote vpn.example.net\nauth-user-pass\n");
    window.importProfile(profilePath);
    QWidget* import = window.openedDialog(QStringLiteral("form_import"));
    QVERIFY(import && import->findChild<QWidget*>(QStringLiteral("form_import_account")));
    windows << import;
    for (QWidget* top : windows) {
        QList<QWidget*> controls;
        for (auto* w : top->findChildren<QAbstractButton*>()) controls << w;
        // A line edit whose parent is a combo box is the combo's own editor; it is skipped because
        // the combo itself is checked.
        for (auto* w : top->findChildren<QLineEdit*>())
            if (!qobject_cast<QComboBox*>(w->parentWidget())) controls << w;
        for (auto* w : top->findChildren<QComboBox*>()) controls << w;
        for (auto* w : top->findChildren<QPlainTextEdit*>()) controls << w;
        for (QWidget* control : controls) {
            // Widgets without an object name, or named with a qt_ prefix, are skipped; a name made
            // only of blanks fails.
            if (control->objectName().isEmpty() || control->objectName().startsWith(u"qt_"))
                continue;
            QVERIFY2(!accessibleName(control).trimmed().isEmpty(),
                     qPrintable(top->objectName() + u'/' + control->objectName()));
        }
    }
    // The log grid is none of the control types collected above, so its name is checked on its
    // own.
    QCOMPARE(accessibleName(window.findChild<QWidget*>(QStringLiteral("loggrid"))),
             QStringLiteral("日志"));
}

void TestAccessibility::enterOnATreeNodeActsLikeAClick() {
    testing::Rig rig(editions::kEditionA);
    MainWindow window(rig.context);
    window.startUp();
    window.show();
    auto* tree = window.findChild<QTreeWidget*>(QStringLiteral("TreeView1"));
    tree->setCurrentItem(tree->findItems(QStringLiteral("最新日志"), Qt::MatchRecursive).first());
    tree->setFocus();
    // Return here and Enter below cover both the main and the keypad key.
    QTest::keyClick(tree, Qt::Key_Return);
    // Activating the latest-log node resets the grid, so the cell in row 1 is empty.
    QCOMPARE(window.logModel()->cell(1, 0), QString());  // the grid was reset
    tree->setCurrentItem(tree->findItems(QStringLiteral("查询状态"), Qt::MatchRecursive).first());
    QTest::keyClick(tree, Qt::Key_Enter);
    QCOMPARE(rig.messages.shown.back().text, QStringLiteral("VPN服务处于停止状态！"));
}

void TestAccessibility::tabOrderFollowsTheLayout() {
    testing::Rig rig(editions::kEditionA);
    MainWindow window(rig.context);
    app::registerDialogs(window, rig.context);
    window.startUp();
    window.openDialog(editions::Window::PasswordChange);
    QWidget* dialog = window.openedDialog(QStringLiteral("form_gaimima"));
    QStringList chain;
    QWidget* w = dialog->findChild<QWidget*>(QStringLiteral("txt_old"));
    // Five steps along the focus chain from txt_old; the do-while always moves at least once, then
    // passes over widgets whose focus policy is NoFocus.
    for (int i = 0; i < 5; ++i) {
        chain << w->objectName();
        do w = w->nextInFocusChain();
        while (w->focusPolicy() == Qt::NoFocus);
    }
    QCOMPARE(chain, (QStringList{QStringLiteral("txt_old"), QStringLiteral("txt_new"),
                                 QStringLiteral("txt_renew"), QStringLiteral("cmd_ok"),
                                 QStringLiteral("cmd_exit")}));
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
