#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

#include "platform/result.h"

namespace settings {

// Where one element sits in a file's bytes, as the XML parser reported it,
// and its new content, all in the file's own encoding.
struct ElementSplice {
    // Offset of the '>' (or the "/>") that ends the element's start tag.
    qsizetype start = -1;
    // Offset just past the element's end tag (past the "/>" of <url/>).
    qsizetype end = -1;
    // '<', '>' and '/' as the encoding writes them: one code unit each.
    QByteArray lt, gt, slash;
    // The new content, escaped for XML and encoded.
    QByteArray content;
    // For an element written empty (<url/>), what replaces its "/>":
    // ">" content "</" name ">"; nothing when that could not be encoded.
    std::optional<QByteArray> selfClosedTail;
};

// The bytes with only the element's content replaced; refused when the
// offsets do not point at the element's tags, so that the place is not
// certain. An empty element written "<url/>" stays as it is when the new
// content is empty.
platform::Result<QByteArray> spliceContent(QByteArrayView bytes, const ElementSplice& splice);

}  // namespace settings
