/*
 * Checks spliceContent, which swaps the content of one element in raw document bytes. An
 * ElementSplice gives the start offset (the '>' ending the start tag, or the '/' of a self-closed
 * tag), the end offset just past the end tag's '>', the tag characters as encoded bytes, and the
 * new content. A table of UTF-8 rows covers splices and refusals, one test repeats a splice in
 * two-byte units, and one refuses tag characters of unequal or zero length.
 */
#include <QTest>

#include "settings/xml_splice.h"

using settings::ElementSplice;
using settings::spliceContent;

namespace {

// The splice of an element <url> in UTF-8 bytes.
ElementSplice utf8Splice(const QByteArray& content, qsizetype start, qsizetype end) {
    // selfClosedTail takes the place of the '/>' of a self-closed <url/> when content is added:
    // with content "n" it is ">n</url>", so <url/> becomes <url>n</url>.
    return {.start = start,
            .end = end,
            .lt = "<",
            .gt = ">",
            .slash = "/",
            .content = content,
            .selfClosedTail = ">" + content + "</url>"};
}

// Follows each character with a zero byte and stops at the terminating NUL, so "ab" becomes the
// four bytes a, 0, b, 0.
QByteArray utf16le(const char* text) {
    QByteArray out;
    for (const char* c = text; *c; ++c) out += QByteArray(1, *c) + '\0';
    return out;
}

}  // namespace

class TestXmlSplice final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void splicesUtf8_data();
    void splicesUtf8();
    void splicesTwoByteUnits();
    void refusesUnequalUnits();
};

void TestXmlSplice::splicesUtf8_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QByteArray>("result");  // empty: refused
    // In doc the '>' of <url> is at index 7 and the '>' of </url> at index 16, so rows on doc pass
    // start 7 and end 17; the tags stay and only "old" changes.
    const QByteArray doc = "<d><url>old</url><x/></d>";
    QTest::newRow("content") << doc << QByteArray("new") << 7 << 17
                             << QByteArray("<d><url>new</url><x/></d>");
    QTest::newRow("emptied") << doc << QByteArray() << 7 << 17
                             << QByteArray("<d><url></url><x/></d>");
    // The quoted attribute holds a '>' at index 12; start 14 is the '>' that really closes the
    // tag, and end 26 lies past the blanks of </url  >, which the result keeps.
    QTest::newRow("attributes and blanks in the end tag")
        << QByteArray("<d><url a=\"1>\">old</url  ></d>") << QByteArray("n") << 14 << 26
        << QByteArray("<d><url a=\"1>\">n</url  ></d>");
    QTest::newRow("markup inside the old content")
        << QByteArray("<d><url>a<b/>c</url></d>") << QByteArray("n") << 7 << 20
        << QByteArray("<d><url>n</url></d>");
    // For <url/> start 7 is its '/' and end 9 is past its '>', so those two bytes give way to
    // selfClosedTail; with empty content, as in the next row, the self-closed form is kept.
    QTest::newRow("empty element filled") << QByteArray("<d><url/></d>") << QByteArray("n") << 7
                                          << 9 << QByteArray("<d><url>n</url></d>");
    QTest::newRow("empty element stays empty")
        << QByteArray("<d><url/></d>") << QByteArray() << 7 << 9 << QByteArray("<d><url/></d>");
    QTest::newRow("start not at a '>'") << doc << QByteArray("n") << 5 << 17 << QByteArray();
    QTest::newRow("no start") << doc << QByteArray("n") << -1 << 17 << QByteArray();
    QTest::newRow("end past the bytes") << doc << QByteArray("n") << 7 << 99 << QByteArray();
    QTest::newRow("end too close to start") << doc << QByteArray("n") << 7 << 8 << QByteArray();
    QTest::newRow("no end tag") << QByteArray("<d><url>old") << QByteArray("n") << 7 << 11
                                << QByteArray();
    // Index 13 is the '>' of <x>, a start tag, so end 14 does not follow an end tag and the splice
    // is refused.
    QTest::newRow("'<' of a start tag at the end")
        << QByteArray("<d><url>old<x></d>") << QByteArray("n") << 7 << 14 << QByteArray();
}

void TestXmlSplice::splicesUtf8() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, content);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QByteArray, result);
    const auto spliced = spliceContent(bytes, utf8Splice(content, start, end));
    // An empty expected result marks a row that must be refused; the emptied-element rows still
    // expect the surrounding bytes, so they are never empty.
    if (result.isEmpty()) {
        QVERIFY(!spliced);
        return;
    }
    QVERIFY(spliced);
    QCOMPARE(*spliced, result);
}

void TestXmlSplice::splicesTwoByteUnits() {
    // A UTF-16 file: every offset and tag is in two-byte units, and a '<'
    // byte that is half of another character is not a tag.
    const QByteArray bytes =
        utf16le("<d><url>o") + QByteArray("\x3c\x4e", 2) + utf16le("</url></d>");
    // Unit 7 is the '>' of <url>, so start is byte 14; the bytes total 18 + 2 + 20 = 40, and end
    // drops the 4 units of </d>, giving 40 - 8 = 32.
    const qsizetype start = 7 * 2;
    const qsizetype end = bytes.size() - 4 * 2;
    const auto spliced = spliceContent(bytes, {.start = start,
                                               .end = end,
                                               .lt = utf16le("<"),
                                               .gt = utf16le(">"),
                                               .slash = utf16le("/"),
                                               .content = utf16le("new"),
                                               .selfClosedTail = {}});
    QVERIFY(spliced);
    QCOMPARE(*spliced, utf16le("<d><url>new</url></d>"));
    // Off by one byte, the place is not certain.
    QVERIFY(!spliceContent(bytes, {.start = start + 1,
                                   .end = end,
                                   .lt = utf16le("<"),
                                   .gt = utf16le(">"),
                                   .slash = utf16le("/"),
                                   .content = utf16le("new"),
                                   .selfClosedTail = {}}));
}

void TestXmlSplice::refusesUnequalUnits() {
    const QByteArray bytes = "<d><url>old</url></d>";
    ElementSplice splice = utf8Splice("n", 7, 17);
    QVERIFY(spliceContent(bytes, splice));
    // A two-byte '>' beside one-byte '<' and '/' is refused even though the bytes and offsets fit
    // a UTF-8 splice; an empty '<' below is refused too.
    splice.gt = utf16le(">");
    QVERIFY(!spliceContent(bytes, splice));
    splice.gt = ">";
    splice.lt.clear();
    QVERIFY(!spliceContent(bytes, splice));
}

QTEST_GUILESS_MAIN(TestXmlSplice)
#include "tst_xml_splice.moc"
