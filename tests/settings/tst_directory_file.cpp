/*
 * Tests settings::DirectorySettings directly: load() parses a file, nodeText() and setNodeText()
 * read and change an element by path, and save() writes the document back. Each test writes bytes
 * into a Scratch temporary directory, loads, edits and saves. It then compares the raw bytes and a
 * fresh reread. Two write paths are held apart. When only the address changed, the saved bytes
 * must equal the input with that content alone replaced. When any other element changed, the
 * document is written whole but keeps its encoding, line breaks and references. Refused loads and
 * saves must leave the file byte for byte.
 */
#include <QElapsedTimer>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include "settings/directory_settings.h"
#include "support/recorders.h"

using settings::DirectorySettings;
using testing::fileBytes;
using testing::writeBytes;

namespace {

// All address tests use the path constant the class itself exposes, so they follow any change to
// it.
constexpr QStringView kUrl = DirectorySettings::kAddressPath;

// A file with the formatting a hand-edited or machine-written settings file
// has: CR LF, single-quoted declaration, comments, CDATA, references,
// blanks-only texts, odd spacing in tags, an empty element, nothing after the
// last tag. "%1" is the address.
const char* const kFormatted =
    "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\r\n"
    "<!-- written by the directory tool -->\r\n"
    "<newdataset  version = '2' >\r\n"
    "\t<server id=\"7\"   kind='main'>keep &amp; &#x41; me</server>\r\n"
    "  <o>&#160;</o><p> </p><q>&#x3000;</q>\r\n"
    "  <url>%1</url>\r\n"
    "  <raw><![CDATA[<not markup>]]></raw>\r\n"
    "  <empty></empty><none/>\r\n"
    "  <url>second</url>\r\n"
    "</newdataset>\r\n"
    "<!-- end -->";

// The bytes of the file holding `address` as its content, in UTF-8.
QByteArray formatted(const QByteArray& address) {
    // QByteArray::replace substitutes every "%1". kFormatted holds one, inside the first url, so
    // the second url keeps "second".
    QByteArray bytes(kFormatted);
    return bytes.replace("%1", address);
}

// The member dir is declared before path, so it is constructed first and path is built from an
// existing temporary directory. The QTemporaryDir removes the directory when the Scratch is
// destroyed.
struct Scratch {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("config.xml"));
};

}  // namespace

class TestDirectoryFile final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void addressReplacedAndNothingElse_data();
    void addressReplacedAndNothingElse();
    void blankTextsSurviveAWholeRewrite_data();
    void blankTextsSurviveAWholeRewrite();
    void encodingOfTheFileIsKept_data();
    void encodingOfTheFileIsKept();
    void textTheFileCannotHoldIsRefused_data();
    void textTheFileCannotHoldIsRefused();
    void deepNestingFailsFast_data();
    void deepNestingFailsFast();
    void nestingWithinTheLimitSaves();
    void nothingOutsideTheFileIsRead();
    void filesWithoutTheElement_data();
    void filesWithoutTheElement();
};

// Only the first url's content changes; every other byte of the file stays.
void TestDirectoryFile::addressReplacedAndNothingElse_data() {
    QTest::addColumn<QByteArray>("before");  // the loaded file
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("after");  // the saved file
    const QByteArray old = formatted("192.0.2.10");
    QTest::newRow("plain") << old << QStringLiteral("192.0.2.20") << formatted("192.0.2.20");
    QTest::newRow("ascii blanks") << old << QStringLiteral("   ") << formatted("   ");
    // Non-ASCII blanks are written as raw UTF-8 bytes, not as character references, because the
    // file is UTF-8.
    QTest::newRow("no-break spaces")
        << old << QStringLiteral("\u00A0\u00A0") << formatted("\xC2\xA0\xC2\xA0");
    QTest::newRow("ideographic space")
        << old << QStringLiteral("\u3000") << formatted("\xE3\x80\x80");
    QTest::newRow("tab and line feed") << old << QStringLiteral("\t\n") << formatted("\t\n");
    // A carriage return is written as &#13;, since XML line-end handling would otherwise turn the
    // CR LF into a single LF on reading. The reread must give the CR back.
    QTest::newRow("carriage return") << old << QStringLiteral("a\r\nb") << formatted("a&#13;\nb");
    // Only <, > and & are escaped, and quotes stay literal in element content. Escaping > also
    // keeps "]]>" from appearing in the text.
    QTest::newRow("markup characters")
        << old << QStringLiteral("a<b>&c]]>\"'") << formatted("a&lt;b&gt;&amp;c]]&gt;\"'");
    QTest::newRow("empty") << old << QString() << formatted("");
    // Here the loaded url holds an element, a comment and text; all of it is replaced by the new
    // plain text.
    QTest::newRow("content with elements")
        << formatted("x<b>y</b><!-- c -->z") << QStringLiteral("new") << formatted("new");
    // The end tag's inner whitespace, CR LF included, is kept as it was.
    QTest::newRow("end tag with blanks")
        << QByteArray("<newdataset><url>a</url \r\n></newdataset>") << QStringLiteral("b")
        << QByteArray("<newdataset><url>b</url \r\n></newdataset>");
    // An empty-element tag is expanded into a start tag and an end tag, keeping its attribute,
    // only when there is text to put in. With empty text the next row expects <url/> unchanged.
    QTest::newRow("empty-element tag")
        << QByteArray("<newdataset>\n <url a='1'/>\n</newdataset>\n") << QStringLiteral("x")
        << QByteArray("<newdataset>\n <url a='1'>x</url>\n</newdataset>\n");
    QTest::newRow("empty-element tag stays empty")
        << QByteArray("<newdataset><url/></newdataset>") << QString()
        << QByteArray("<newdataset><url/></newdataset>");
    // The prefixed d:url does not count as the address; the first unprefixed url is the one
    // replaced.
    QTest::newRow("prefixed names")
        << QByteArray("<newdataset xmlns:d='urn:d'><d:url>x</d:url><url>y</url></newdataset>")
        << QStringLiteral("z")
        << QByteArray("<newdataset xmlns:d='urn:d'><d:url>x</d:url><url>z</url></newdataset>");
    // An entity reference inside the address goes away with the old content. The DOCTYPE and the
    // same reference elsewhere are written back as they stood.
    QTest::newRow("internal entity in the address")
        << QByteArray(
               "<!DOCTYPE newdataset [<!ENTITY h \"host\">]>\n"
               "<newdataset><url>&h;.example</url><n>&h;</n></newdataset>")
        << QStringLiteral("other")
        << QByteArray(
               "<!DOCTYPE newdataset [<!ENTITY h \"host\">]>\n"
               "<newdataset><url>other</url><n>&h;</n></newdataset>");
}

// nodeText must reflect the change before any save, and the reread must return the identical
// QString. This proves the escaping on write and the decoding on read round-trip.
void TestDirectoryFile::addressReplacedAndNothingElse() {
    QFETCH(QByteArray, before);
    QFETCH(QString, address);
    QFETCH(QByteArray, after);
    Scratch s;
    writeBytes(s.path, before);
    DirectorySettings file;
    QVERIFY(file.load(s.path));
    QVERIFY(file.setNodeText(kUrl, address));
    QCOMPARE(file.nodeText(kUrl), std::optional<QString>(address));
    QVERIFY(file.save(s.path));
    QCOMPARE(fileBytes(s.path), after);
    DirectorySettings reread;
    QVERIFY(reread.load(s.path));
    QCOMPARE(reread.nodeText(kUrl), std::optional<QString>(address));
}

// When more than the address changed, the document is written out whole:
// blanks-only texts, references and formatting inside the root survive.
void TestDirectoryFile::blankTextsSurviveAWholeRewrite_data() {
    // Each row names an element of formatted("   ") and the text it loads with. References, CDATA
    // and blanks-only content come back decoded, and must reread the same after a whole rewrite.
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("text");
    QTest::newRow("reference to U+00A0")
        << QStringLiteral("/newdataset/o") << QStringLiteral("\u00A0");
    QTest::newRow("ascii blank") << QStringLiteral("/newdataset/p") << QStringLiteral(" ");
    QTest::newRow("reference to U+3000")
        << QStringLiteral("/newdataset/q") << QStringLiteral("\u3000");
    QTest::newRow("CDATA") << QStringLiteral("/newdataset/raw") << QStringLiteral("<not markup>");
    // &amp; decodes to & and &#x41; to A.
    QTest::newRow("references") << QStringLiteral("/newdataset/server")
                                << QStringLiteral("keep & A me");
    QTest::newRow("address") << QString(kUrl.toString()) << QStringLiteral("   ");
}

// Changing server, which is not the address, forces the whole rewrite whose effect on every other
// row's element is then checked.
void TestDirectoryFile::blankTextsSurviveAWholeRewrite() {
    QFETCH(QString, element);
    QFETCH(QString, text);
    Scratch s;
    writeBytes(s.path, formatted("   "));
    DirectorySettings file;
    QVERIFY(file.load(s.path));
    QCOMPARE(file.nodeText(element), std::optional<QString>(text));
    QVERIFY(file.setNodeText(u"/newdataset/server", QStringLiteral("changed")));
    QVERIFY(file.save(s.path));
    DirectorySettings reread;
    QVERIFY(reread.load(s.path));
    // The server row is not reread, because its text was just replaced.
    if (element != u"/newdataset/server")
        QCOMPARE(reread.nodeText(element), std::optional<QString>(text));
    const QByteArray written = fileBytes(s.path);
    // The whole rewrite keeps the CR LF and tab around server and adds no indentation. It does
    // write the attributes with single spaces and double quotes. On failure QVERIFY2 prints the
    // written bytes.
    QVERIFY2(written.contains("\r\n\t<server id=\"7\" kind=\"main\">changed</server>\r\n"),
             written.constData());  // no indenting added
    // CDATA is written back as a CDATA section, not as escaped text.
    QVERIFY(written.contains("<![CDATA[<not markup>]]>"));
}

// The file is written in the encoding it was read in, and only the address's
// bytes change.
void TestDirectoryFile::encodingOfTheFileIsKept_data() {
    // The rows cover GBK, a lower-case GB2312 name, UTF-8 with a mark, UTF-8 with neither mark nor
    // declaration, and UTF-16 in both byte orders. A UTF-16 file read without a mark must gain the
    // little-endian one on save.
    QTest::addColumn<QByteArray>("encoding");   // as QStringEncoder names it
    QTest::addColumn<QByteArray>("mark");       // bytes before the encoded document
    QTest::addColumn<QByteArray>("markAfter");  // the same after a save
    QTest::addColumn<QString>("declared");      // the declaration's encoding, empty for none
    QTest::newRow("GBK") << QByteArray("GBK") << QByteArray() << QByteArray()
                         << QStringLiteral("GBK");
    QTest::newRow("GB2312, lower case")
        << QByteArray("GB2312") << QByteArray() << QByteArray() << QStringLiteral("gb2312");
    QTest::newRow("UTF-8 with BOM") << QByteArray("UTF-8") << QByteArray("\xEF\xBB\xBF")
                                    << QByteArray("\xEF\xBB\xBF") << QStringLiteral("UTF-8");
    QTest::newRow("UTF-8 undeclared")
        << QByteArray("UTF-8") << QByteArray() << QByteArray() << QString();
    QTest::newRow("UTF-16 little-endian") << QByteArray("UTF-16LE") << QByteArray("\xFF\xFE")
                                          << QByteArray("\xFF\xFE") << QStringLiteral("UTF-16");
    QTest::newRow("UTF-16 big-endian") << QByteArray("UTF-16BE") << QByteArray("\xFE\xFF")
                                       << QByteArray("\xFE\xFF") << QStringLiteral("UTF-16");
    QTest::newRow("UTF-16 without mark gains one")
        << QByteArray("UTF-16LE") << QByteArray() << QByteArray("\xFF\xFE")
        << QStringLiteral("UTF-16");
}

void TestDirectoryFile::encodingOfTheFileIsKept() {
    QFETCH(QByteArray, encoding);
    QFETCH(QByteArray, mark);
    QFETCH(QByteArray, markAfter);
    QFETCH(QString, declared);
    // When no name is declared, the document starts at the root. The undeclared UTF-8 row
    // therefore checks the case where nothing in the file names its encoding.
    const QString declaration =
        declared.isEmpty()
            ? QString()
            : QStringLiteral("<?xml version='1.0' encoding='%1'?>\r\n").arg(declared);
    const QString text = declaration + QStringLiteral(
                                           "<newdataset>\r\n  <名称>目录</名称>\r\n  "
                                           "<url>%1</url>\r\n</newdataset>\r\n");
    // The same encoder builds both the input and the expected bytes in the row's encoding, so the
    // comparison can be exact.
    QStringEncoder encoder(encoding.constData());
    QVERIFY(encoder.isValid());
    const QByteArray before = mark + encoder.encode(text.arg(QStringLiteral("旧地址")));
    // The new address mixes Chinese text, an ideographic space and a full-width digit, and every
    // row expects its encoding to hold them.
    const QByteArray after = markAfter + encoder.encode(text.arg(QStringLiteral("新地址　１")));
    Scratch s;
    writeBytes(s.path, before);
    DirectorySettings file;
    QVERIFY(file.load(s.path));
    QCOMPARE(file.nodeText(kUrl), std::optional<QString>(QStringLiteral("旧地址")));
    QCOMPARE(file.nodeText(u"/newdataset/名称"), std::optional<QString>(QStringLiteral("目录")));
    QVERIFY(file.setNodeText(kUrl, QStringLiteral("新地址　１")));
    QVERIFY(file.save(s.path));
    // The address-only save must reproduce the whole file exactly, including the byte-order mark
    // from markAfter.
    QCOMPARE(fileBytes(s.path), after);

    // Written out whole, it keeps its encoding; UTF-16 keeps a byte-order mark.
    QVERIFY(file.setNodeText(u"/newdataset/名称", QStringLiteral("目录二")));
    QVERIFY(file.save(s.path));
    const QByteArray whole = fileBytes(s.path);
    // For UTF-16 only a mark in either byte order is required. For other encodings the changed
    // elements must appear encoded as in the input, and a declaration must appear exactly when the
    // input had one.
    if (encoding.startsWith("UTF-16")) {
        QVERIFY(whole.startsWith("\xFF\xFE") || whole.startsWith("\xFE\xFF"));
    } else {
        const QByteArray content =
            encoder.encode(QStringLiteral("<名称>目录二</名称>\r\n  <url>新地址　１</url>"));
        QVERIFY(whole.contains(content));
        QCOMPARE(whole.contains("<?xml"), !declared.isEmpty());
    }
    DirectorySettings reread;
    QVERIFY(reread.load(s.path));
    QCOMPARE(reread.nodeText(kUrl), std::optional<QString>(QStringLiteral("新地址　１")));
    QCOMPARE(reread.nodeText(u"/newdataset/名称"),
             std::optional<QString>(QStringLiteral("目录二")));
}

// Nothing is written for an address the file cannot hold: no "?" and no
// character reference in place of what was typed.
void TestDirectoryFile::textTheFileCannotHoldIsRefused_data() {
    // Each row pairs a file with an address it cannot hold. The rows cover characters outside the
    // declared encoding, the U+0001 control character, and an unpaired surrogate; XML forbids both
    // of the last two.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("address");
    QTest::newRow("emoji in GBK")
        << QByteArray(
               "<?xml version=\"1.0\" encoding=\"GBK\"?><newdataset><url>a</url></newdataset>")
        << QStringLiteral("host\U0001F600");
    QTest::newRow("GBK-only character in GB2312")
        << QByteArray(
               "<?xml version=\"1.0\" encoding=\"GB2312\"?><newdataset><url>a</url></newdataset>")
        << QStringLiteral("镕");
    QTest::newRow("Chinese in Latin-1")
        << QByteArray(
               "<?xml version=\"1.0\" "
               "encoding=\"ISO-8859-1\"?><newdataset><url>a</url></newdataset>")
        << QStringLiteral("地址");
    QTest::newRow("control character")
        << QByteArray("<newdataset><url>a</url></newdataset>") << QStringLiteral("a\u0001b");
    QTest::newRow("lone surrogate")
        << QByteArray("<newdataset><url>a</url></newdataset>") << QString(QChar(0xD800));
}

void TestDirectoryFile::textTheFileCannotHoldIsRefused() {
    QFETCH(QByteArray, before);
    QFETCH(QString, address);
    Scratch s;
    writeBytes(s.path, before);
    DirectorySettings file;
    QVERIFY(file.load(s.path));
    // setNodeText accepts the text; the refusal comes only at save time.
    QVERIFY(file.setNodeText(kUrl, address));
    // The result converts to bool and carries a detail text, which must explain the refusal while
    // the file stays as loaded.
    const auto written = file.save(s.path);
    QVERIFY(!written);
    QVERIFY(!written.detail().isEmpty());
    QCOMPARE(fileBytes(s.path), before);
}

// The parser's depth limit holds: a deep document is refused at once, with
// the parser's reason, however deep it goes.
void TestDirectoryFile::deepNestingFailsFast_data() {
    // The two depths differ tenfold, so a time that grows with depth would show. The last row puts
    // the nesting inside the address element itself.
    QTest::addColumn<int>("levels");
    QTest::addColumn<bool>("insideTheAddress");
    QTest::newRow("30 000 levels") << 30000 << false;
    QTest::newRow("300 000 levels") << 300000 << false;
    QTest::newRow("300 000 levels inside url") << 300000 << true;
}

void TestDirectoryFile::deepNestingFailsFast() {
    QFETCH(int, levels);
    QFETCH(bool, insideTheAddress);
    // With insideTheAddress the url stays open around the nested elements, so the nesting becomes
    // part of the address content.
    QByteArray bytes = insideTheAddress ? "<newdataset><url>" : "<newdataset><url>a</url>";
    bytes += QByteArray("<a>").repeated(levels) + QByteArray("</a>").repeated(levels);
    bytes += insideTheAddress ? "</url></newdataset>" : "</newdataset>";
    Scratch s;
    writeBytes(s.path, bytes);
    DirectorySettings file;
    QElapsedTimer timer;
    timer.start();
    // Only the load is timed, and qInfo records the time for each row.
    const auto loaded = file.load(s.path);
    const qint64 elapsed = timer.elapsed();
    qInfo("%d levels refused in %lld ms", levels, elapsed);
    QVERIFY(!loaded);
    // The failure detail must mention depth, and QVERIFY2 prints it when it does not.
    QVERIFY2(loaded.detail().contains(QStringLiteral("depth")), qPrintable(loaded.detail()));
    // Bounded, not quadratic: 30 000 levels took seconds with a parser that
    // followed the nesting.
    QVERIFY2(elapsed < 5000, qPrintable(QString::number(elapsed)));
    // After a refused load nothing counts as loaded, so save must fail and leave the file's bytes
    // alone.
    QVERIFY(!file.loaded());
    QVERIFY(!file.save(s.path));
    QCOMPARE(fileBytes(s.path), bytes);
}

// Just inside the limit the document loads, and both ways of writing it work.
void TestDirectoryFile::nestingWithinTheLimitSaves() {
    // The address-only save reproduces the nested bytes exactly. Changing the outer a then forces
    // a whole rewrite, and its new text replaces the nested children, leaving <a>flat</a>.
    const int levels = 250;
    const QByteArray nested =
        QByteArray("<a>").repeated(levels) + QByteArray("</a>").repeated(levels);
    const QByteArray before = "<newdataset><url>a</url>" + nested + "</newdataset>";
    Scratch s;
    writeBytes(s.path, before);
    DirectorySettings file;
    QVERIFY(file.load(s.path));
    QVERIFY(file.setNodeText(kUrl, QStringLiteral("b")));
    QVERIFY(file.save(s.path));
    QCOMPARE(fileBytes(s.path), "<newdataset><url>b</url>" + nested + "</newdataset>");
    QVERIFY(file.setNodeText(u"/newdataset/a", QStringLiteral("flat")));
    QVERIFY(file.save(s.path));
    QVERIFY(fileBytes(s.path).contains("<url>b</url><a>flat</a>"));
}

// External entities and DTDs, by file or by network, are neither read nor
// expanded; their references are written back as they stood.
void TestDirectoryFile::nothingOutsideTheFileIsRead() {
    // Both the secret file and the DTD sit in the scratch directory. The document reaches them
    // through a SYSTEM DOCTYPE, an external general entity, a network entity, and an external
    // parameter entity that is referenced at once.
    Scratch s;
    const QString secret = s.dir.filePath(QStringLiteral("secret.txt"));
    const QString dtd = s.dir.filePath(QStringLiteral("outside.dtd"));
    writeBytes(secret, "TOP-SECRET");
    writeBytes(dtd, "<!ENTITY fromdtd \"TOP-SECRET\">");
    const QByteArray before =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE newdataset SYSTEM \"file://" + dtd.toUtf8() +
        "\" [\n<!ENTITY ext SYSTEM \"file://" + secret.toUtf8() +
        "\">\n<!ENTITY net SYSTEM \"http://192.0.2.1/x\">\n"
        "<!ENTITY % pe SYSTEM \"file://" +
        dtd.toUtf8() + "\">\n%pe;\n]>\n" +
        "<newdataset><url>&ext;&net;</url><a>&ext;</a><b>&fromdtd;</b></newdataset>\n";
    writeBytes(s.path, before);
    DirectorySettings file;
    QVERIFY(file.load(s.path));
    // Neither the address built from &ext;&net; nor b, whose entity is declared only in the
    // external DTD, may contain the file's text.
    QVERIFY(!file.nodeText(kUrl)->contains(QStringLiteral("TOP-SECRET")));
    QVERIFY(!file.nodeText(u"/newdataset/b")->contains(QStringLiteral("TOP-SECRET")));
    QVERIFY(file.setNodeText(kUrl, QStringLiteral("new")));
    QVERIFY(file.save(s.path));
    QByteArray expected = before;
    // The address-only save replaces just the url content; the DOCTYPE and all its declarations
    // stay byte for byte.
    QCOMPARE(fileBytes(s.path), expected.replace("<url>&ext;&net;</url>", "<url>new</url>"));
    // Written out whole, the references stay references.
    QVERIFY(!file.setNodeText(u"/newdataset/newer", QString()));
    QVERIFY(file.setNodeText(u"/newdataset/a", QStringLiteral("x")));
    QVERIFY(file.save(s.path));
    const QByteArray whole = fileBytes(s.path);
    QVERIFY(!whole.contains("TOP-SECRET"));
    // &fromdtd; must stay a reference, because its only declaration lives in the external DTD.
    QVERIFY(whole.contains("<b>&fromdtd;</b>"));
}

void TestDirectoryFile::filesWithoutTheElement_data() {
    // Every row parses but has no element at the exact path. Names are case sensitive, the url
    // must be an unprefixed direct child of the newdataset root, and a url that only an entity
    // would produce does not count.
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("capital root") << QByteArray("<NewDataSet><url>x</url></NewDataSet>");
    QTest::newRow("capital url") << QByteArray("<newdataset><URL>x</URL></newdataset>");
    QTest::newRow("no url") << QByteArray("<newdataset><uri>x</uri></newdataset>");
    QTest::newRow("url deeper") << QByteArray("<newdataset><a><url>x</url></a></newdataset>");
    QTest::newRow("url as root") << QByteArray("<url>x</url>");
    QTest::newRow("prefixed url") << QByteArray(
        "<newdataset xmlns:d='urn:d'><d:url>x</d:url></newdataset>");
    QTest::newRow("url only in an entity") << QByteArray(
        "<!DOCTYPE newdataset [<!ENTITY u \"<url>x</url>\">]><newdataset>&u;</newdataset>");
}

void TestDirectoryFile::filesWithoutTheElement() {
    QFETCH(QByteArray, bytes);
    Scratch s;
    writeBytes(s.path, bytes);
    DirectorySettings file;
    QVERIFY(file.load(s.path));
    QCOMPARE(file.nodeText(kUrl), std::nullopt);
    QVERIFY(!file.setNodeText(kUrl, QStringLiteral("y")));
    // With nothing changed, save succeeds and writes back the input bytes unchanged.
    QVERIFY(file.save(s.path));
    QCOMPARE(fileBytes(s.path), bytes);
}

QTEST_GUILESS_MAIN(TestDirectoryFile)
#include "tst_directory_file.moc"
