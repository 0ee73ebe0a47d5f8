/*
 * Replaces one element's content inside the file's raw bytes. Before changing anything, it checks
 * that the parser's offsets land on the expected markup code units, so every byte outside the
 * content stays as loaded.
 */
#include "settings/xml_splice.h"

namespace settings {

platform::Result<QByteArray> spliceContent(QByteArrayView bytes, const ElementSplice& splice) {
    const auto uncertain = [](const char* why) {
        return platform::Result<QByteArray>::failure(platform::Failure::Refused,
                                                     QString::fromLatin1(why));
    };
    // All markers must have the same code-unit width, for example 1 byte each in UTF-8 or 2 in
    // UTF-16.
    const qsizetype unit = splice.lt.size();
    if (unit == 0 || splice.gt.size() != unit || splice.slash.size() != unit)
        return uncertain("markup of unequal code units");
    const qsizetype start = splice.start;
    const qsizetype end = splice.end;
    // The end must be at least two units past the start, the size of the shortest form "/>".
    if (start < 0 || end < start + 2 * unit || end > bytes.size())
        return uncertain("offsets outside the bytes");
    // Checks the bounds before slicing, so a probe outside the bytes is simply false.
    const auto at = [&](qsizetype offset, const QByteArray& what) {
        return offset >= 0 && offset + unit <= bytes.size() && bytes.sliced(offset, unit) == what;
    };
    QByteArray out = bytes.toByteArray();
    // Self-closed element: in UTF-8 "<url/>", start is 4 at the '/', and end is 6 = 4 + 2*1.
    if (at(start, splice.slash) && at(start + unit, splice.gt) && end == start + 2 * unit) {
        // <url/>: becomes <url>content</url>, or stays when the content is empty.
        if (splice.content.isEmpty()) return out;
        if (!splice.selfClosedTail) return uncertain("no end tag in the encoding");
        return out.replace(start, 2 * unit, *splice.selfClosedTail);
    }
    if (!at(start, splice.gt)) return uncertain("no start tag at the offset");
    // The end tag is "</" name blanks ">": the last '<' before the end.
    qsizetype endTag = end - unit;
    while (endTag > start && !at(endTag, splice.lt)) endTag -= unit;
    if (endTag <= start || !at(endTag + unit, splice.slash))
        return uncertain("no end tag before the offset");
    // Replaces everything between the start tag's '>' and the end tag's '<', child markup
    // included. In the example that is offset 5, length 6-4-1=1.
    return out.replace(start + unit, endTag - start - unit, splice.content);
}

}  // namespace settings
