#include "settings/directory_settings.h"

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>

#include <QFile>
#include <QFileInfo>
#include <string>
#include <vector>

#include "platform/textfile.h"
#include "settings/xml_splice.h"

namespace settings {

namespace {

// Far above any real settings file; a larger one is not loaded whole into memory.
constexpr qint64 kMaxFileSize = 64LL * 1024 * 1024;
// Bounds on the text of one element when internal entities are expanded.
constexpr size_t kMaxTextBytes = size_t{64} * 1024 * 1024;
constexpr size_t kMaxTextNodes = size_t{4} * 1024 * 1024;

// No network, nothing substituted from entities into the tree, no DTD loaded;
// every text kept, blanks-only ones too; the default depth and size limits
// stay in force (no XML_PARSE_HUGE).
constexpr int kParseOptions = XML_PARSE_NONET;

const xmlChar* xml(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
const char* chars(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;
struct ContextFree {
    void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};
struct BufferFree {
    void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};
using BufferPtr = std::unique_ptr<xmlBuffer, BufferFree>;

// libxml2 prints what it cannot tie to a parser (a failed conversion, an I/O
// error) to standard error; here the caller is told instead. Restores the
// thread's previous handler when it ends.
class QuietLibxml final {
public:
    QuietLibxml() : handler_(xmlGenericError), context_(xmlGenericErrorContext) {
        xmlSetGenericErrorFunc(nullptr, &ignore);
    }
    ~QuietLibxml() { xmlSetGenericErrorFunc(context_, handler_); }
    QuietLibxml(const QuietLibxml&) = delete;
    QuietLibxml& operator=(const QuietLibxml&) = delete;

private:
    static void ignore(void*, const char*, ...) {}
    xmlGenericErrorFunc handler_;
    void* context_;
};

// The qualified name as written in the file (prefix:local).
std::string qualifiedName(const xmlNode* node) {
    std::string name;
    if (node->ns && node->ns->prefix) name = std::string(chars(node->ns->prefix)) + ':';
    return name + chars(node->name);
}

// Child steps of a path such as "/newdataset/url"; nothing when it is not one.
std::optional<std::vector<std::string>> pathSteps(QStringView path) {
    if (!path.startsWith(u'/')) return std::nullopt;
    std::vector<std::string> steps;
    for (const QStringView step : path.mid(1).split(u'/')) {
        if (step.isEmpty() || step.contains(u'\'')) return std::nullopt;
        steps.push_back(step.toUtf8().toStdString());
    }
    return steps;
}

// What the parser reports while it reads the file: the first error, and where
// in the file's bytes the element at the address path starts and ends.
struct ParseWatch {
    xmlParserCtxt* main = nullptr;
    std::vector<std::string> steps;
    std::vector<bool> onPath;  // per open element: its ancestors and it follow the steps
    xmlNode* element = nullptr;
    long start = -1;  // offset of the '>' or "/>" that ends its start tag
    long end = -1;    // offset just past its end tag
    std::string encoding = "UTF-8";
    std::optional<QString> error;
};

ParseWatch* watchOf(void* context) {
    return context ? static_cast<ParseWatch*>(static_cast<xmlParserCtxt*>(context)->_private)
                   : nullptr;
}

void onStartElement(void* context, const xmlChar* localname, const xmlChar* prefix,
                    const xmlChar* uri, int nb_namespaces, const xmlChar** namespaces,
                    int nb_attributes, int nb_defaulted, const xmlChar** attributes) {
    xmlSAX2StartElementNs(context, localname, prefix, uri, nb_namespaces, namespaces, nb_attributes,
                          nb_defaulted, attributes);
    auto* parser = static_cast<xmlParserCtxt*>(context);
    ParseWatch* watch = watchOf(context);
    // Entity contents are parsed by a parser of their own; they are not part
    // of the file's own bytes.
    if (!watch || parser != watch->main || parser->inputNr != 1) return;
    const size_t depth = watch->onPath.size();
    const bool parentOnPath = depth == 0 || watch->onPath.back();
    std::string name = prefix ? std::string(chars(prefix)) + ':' : std::string();
    name += chars(localname);
    const bool onPath = parentOnPath && depth < watch->steps.size() && watch->steps[depth] == name;
    watch->onPath.push_back(onPath);
    // By the root element the parser has settled on the file's encoding.
    if (depth == 0 && parser->input && parser->input->buf && parser->input->buf->encoder &&
        parser->input->buf->encoder->name)
        watch->encoding = parser->input->buf->encoder->name;
    if (onPath && depth + 1 == watch->steps.size() && !watch->element && parser->node) {
        watch->element = parser->node;
        watch->start = xmlByteConsumed(parser);
    }
}

void onEndElement(void* context, const xmlChar* localname, const xmlChar* prefix,
                  const xmlChar* uri) {
    auto* parser = static_cast<xmlParserCtxt*>(context);
    ParseWatch* watch = watchOf(context);
    if (watch && parser == watch->main && parser->inputNr == 1) {
        if (watch->element && parser->node == watch->element && watch->end < 0)
            watch->end = xmlByteConsumed(parser);
        if (!watch->onPath.empty()) watch->onPath.pop_back();
    }
    xmlSAX2EndElementNs(context, localname, prefix, uri);
}

void onError(void* context, xmlError* error) {
    ParseWatch* watch = watchOf(context);
    // The first fatal error is the reason; the parser stops there.
    if (!watch || !error || watch->error || error->level != XML_ERR_FATAL) return;
    QString message = error->message ? QString::fromUtf8(error->message).trimmed()
                                     : QStringLiteral("XML 文档格式不正确。");
    if (error->line > 0)
        message = QStringLiteral("%1（第 %2 行，第 %3 列）")
                      .arg(message)
                      .arg(error->line)
                      .arg(error->int2);
    watch->error = message;
}

// Parses the bytes; the document, or the parser's reason.
DocPtr parse(const QByteArray& bytes, ParseWatch& watch) {
    xmlInitParser();
    const std::unique_ptr<xmlParserCtxt, ContextFree> parser(xmlNewParserCtxt());
    if (!parser || !parser->sax) {
        watch.error = QStringLiteral("内存不足。");
        return nullptr;
    }
    watch.main = parser.get();
    parser->_private = &watch;
    parser->sax->startElementNs = onStartElement;
    parser->sax->endElementNs = onEndElement;
    parser->sax->serror = onError;
    DocPtr doc(xmlCtxtReadMemory(parser.get(), bytes.constData(), int(bytes.size()), nullptr,
                                 nullptr, kParseOptions));
    if (!doc && !watch.error) {
        const xmlError* last = xmlCtxtGetLastError(parser.get());
        watch.error = last && last->message ? QString::fromUtf8(last->message).trimmed()
                                            : QStringLiteral("XML 文档格式不正确。");
    }
    if (!doc || !xmlDocGetRootElement(doc.get())) {
        if (!watch.error) watch.error = QStringLiteral("XML 文档必须有一个顶层元素。");
        return nullptr;
    }
    watch.error.reset();  // errors the parser recovered from do not matter
    return doc;
}

// The first element the child steps select, by XPath.
xmlNode* select(xmlDoc* doc, QStringView path) {
    const auto steps = pathSteps(path);
    if (!doc || !steps) return nullptr;
    std::string expression;
    for (const std::string& step : *steps) expression += "/*[name()='" + step + "']";
    xmlXPathContext* context = xmlXPathNewContext(doc);
    if (!context) return nullptr;
    xmlXPathObject* result = xmlXPathEvalExpression(xml(expression.c_str()), context);
    xmlNode* found = nullptr;
    if (result && result->type == XPATH_NODESET && result->nodesetval &&
        result->nodesetval->nodeNr > 0 && result->nodesetval->nodeTab[0]->type == XML_ELEMENT_NODE)
        found = result->nodesetval->nodeTab[0];
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    return found;
}

// The element's text content: its texts and CDATA sections, those of its
// descendants and of the internal entities it refers to, in document order.
// Walked without recursion and bounded, however the entities nest.
QString textContent(const xmlNode* element) {
    std::string text;
    std::vector<const xmlNode*> pending;
    size_t pushed = 0;
    const auto pushChildren = [&](const xmlNode* last) {
        for (const xmlNode* child = last; child; child = child->prev) {
            pending.push_back(child);
            ++pushed;
        }
    };
    pushChildren(element->last);
    while (!pending.empty() && pushed < kMaxTextNodes && text.size() < kMaxTextBytes) {
        const xmlNode* node = pending.back();
        pending.pop_back();
        switch (node->type) {
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
                if (node->content) text += chars(node->content);
                break;
            case XML_ELEMENT_NODE:
                pushChildren(node->last);
                break;
            case XML_ENTITY_REF_NODE:
                if (const xmlEntity* entity = xmlGetDocEntity(node->doc, node->name))
                    pushChildren(entity->last);
                break;
            default:
                break;
        }
    }
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// True when every character may appear in an XML 1.0 document (a lone
// surrogate is no character at all).
bool xmlCanHold(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        } else if (QChar::isSurrogate(c))
            return false;
        const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                             (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
        if (!allowed) return false;
    }
    return true;
}

// The text as element content: markup characters escaped, and CR written as
// a reference so that reading the file does not turn it into a line feed.
std::string escapeContent(const QString& text) {
    std::string out;
    for (const char c : text.toUtf8()) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// UTF-8 text in the named encoding, by libxml2's own converters; nothing when
// the encoding is unknown or cannot hold every character. (Left to itself,
// the converter writes a character reference for a character it cannot
// encode; the text is decoded again to catch that.)
std::optional<QByteArray> encode(const std::string& utf8, const std::string& encoding) {
    xmlCharEncodingHandler* handler = xmlFindCharEncodingHandler(encoding.c_str());
    if (!handler) {
        if (xmlParseCharEncoding(encoding.c_str()) == XML_CHAR_ENCODING_UTF8)
            return QByteArray::fromStdString(utf8);
        return std::nullopt;
    }
    std::optional<QByteArray> result;
    const BufferPtr in(xmlBufferCreate());
    const BufferPtr out(xmlBufferCreate());
    const BufferPtr back(xmlBufferCreate());
    if (in && out && back && xmlBufferAdd(in.get(), xml(utf8.c_str()), int(utf8.size())) == 0 &&
        (utf8.empty() || xmlCharEncOutFunc(handler, out.get(), in.get()) >= 0)) {
        const QByteArray encoded(chars(xmlBufferContent(out.get())), xmlBufferLength(out.get()));
        const BufferPtr raw(xmlBufferCreate());
        if (raw && xmlBufferAdd(raw.get(), xmlBufferContent(out.get()), int(encoded.size())) == 0 &&
            (encoded.isEmpty() || xmlCharEncInFunc(handler, back.get(), raw.get()) >= 0) &&
            std::string(chars(xmlBufferContent(back.get())), size_t(xmlBufferLength(back.get()))) ==
                utf8)
            result = encoded;
    }
    xmlCharEncCloseFunc(handler);
    return result;
}

bool startsWithByteOrderMark(const QByteArray& bytes) {
    return bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE") ||
           bytes.startsWith("\xFE\xFF");
}

// True when the file opens with an XML declaration, in any of the encodings
// a declaration can be recognised in.
bool hasDeclaration(QByteArray bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        bytes.remove(0, 2);
    return bytes.startsWith("<?xml") || bytes.startsWith(QByteArray("<\0?\0x\0m\0l\0", 10)) ||
           bytes.startsWith(QByteArray("\0<\0?\0x\0m\0l", 10));
}

// True when the file ends its lines with CR LF only: no line feed stands alone.
// Units are the encoding's code units (one byte, or two for UTF-16).
bool endsLinesWithCrLf(const QByteArray& bytes, const QByteArray& cr, const QByteArray& lf) {
    const qsizetype unit = lf.size();
    qsizetype feeds = 0;
    for (qsizetype i = bytes.size() % unit; i + unit <= bytes.size(); i += unit) {
        if (QByteArrayView(bytes).sliced(i, unit) != lf) continue;
        if (i < unit || QByteArrayView(bytes).sliced(i - unit, unit) != cr) return false;
        ++feeds;
    }
    return feeds > 0;
}

QByteArray withCrLf(const QByteArray& bytes, const QByteArray& cr, const QByteArray& lf) {
    const qsizetype unit = lf.size();
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 16);
    for (qsizetype i = 0; i < bytes.size(); i += unit) {
        const QByteArrayView piece = QByteArrayView(bytes).sliced(i, qMin(unit, bytes.size() - i));
        if (piece == lf) out += cr;
        out += piece;
    }
    return out;
}

// The document as UTF-8 without declaration: what two documents are compared by.
std::optional<QByteArray> canonical(xmlDoc* doc) {
    const BufferPtr buffer(xmlBufferCreate());
    if (!buffer) return std::nullopt;
    xmlSaveCtxt* save = xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_NO_DECL);
    if (!save) return std::nullopt;
    const long written = xmlSaveDoc(save, doc);
    if (xmlSaveClose(save) < 0 || written < 0) return std::nullopt;
    return QByteArray(chars(xmlBufferContent(buffer.get())), xmlBufferLength(buffer.get()));
}

}  // namespace

struct DirectorySettings::Document {
    DocPtr doc;
    QByteArray bytes;  // the file as loaded
    ParseWatch watch;  // where the address element sits in those bytes
    // The new content of that element, when it is the only change.
    std::optional<QString> address;
    bool otherChanges = false;
};

DirectorySettings::DirectorySettings() = default;
DirectorySettings::~DirectorySettings() = default;

bool DirectorySettings::loaded() const { return document_ != nullptr; }

platform::Result<void> DirectorySettings::load(const QString& path) {
    const QuietLibxml quiet;
    document_.reset();
    const QFileInfo info(path);
    using platform::Failure;
    using Loaded = platform::Result<void>;
    if (!info.exists())
        return Loaded::failure(Failure::NotFound, QStringLiteral("系统找不到指定的文件。"));
    if (!info.isFile())
        return Loaded::failure(Failure::WrongKind, QStringLiteral("不是一个文件。"));
    if (info.size() > kMaxFileSize)
        return Loaded::failure(Failure::TooLarge, QStringLiteral("文件太大。"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Loaded::failure(platform::readFailure(path).why, file.errorString());
    auto loading = std::make_unique<Document>();
    loading->bytes = file.readAll();
    if (loading->bytes.size() > kMaxFileSize)
        return Loaded::failure(Failure::TooLarge, QStringLiteral("文件太大。"));
    if (loading->bytes.trimmed().isEmpty())
        return platform::refused(QStringLiteral("XML 文档必须有一个顶层元素。"));
    loading->watch.steps = *pathSteps(kAddressPath);
    loading->doc = parse(loading->bytes, loading->watch);
    if (!loading->doc) return platform::refused(loading->watch.error.value_or(QString()));
    document_ = std::move(loading);
    return {};
}

std::optional<QString> DirectorySettings::nodeText(QStringView path) const {
    const QuietLibxml quiet;
    if (!document_) return std::nullopt;
    const xmlNode* found = select(document_->doc.get(), path);
    if (!found) return std::nullopt;
    return textContent(found);
}

platform::Result<void> DirectorySettings::setNodeText(QStringView path, const QString& value) {
    const QuietLibxml quiet;
    if (!document_) return platform::refused(QStringLiteral("没有已加载的文档。"));
    xmlNode* found = select(document_->doc.get(), path);
    if (!found)
        return platform::Result<void>::failure(platform::Failure::NotFound, path.toString());
    xmlNode* child = found->children;
    while (child) {
        xmlNode* next = child->next;
        xmlUnlinkNode(child);
        xmlFreeNode(child);
        child = next;
    }
    // An empty text is no node at all, as when the file is read again.
    if (!value.isEmpty()) {
        const QByteArray utf8 = value.toUtf8();
        xmlNode* text =
            xmlNewDocTextLen(document_->doc.get(), xml(utf8.constData()), int(utf8.size()));
        if (!text || !xmlAddChild(found, text)) {
            xmlFreeNode(text);
            document_->otherChanges = true;
            return platform::Result<void>::failure(platform::Failure::Other,
                                                   QStringLiteral("内存不足。"));
        }
    }
    if (found == document_->watch.element)
        document_->address = value;
    else
        document_->otherChanges = true;
    return {};
}

namespace {

// The loaded bytes with only the address element's content replaced; nothing
// when the element's place in the bytes is not certain.
platform::Result<QByteArray> spliced(const QByteArray& bytes, const ParseWatch& watch,
                                     const QString& address) {
    const auto lt = encode("<", watch.encoding);
    const auto gt = encode(">", watch.encoding);
    const auto slash = encode("/", watch.encoding);
    const auto content = encode(escapeContent(address), watch.encoding);
    if (!lt || !gt || !slash || !content || !watch.element)
        return platform::Result<QByteArray>::failure(platform::Failure::NotEncodable);
    return spliceContent(bytes, {.start = watch.start,
                                 .end = watch.end,
                                 .lt = *lt,
                                 .gt = *gt,
                                 .slash = *slash,
                                 .content = *content,
                                 .selfClosedTail = encode(">" + escapeContent(address) + "</" +
                                                              qualifiedName(watch.element) + ">",
                                                          watch.encoding)});
}

// A document declared UTF-16 is written with a byte-order mark, which that
// encoding requires; the bytes are in the order the parser read.
QByteArray marked(QByteArray bytes, const xmlDoc* doc, bool bigEndian) {
    const bool declaredUtf16 =
        doc->encoding && QByteArray(chars(doc->encoding)).toUpper() == "UTF-16";
    if (declaredUtf16 && !startsWithByteOrderMark(bytes))
        bytes.prepend(bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE"));
    return bytes;
}

// The document written out whole: no indenting added, in the encoding the
// declaration names (UTF-8 when it names none), with a declaration when the
// loaded bytes had one and lines ended CR LF when theirs were.
platform::Result<QByteArray> wholeDocument(xmlDoc* doc, const QByteArray& loaded,
                                           const std::string& loadedEncoding,
                                           const std::optional<QString>& address) {
    using Bytes = platform::Result<QByteArray>;
    const char* encoding = doc->encoding ? chars(doc->encoding) : "UTF-8";
    if (address && !encode(escapeContent(*address), encoding))
        return Bytes::failure(platform::Failure::Refused,
                              QStringLiteral("地址含有文件的编码（%1）不能表示的字符。")
                                  .arg(QString::fromUtf8(encoding)));
    const BufferPtr buffer(xmlBufferCreate());
    if (!buffer) return Bytes::failure(platform::Failure::Refused, QStringLiteral("内存不足。"));
    xmlSaveCtxt* save =
        xmlSaveToBuffer(buffer.get(), encoding, hasDeclaration(loaded) ? 0 : XML_SAVE_NO_DECL);
    if (!save)
        return Bytes::failure(platform::Failure::Refused,
                              QStringLiteral("不支持的编码：%1").arg(QString::fromUtf8(encoding)));
    const long written = xmlSaveDoc(save, doc);
    if (xmlSaveClose(save) < 0 || written < 0)
        return Bytes::failure(platform::Failure::Refused, QStringLiteral("文档无法按原样写回。"));
    QByteArray bytes(chars(xmlBufferContent(buffer.get())), xmlBufferLength(buffer.get()));
    bytes = marked(bytes, doc, false);  // libxml2 writes UTF-16 little-endian
    // The parser reads CR LF as a line feed; a file that ended its lines with
    // CR LF keeps doing so.
    const auto crIn = encode("\r", loadedEncoding);
    const auto lfIn = encode("\n", loadedEncoding);
    const auto cr = encode("\r", encoding);
    const auto lf = encode("\n", encoding);
    if (crIn && lfIn && cr && lf && crIn->size() == lfIn->size() && !lfIn->isEmpty() &&
        cr->size() == lf->size() && !lf->isEmpty() && endsLinesWithCrLf(loaded, *crIn, *lfIn))
        bytes = withCrLf(bytes, *cr, *lf);
    return bytes;
}

}  // namespace

platform::Result<void> DirectorySettings::save(const QString& path) const {
    const QuietLibxml quiet;
    if (!document_) return platform::refused(QStringLiteral("没有已加载的文档。"));
    const Document& d = *document_;
    if (d.address && !xmlCanHold(*d.address))
        return platform::refused(QStringLiteral("地址含有 XML 文档不能容纳的字符。"));
    const auto expected = canonical(d.doc.get());
    if (!expected) return platform::refused(QStringLiteral("内存不足。"));
    // Never replace a file by one that does not load again into the same document.
    const auto faithful = [&](const QByteArray& bytes) {
        ParseWatch watch;
        const DocPtr again = parse(bytes, watch);
        return again && canonical(again.get()) == expected;
    };

    if (!d.otherChanges) {
        const bool bigEndian = d.watch.encoding == "UTF-16BE";
        if (!d.address) {
            const QByteArray bytes = marked(d.bytes, d.doc.get(), bigEndian);
            if (faithful(bytes)) return platform::writeFileAtomically(path, bytes);
        } else {
            if (!encode(escapeContent(*d.address), d.watch.encoding))
                return platform::Result<void>::failure(
                    platform::Failure::Refused,
                    QStringLiteral("地址含有文件的编码（%1）不能表示的字符。")
                        .arg(QString::fromStdString(d.watch.encoding)));
            if (auto bytes = spliced(d.bytes, d.watch, *d.address)) {
                *bytes = marked(*bytes, d.doc.get(), bigEndian);
                if (faithful(*bytes)) return platform::writeFileAtomically(path, *bytes);
            }
        }
    }

    const auto bytes = wholeDocument(d.doc.get(), d.bytes, d.watch.encoding, d.address);
    if (!bytes) return bytes.error();
    if (!faithful(*bytes)) return platform::refused(QStringLiteral("文档无法按原样写回。"));
    return platform::writeFileAtomically(path, *bytes);
}

}  // namespace settings
