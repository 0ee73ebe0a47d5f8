/*
 * Checks the HTML help that each edition's build output holds, the template filler that produces
 * it, how the generator treats extra, missing and outdated pages, and how F1 falls back to an
 * in-app window. Each data row lists "page:words" entries that must be present or absent. holds()
 * resolves each entry against the build tree named by CONSOLE_BUILD_DIR, and "*" searches every
 * page. The template rows pair input text with whether filling succeeds and the expected output,
 * given one value and two conditions. The generator test works on a private copy of the templates
 * from CONSOLE_SOURCE_DIR, so it can add and delete template files.
 */
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include "app/console.h"
#include "helpgen/help_pages.h"
#include "platform/qt_services.h"
#include "shell/main_window.h"
#include "support/recorders.h"
#include "support/widgets.h"

// The help pages each edition's install tree ships (made by the build), the
// template filler behind them, and F1 where the desktop cannot show them.
class TestHelpPages final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pagesOfEachEdition_data();
    void pagesOfEachEdition();
    void templates_data();
    void templates();
    void strayMissingAndOldPages();
    void f1WithoutABrowserShowsTheConsolesOwnWindow();
};

namespace {

// Builds CONSOLE_BUILD_DIR/editions/<edition letter>/<deliverable>/help; if the variable is unset,
// the path starts at /editions.
QString helpDir(const editions::EditionProfile& profile) {
    return QStringLiteral("%1/editions/%2/%3/help")
        .arg(qEnvironmentVariable("CONSOLE_BUILD_DIR"), QString(QLatin1Char(profile.edition)),
             profile.deliverable.toString());
}

// page is the base name without .html; a file that cannot be opened reads as an empty string, so
// contains() fails for any non-empty words.
QString readPage(const QString& dir, const QString& page) {
    QFile file(dir + u'/' + page + QStringLiteral(".html"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// The menu items every edition has, as its menu bar shows them.
const QStringList kCommonMenuItems{
    QStringLiteral("修改控制台密码"),  QStringLiteral("退出"),
    QStringLiteral("参数设置"),        QStringLiteral("帐号设置"),
    QStringLiteral("导入配置文件..."), QStringLiteral("启动VPN"),
    QStringLiteral("停止VPN"),         QStringLiteral("查询状态"),
    QStringLiteral("硬件绑定"),        QStringLiteral("开机运行"),
    QStringLiteral("断网保护"),        QStringLiteral("允许访问局域网"),
    QStringLiteral("关于我们")};

// Pages every edition has, and words each must hold.
const QStringList kEveryPage{
    QStringLiteral("index:控制台帮助"),
    QStringLiteral("zhuangtai:正在重新连接..."),
    QStringLiteral("zhuangtai:连接无响应：已有45秒未收到服务器的数据"),
    QStringLiteral("zhuangtai:#1eaa32"),  // the green of the light
    QStringLiteral("tongzhi:VPN已连接"),
    QStringLiteral("tongzhi:VPN登录失败"),
    QStringLiteral("otp:应答"),
    QStringLiteral("tuopan:显示主窗口"),
    QStringLiteral("tuopan:启动VPN"),
    QStringLiteral("tuopan:停止VPN"),
    QStringLiteral("tuopan:退出"),
    QStringLiteral("import:导入配置文件..."),
    QStringLiteral("paicuo:<title>连接不上怎么办</title>"),
    QStringLiteral("paicuo:ca.crt"),
    QStringLiteral("paicuo:拒绝启动"),
    QStringLiteral("paicuo:登录失败：帐号或密码错误"),
    QStringLiteral("paicuo:动态口令"),
    QStringLiteral("paicuo:网络"),
    QStringLiteral("index:<a href=\"duanwang.html\">断网保护</a>"),
    QStringLiteral("duanwang:停止VPN"),
    QStringLiteral("duanwang:允许访问局域网"),
    QStringLiteral("duanwang:断网保护：VPN未连接，已阻止其他网络流量"),
};

// A named page holds (or lacks) the words after the colon; "*" is every page.
bool holds(const QString& dir, const QString& entry, QString* page) {
    *page = entry.section(u':', 0, 0);
    // section(u':', 1) takes everything after the first colon, so the words may contain further
    // colons.
    const QString words = entry.section(u':', 1);
    // A missing named page reads as empty, so a present entry on it fails and an absent entry
    // passes.
    if (*page != u"*") return readPage(dir, *page).contains(words);
    // For "*" the pages are searched in entryList order, and page is set to the first file name,
    // with its .html, that holds the words; a failing absent check then names that file.
    for (const QString& name : QDir(dir).entryList({QStringLiteral("*.html")}))
        if (readPage(dir, name.chopped(5)).contains(words)) {
            *page = name;
            return true;
        }
    // No page matched, and page is left as "*".
    return false;
}

}  // namespace

void TestHelpPages::pagesOfEachEdition_data() {
    QTest::addColumn<const editions::EditionProfile*>("profile");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    // Field labels required in editions B and D; the Chinese set below is required in A and C.
    const QStringList englishBoxes{
        QStringLiteral("cansu:Server address"), QStringLiteral("cansu:Port"),
        QStringLiteral("cansu:Proto"),          QStringLiteral("cansu:Cipher"),
        QStringLiteral("cansu:Username"),       QStringLiteral("cansu:Password"),
        QStringLiteral("cansu:“Default”"),      QStringLiteral("zhanghao:Account Information")};
    const QStringList chineseBoxes{
        QStringLiteral("cansu:服务器地址"), QStringLiteral("cansu:通信端口"),
        QStringLiteral("cansu:封装协议"),   QStringLiteral("cansu:加密方式"),
        QStringLiteral("cansu:用户名"),     QStringLiteral("cansu:“默认方式”"),
        QStringLiteral("cansu:(IP/域名)"),  QStringLiteral("zhanghao:VPN接入帐号")};
    // Listed as absent for B, C and D, while edition A requires 生成硬件特征码 and 动态口令 on its cansu
    // page.
    const QStringList noBinding{QStringLiteral("cansu:硬件绑定"), QStringLiteral("cansu:动态口令"),
                                QStringLiteral("*:生成硬件特征码"),
                                QStringLiteral("zhanghao:动态口令")};
    // Present in B, C and D; edition A lists 备用寻址, 目录服务 and 用户手册 as absent from every page.
    const QStringList directory{QStringLiteral("index:备用寻址"),
                                QStringLiteral("xunzi:目录服务寻址"),
                                QStringLiteral("about:用户手册")};
    // Where a refused login sends the operator: the dialog that writes the
    // pwd.txt the engine reads. Edition C's account dialog writes a file of
    // its own, so there it is "参数设置".
    const QStringList accountDialogSetsEngine{
        QStringLiteral("paicuo:请在“<a href=\"zhanghao.html\">帐号设置</a>”中重新输入"),
        QStringLiteral("tongzhi:请在“帐号设置”中改正。"),
        QStringLiteral("tongzhi:请在“<a href=\"zhanghao.html\">帐号设置</a>”中改正"),
        QStringLiteral("zhuangtai:请在“帐号设置”中改正"),
        QStringLiteral("import:用“帐号设置”中保存的帐号"),
        QStringLiteral("zhanghao:就在这里改正帐号")};
    // The counterpart used by edition C. Each edition lists one of the two sets as present and the
    // other as absent, so no page may point the operator to both dialogs.
    const QStringList parametersSetEngine{
        QStringLiteral("paicuo:请在“<a href=\"cansu.html\">参数设置</a>”中重新输入"),
        QStringLiteral("tongzhi:请在“参数设置”中改正。"),
        QStringLiteral("tongzhi:请在“<a href=\"cansu.html\">参数设置</a>”中改正"),
        QStringLiteral("zhuangtai:请在“参数设置”中改正"),
        QStringLiteral("import:用“参数设置”中保存的帐号"),
        QStringLiteral("zhanghao:不是VPN登录用的帐号")};
    // Absent from B, C and D; edition A instead requires 高级维护 and PING测试 on its index.
    const QStringList notMaintenance{QStringLiteral("*:高级维护"), QStringLiteral("*:测试工具"),
                                     QStringLiteral("*:PING测试")};
    // Only C's kaiji page may mention 卸载VPN服务; A, B and D list it as absent.
    QTest::newRow("A") << &editions::kEditionA
                       << chineseBoxes + QStringList{QStringLiteral("index:高级维护"),
                                                     QStringLiteral("weihu:虚拟网卡"),
                                                     QStringLiteral("index:PING测试"),
                                                     QStringLiteral("cansu:生成硬件特征码"),
                                                     QStringLiteral("cansu:动态口令"),
                                                     QStringLiteral("cansu:显示成“*”"),
                                                     QStringLiteral("paicuo:/opt/halvex/ca.crt")} +
                              accountDialogSetsEngine
                       << QStringList{QStringLiteral("*:备用寻址"), QStringLiteral("*:目录服务"),
                                      QStringLiteral("*:用户手册"),
                                      QStringLiteral("*:Server address"),
                                      QStringLiteral("kaiji:卸载VPN服务")};
    QTest::newRow("B") << &editions::kEditionB
                       << englishBoxes + directory + accountDialogSetsEngine +
                              QStringList{QStringLiteral("paicuo:/opt/halvex/ca.crt")}
                       << noBinding + notMaintenance + parametersSetEngine +
                              QStringList{QStringLiteral("cansu:服务器地址"),
                                          QStringLiteral("kaiji:卸载VPN服务")};
    QTest::newRow("C") << &editions::kEditionC
                       << chineseBoxes + directory +
                              QStringList{QStringLiteral("cansu:一直显示密码"),
                                          QStringLiteral("kaiji:卸载VPN服务"),
                                          QStringLiteral("paicuo:/opt/dorrin/ca.crt"),
                                          QStringLiteral("zhanghao:config/pwd.txt")} +
                              parametersSetEngine
                       << noBinding + notMaintenance + accountDialogSetsEngine +
                              QStringList{QStringLiteral("cansu:显示成“*”"),
                                          QStringLiteral("*:Server address")};
    QTest::newRow("D") << &editions::kEditionD
                       << englishBoxes + directory + accountDialogSetsEngine +
                              QStringList{QStringLiteral("paicuo:/opt/dorrin/ca.crt")}
                       << noBinding + notMaintenance + parametersSetEngine +
                              QStringList{QStringLiteral("kaiji:卸载VPN服务")};
}

void TestHelpPages::pagesOfEachEdition() {
    QFETCH(const editions::EditionProfile*, profile);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    const QString dir = helpDir(*profile);
    const QString index = readPage(dir, QStringLiteral("index"));
    // An empty index means the page or the build folder is missing, so the test stops here with
    // the folder in the message.
    QVERIFY2(!index.isEmpty(), qPrintable(dir + QStringLiteral(": no index.html")));
    QVERIFY(index.contains(profile->main_caption.toString()));
    // Each common menu item must appear in the index either as plain text after an opening “ or as
    // the text of a link followed by a closing ”.
    for (const QString& item : kCommonMenuItems)
        QVERIFY2(index.contains(QStringLiteral("“") + item) ||
                     index.contains(QStringLiteral("\">") + item + QStringLiteral("</a>”")),
                 qPrintable(item));
    // page is reused across calls; after a failing absent check it names the page that held the
    // words.
    QString page;
    // kEveryPage applies to every edition, and present adds the entries of this row's edition.
    for (const QString& entry : kEveryPage + present)
        QVERIFY2(holds(dir, entry, &page), qPrintable(entry));
    for (const QString& entry : absent)
        QVERIFY2(!holds(dir, entry, &page), qPrintable(entry + QStringLiteral(" in ") + page));
    // Every page links only to pages the edition has.
    const QRegularExpression link(QStringLiteral("href=\"([a-z]+)\\.html\""));
    for (const QString& name : QDir(dir).entryList({QStringLiteral("*.html")})) {
        for (const auto& match : link.globalMatch(readPage(dir, name.chopped(5))))
            QVERIFY2(QFile::exists(dir + u'/' + match.captured(1) + QStringLiteral(".html")),
                     qPrintable(name + QStringLiteral(" -> ") + match.captured(1)));
    }
    // The number of HTML files must equal the count from helpgen::pagesOf, so the tree holds no
    // leftover page.
    QCOMPARE(QDir(dir).entryList({QStringLiteral("*.html")}).size(),
             helpgen::pagesOf(*profile).size());
}

void TestHelpPages::templates_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("fills");
    QTest::addColumn<QString>("result");
    // Every row is filled with name=N and the conditions yes=true and no=false; failing rows carry
    // an empty result that is never compared.
    QTest::newRow("value") << "a{{name}}b" << true << "aNb";
    QTest::newRow("blanks in the tag") << "{{ name }}" << true << "N";
    QTest::newRow("kept") << "{{#if yes}}Y{{else}}E{{/if}}" << true << "Y";
    QTest::newRow("negated") << "{{#if !yes}}Y{{else}}E{{/if}}" << true << "E";
    // Outer yes keeps a; inner no drops b and keeps its else c; then d follows, giving "acd".
    QTest::newRow("nested") << "{{#if yes}}a{{#if no}}b{{else}}c{{/if}}d{{/if}}" << true << "acd";
    // Tags inside a dropped block are still parsed, but nothing in it is emitted; the else branch
    // gives "y".
    QTest::newRow("inside a dropped block")
        << "{{#if no}}{{#if yes}}x{{/if}}{{name}}{{else}}y{{/if}}" << true << "y";
    QTest::newRow("unknown name") << "{{nobody}}" << false << "";
    // An unknown name fails even inside a dropped block, so every tag is checked whatever the
    // conditions are.
    QTest::newRow("unknown name in a dropped block")
        << "{{#if no}}{{nobody}}{{/if}}" << false << "";
    QTest::newRow("unknown condition") << "{{#if nobody}}x{{/if}}" << false << "";
    QTest::newRow("block left open") << "{{#if yes}}x" << false << "";
    QTest::newRow("end without start") << "x{{/if}}" << false << "";
    QTest::newRow("else without if") << "{{else}}" << false << "";
    QTest::newRow("two elses") << "{{#if yes}}a{{else}}b{{else}}c{{/if}}" << false << "";
    QTest::newRow("tag not closed") << "a{{name" << false << "";
}

void TestHelpPages::templates() {
    QFETCH(QString, text);
    QFETCH(bool, fills);
    QFETCH(QString, result);
    const auto filled =
        helpgen::fillTemplate(text, {{QStringLiteral("name"), QStringLiteral("N")}},
                              {{QStringLiteral("yes"), true}, {QStringLiteral("no"), false}});
    QCOMPARE(filled.ok(), fills);
    // The text is read only when ok(), because a failed fill has none.
    if (fills) QCOMPARE(*filled, result);
}

// A template no page uses and a missing one stop the build; a page an
// edition no longer has leaves its install tree.
void TestHelpPages::strayMissingAndOldPages() {
    // The templates are copied out of the source tree so that files can be added and deleted
    // without touching it.
    const QString sources =
        qEnvironmentVariable("CONSOLE_SOURCE_DIR") + QStringLiteral("/resources/help");
    QTemporaryDir dir;
    const QString templates = dir.filePath(QStringLiteral("templates"));
    const QString out = dir.filePath(QStringLiteral("out"));
    QDir().mkpath(templates);
    for (const QString& name : QDir(sources).entryList({QStringLiteral("*.html.in")}))
        QVERIFY(QFile::copy(sources + u'/' + name, templates + u'/' + name));
    // A stale xunzi.html, a page edition A lacks, must be removed by writeHelp, while weihu.html,
    // a page A has, must be written.
    testing::writeBytes(out + QStringLiteral("/xunzi.html"), "<html>old</html>");
    QVERIFY(helpgen::writeHelp(editions::kEditionA, templates, out));
    QVERIFY(!QFile::exists(out + QStringLiteral("/xunzi.html")));
    QVERIFY(QFile::exists(out + QStringLiteral("/weihu.html")));

    // An unused template makes writeHelp fail and name the file in detail(); it is deleted again
    // so that only the missing otp template causes the last failure.
    testing::writeBytes(templates + QStringLiteral("/extra.html.in"), "Extra\n<p>x</p>\n");
    const auto stray = helpgen::writeHelp(editions::kEditionA, templates, out);
    QVERIFY(!stray);
    QVERIFY(stray.detail().contains(QStringLiteral("extra.html.in")));
    QFile::remove(templates + QStringLiteral("/extra.html.in"));

    QFile::remove(templates + QStringLiteral("/otp.html.in"));
    QVERIFY(!helpgen::writeHelp(editions::kEditionA, templates, out));
}

// F1 where the desktop's opener fails (no browser): the page in the
// console's own window, which says where the file is; F1 in a dialog shows
// that dialog's page in the same window.
void TestHelpPages::f1WithoutABrowserShowsTheConsolesOwnWindow() {
    testing::Rig rig(editions::kEditionA);
    const QString generated = helpDir(editions::kEditionA);
    QVERIFY(QDir().mkpath(rig.path(QStringLiteral("/help"))));
    // Only the index and gaimima pages are copied into the rig's help folder; these are the two
    // pages that F1 opens in this test.
    for (const QString& page : {QStringLiteral("index"), QStringLiteral("gaimima")})
        QVERIFY(QFile::copy(generated + u'/' + page + QStringLiteral(".html"),
                            rig.path(QStringLiteral("/help/") + page + QStringLiteral(".html"))));
    // desk.asked records the paths handed to the desktop opener; it must end up holding only the
    // index path, so the opener was tried once before the fallback.
    testing::WithoutBrowser desk(rig);
    shell::MainWindow window(desk.context);
    app::registerDialogs(window, desk.context);
    app::installHelpKey(window);
    window.startUp();
    window.show();
    QApplication::setActiveWindow(&window);
    // The window is made active before F1 is pressed, and the dialog below is made active the same
    // way.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_F1);

    QCOMPARE(desk.asked, std::vector<QString>{rig.path(QStringLiteral("/help/index.html"))});
    // No message box may appear: the fallback is the help window, not an error.
    QVERIFY(rig.messages.shown.empty());
    auto* help = window.findChild<QWidget*>(QStringLiteral("help_window"));
    QVERIFY(help && help->isVisible());
    auto* browser = help->findChild<QTextBrowser*>();
    // The help window must show the index page, including edition A's 高级维护 entry.
    QVERIFY(browser->toPlainText().contains(QStringLiteral("VantrelVPN控制台帮助")));
    QVERIFY(browser->toPlainText().contains(QStringLiteral("高级维护")));
    QVERIFY(help->findChild<QLabel*>(QStringLiteral("help_note"))
                ->text()
                .contains(rig.path(QStringLiteral("/help/index.html"))));

    window.findChild<QAction*>(QStringLiteral("gaimima"))->trigger();
    QWidget* dialog = window.openedDialog(QStringLiteral("form_gaimima"));
    QApplication::setActiveWindow(dialog);
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QTest::keyClick(dialog, Qt::Key_F1);
    // F1 in the dialog reuses the single help window: there is still one help_window, and the
    // browser found earlier now shows the gaimima page with 原密码.
    QCOMPARE(window.findChildren<QDialog*>(QStringLiteral("help_window")).size(), 1);
    QVERIFY(browser->toPlainText().contains(QStringLiteral("原密码")));
}

QTEST_MAIN(TestHelpPages)
#include "tst_help_pages.moc"
