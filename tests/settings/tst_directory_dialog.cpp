/*
 * Tests DirectoryAddressDialog against the config/config.xml of a testing::Rig. The dialog shows
 * the text of the first /newdataset/url element in its txtContent box, and a save writes only that
 * text back. Each test writes the file's bytes, builds the dialog on rig.context and edits the
 * box. It then either clicks cmd_ok or cmd_exit, or calls save() directly. Outcomes are checked
 * three ways: through the messages the rig records, the raw bytes on disk, and a fresh
 * DirectorySettings load of the same path.
 */
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "settings/directory_address_dialog.h"
#include "settings/directory_settings.h"
#include "support/recorders.h"
#include "support/widgets.h"

using settings::DirectoryAddressDialog;
using testing::fileBytes;
using testing::writeBytes;

namespace {

// The sample surrounds the address with a comment, attributes and sibling elements, so a save can
// be checked for touching only the url text. Its address is unique in the bytes, which lets a test
// find and replace it directly.
const QByteArray kSample =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<newdataset>\n"
    "  <!-- address of the directory service -->\n"
    "  <server id=\"7\" kind=\"main\">keep me</server>\n"
    "  <url>192.0.2.10</url>\n"
    "  <port>389</port>\n"
    "</newdataset>\n";

// Every test, and every reread, reaches the settings file through this one rig path.
QString xmlPath(const testing::Rig& rig) { return rig.path(QStringLiteral("/config/config.xml")); }

// Looks the box up by object name, so each test depends on the dialog naming its address box
// txtContent.
QLineEdit* content(QWidget* d) { return d->findChild<QLineEdit*>(QStringLiteral("txtContent")); }

}  // namespace

class TestDirectoryDialog final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void showsAndRewritesOnlyTheAddress();
    void firstOfTwoAddresses();
    void emptyAddressKeepsTheElement();
    void cancelLeavesTheFileByteForByte();
    void filesThatHoldNoAddress_data();
    void filesThatHoldNoAddress();
    void entitiesNeverReachOutsideTheFile();
    void encodingOfTheDeclarationIsKept();
    void failedSaveSaysSoAndKeepsTheOldFile();
    void largeFile();
};

void TestDirectoryDialog::showsAndRewritesOnlyTheAddress() {
    testing::Rig rig(editions::kEditionB);
    writeBytes(xmlPath(rig), kSample);
    // Allocated on the heap with WA_DeleteOnClose so that OK, by closing the dialog, also deletes
    // it. The QPointer then turns null, which QTRY_VERIFY waits for below.
    auto* d = new DirectoryAddressDialog(rig.context, nullptr);
    d->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<DirectoryAddressDialog> alive(d);
    d->show();
    QCOMPARE(d->objectName(), QStringLiteral("form_xunzi"));
    QCOMPARE(d->windowTitle(), QStringLiteral("目录服务寻址"));
    QCOMPARE(content(d)->text(), QStringLiteral("192.0.2.10"));
    content(d)->setText(QStringLiteral("192.0.2.20"));
    QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("cmd_ok")), Qt::LeftButton);
    // Exactly one message, the success notice with its title, must be shown before the dialog goes
    // away.
    QCOMPARE(rig.messages.shown.size(), size_t(1));
    QCOMPARE(rig.messages.shown[0].text, QStringLiteral("设置成功！"));
    QCOMPARE(rig.messages.shown[0].title, QStringLiteral("提示"));
    QTRY_VERIFY(!alive);
    QByteArray expected = kSample;
    expected.replace("192.0.2.10", "192.0.2.20");
    // Everything else, comments and attributes included, survives.
    settings::DirectorySettings reread;
    QVERIFY(reread.load(xmlPath(rig)));
    QCOMPARE(reread.nodeText(u"/newdataset/url"),
             std::optional<QString>(QStringLiteral("192.0.2.20")));
    QCOMPARE(reread.nodeText(u"/newdataset/server"),
             std::optional<QString>(QStringLiteral("keep me")));
    // The raw bytes are checked as well as the parsed reread, because a comment and an attribute's
    // exact spelling cannot be seen through nodeText.
    const QByteArray written = fileBytes(xmlPath(rig));
    QVERIFY(written.contains("<!-- address of the directory service -->"));
    QVERIFY(written.contains("id=\"7\""));
    QVERIFY(written.contains("<port>389</port>"));
}

// With two url siblings, only the first is shown and replaced; the second must keep its exact
// bytes.
void TestDirectoryDialog::firstOfTwoAddresses() {
    testing::Rig rig(editions::kEditionC);
    writeBytes(xmlPath(rig), "<newdataset><url>first</url><url>second</url></newdataset>");
    DirectoryAddressDialog d(rig.context, nullptr);
    QCOMPARE(content(&d)->text(), QStringLiteral("first"));
    content(&d)->setText(QStringLiteral("changed"));
    // Calling save() directly tests the write without going through the button, and its bool
    // result says whether the file was written.
    QVERIFY(d.save());
    settings::DirectorySettings reread;
    QVERIFY(reread.load(xmlPath(rig)));
    QCOMPARE(reread.nodeText(u"/newdataset/url").value(), QStringLiteral("changed"));
    QVERIFY(fileBytes(xmlPath(rig)).contains("<url>second</url>"));
}

// A url holding child markup shows the concatenated text, "x" then "y". Clearing it saves an empty
// but still present element, so the reread gives an empty string rather than nullopt.
void TestDirectoryDialog::emptyAddressKeepsTheElement() {
    testing::Rig rig(editions::kEditionD);
    writeBytes(xmlPath(rig), "<newdataset><url>x<b>y</b></url></newdataset>");
    DirectoryAddressDialog d(rig.context, nullptr);
    QCOMPARE(content(&d)->text(), QStringLiteral("xy"));
    content(&d)->clear();
    QVERIFY(d.save());
    settings::DirectorySettings reread;
    QVERIFY(reread.load(xmlPath(rig)));
    QCOMPARE(reread.nodeText(u"/newdataset/url"), std::optional<QString>(QString()));
}

// Exit must close the dialog without writing, even after the box was edited, and must show no
// message.
void TestDirectoryDialog::cancelLeavesTheFileByteForByte() {
    testing::Rig rig(editions::kEditionB);
    writeBytes(xmlPath(rig), kSample);
    auto* d = new DirectoryAddressDialog(rig.context, nullptr);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->show();
    content(d)->setText(QStringLiteral("other"));
    QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("cmd_exit")), Qt::LeftButton);
    QCOMPARE(fileBytes(xmlPath(rig)), kSample);
    QVERIFY(rig.messages.shown.empty());
}

// The first three rows cannot be loaded and raise the path error. The last three parse but have no
// url exactly at /newdataset/url, since the root name is case sensitive and a url nested deeper
// does not count. Those rows show an empty box with no message at all.
void TestDirectoryDialog::filesThatHoldNoAddress_data() {
    QTest::addColumn<QByteArray>("bytes");  // "-" for a missing file
    QTest::addColumn<bool>("loadFails");
    QTest::newRow("missing") << QByteArray("-") << true;
    QTest::newRow("empty") << QByteArray("") << true;
    QTest::newRow("not well formed") << QByteArray("<newdataset><url>x</newdataset>") << true;
    QTest::newRow("capital root") << QByteArray("<NewDataSet><url>x</url></NewDataSet>") << false;
    QTest::newRow("no url") << QByteArray("<newdataset><uri>x</uri></newdataset>") << false;
    QTest::newRow("url deeper") << QByteArray("<newdataset><a><url>x</url></a></newdataset>")
                                << false;
}

void TestDirectoryDialog::filesThatHoldNoAddress() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, loadFails);
    testing::Rig rig(editions::kEditionD);
    // The "-" marker leaves the file absent instead of writing one.
    if (bytes != "-") writeBytes(xmlPath(rig), bytes);
    DirectoryAddressDialog d(rig.context, nullptr);
    d.show();
    QVERIFY(content(&d)->text().isEmpty());
    if (loadFails) {
        QCOMPARE(rig.messages.shown.size(), size_t(1));
        // The error text must start with the fixed prefix and be strictly longer than it, so
        // something follows the prefix.
        QVERIFY(rig.messages.shown[0].text.startsWith(QStringLiteral("路径错误！找不到文件")));
        QVERIFY(rig.messages.shown[0].text.size() > QStringLiteral("路径错误！找不到文件").size());
        QCOMPARE(rig.messages.shown[0].title, QStringLiteral("halvex"));  // edition D's title
        QCOMPARE(rig.messages.shown[0].icon, platform::MessageIcon::None);
    } else {
        QVERIFY(rig.messages.shown.empty());
    }
    // OK writes nothing, says why, and the dialog stays.
    content(&d)->setText(QStringLiteral("192.0.2.99"));
    QVERIFY(!d.save());
    QVERIFY(rig.messages.shown.back().text.startsWith(QStringLiteral("无法保存")));
    QVERIFY(d.isVisible());
    // A failed save on a missing file must not create it, and an existing file must keep its exact
    // bytes.
    if (bytes == "-")
        QVERIFY(!QFile::exists(xmlPath(rig)));
    else
        QCOMPARE(fileBytes(xmlPath(rig)), bytes);
}

// An external entity points at a file in the rig's directory. Neither the shown address nor a
// saved file may hold that file's contents. Whether save succeeds is left open; only what it
// writes is checked.
void TestDirectoryDialog::entitiesNeverReachOutsideTheFile() {
    testing::Rig rig(editions::kEditionB);
    const QString secret = rig.dir.filePath(QStringLiteral("secret.txt"));
    writeBytes(secret, "TOP-SECRET");
    const QByteArray doc =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE newdataset [\n"
        "<!ENTITY ext SYSTEM \"file://" +
        secret.toUtf8() +
        "\">\n"
        "<!ENTITY inner \"inside\">\n]>\n"
        "<newdataset><url>&ext;</url><note>&inner;</note></newdataset>\n";
    writeBytes(xmlPath(rig), doc);
    DirectoryAddressDialog d(rig.context, nullptr);
    QVERIFY(!content(&d)->text().contains(QStringLiteral("TOP-SECRET")));
    content(&d)->setText(QStringLiteral("new"));
    if (d.save()) QVERIFY(!fileBytes(xmlPath(rig)).contains("TOP-SECRET"));
    // Many nested entities do not explode in memory.
    QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE newdataset [<!ENTITY a \"aaaaaaaaaa\">";
    // Each entity from b to j is ten references to the one before it. With a at 10 characters, b
    // expands to 100, c to 1000, and j to 10^10 characters. The text shown for the url must stay
    // below one million characters.
    for (char c = 'b'; c <= 'j'; ++c)
        laughs += "<!ENTITY " + QByteArray(1, c) + " \"" + QByteArray("&") + char(c - 1) + ";&" +
                  char(c - 1) + ";&" + char(c - 1) + ";&" + char(c - 1) + ";&" + char(c - 1) +
                  ";&" + char(c - 1) + ";&" + char(c - 1) + ";&" + char(c - 1) + ";&" +
                  char(c - 1) + ";&" + char(c - 1) + ";\">";
    laughs += "]><newdataset><url>&j;</url></newdataset>";
    writeBytes(xmlPath(rig), laughs);
    DirectoryAddressDialog bomb(rig.context, nullptr);
    QVERIFY(content(&bomb)->text().size() < 1000000);
}

// The declaration names GBK, so the dialog must decode the stored bytes for display and encode the
// new text in GBK on save. The reread and the byte search check both directions.
void TestDirectoryDialog::encodingOfTheDeclarationIsKept() {
    testing::Rig rig(editions::kEditionB);
    QByteArray gbk = "<?xml version=\"1.0\" encoding=\"GBK\"?><newdataset><url>";
    gbk += QByteArray("\xb5\xd8\xd6\xb7") + "</url></newdataset>";  // 地址
    writeBytes(xmlPath(rig), gbk);
    DirectoryAddressDialog d(rig.context, nullptr);
    QCOMPARE(content(&d)->text(), QStringLiteral("地址"));
    content(&d)->setText(QStringLiteral("新地址"));
    QVERIFY(d.save());
    settings::DirectorySettings reread;
    QVERIFY(reread.load(xmlPath(rig)));
    QCOMPARE(reread.nodeText(u"/newdataset/url").value(), QStringLiteral("新地址"));
    QVERIFY(fileBytes(xmlPath(rig)).contains("\xd0\xc2\xb5\xd8\xd6\xb7"));  // GBK bytes
}

// The file loads first, and then its path becomes a directory, so the write is bound to fail. The
// failure must surface as a save-failure message, leave the directory in place, and keep the
// dialog open for another try.
void TestDirectoryDialog::failedSaveSaysSoAndKeepsTheOldFile() {
    testing::Rig rig(editions::kEditionB);
    const QString path = xmlPath(rig);
    writeBytes(path, kSample);
    DirectoryAddressDialog d(rig.context, nullptr);
    d.show();
    // Loaded; then the file is replaced by a folder before OK.
    QFile::remove(path);
    QDir().mkpath(path);
    content(&d)->setText(QStringLiteral("192.0.2.30"));
    QVERIFY(!d.save());
    QVERIFY(!rig.messages.texts().contains(QStringLiteral("设置成功")));
    QVERIFY(rig.messages.shown.back().text.startsWith(QStringLiteral("无法保存文件")));
    QVERIFY(QFileInfo(path).isDir());
    QVERIFY(d.isVisible());
}

void TestDirectoryDialog::largeFile() {
    testing::Rig rig(editions::kEditionB);
    QByteArray big = "<newdataset><url>192.0.2.10</url>";
    // Records are appended until the document reaches 10,485,760 bytes. After the save the file
    // must still exceed 9,437,184 bytes, which shows the filler was kept.
    const QByteArray filler = "<item a=\"1\">some text of a record</item>\n";
    while (big.size() < 10 * 1024 * 1024) big += filler;
    big += "</newdataset>";
    writeBytes(xmlPath(rig), big);
    DirectoryAddressDialog d(rig.context, nullptr);
    QCOMPARE(content(&d)->text(), QStringLiteral("192.0.2.10"));
    content(&d)->setText(QStringLiteral("192.0.2.11"));
    QVERIFY(d.save());
    QVERIFY(fileBytes(xmlPath(rig)).size() > 9 * 1024 * 1024);
}

QTEST_MAIN(TestDirectoryDialog)
#include "tst_directory_dialog.moc"
