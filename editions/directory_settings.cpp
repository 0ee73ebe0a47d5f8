#include "editions/directory_settings.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringEncoder>

#include "platform/textfile.h"

namespace editions {

namespace {
// Far above any real settings file; a larger one is not loaded whole into memory.
constexpr qint64 kMaxFileSize = 64LL * 1024 * 1024;
}  // namespace

std::optional<QString> DirectorySettings::load(const QString& path) {
    loaded_ = false;
    document_ = QDomDocument();
    const QFileInfo info(path);
    if (!info.exists()) return QStringLiteral("系统找不到指定的文件。");
    if (!info.isFile()) return QStringLiteral("不是一个文件。");
    if (info.size() > kMaxFileSize) return QStringLiteral("文件太大。");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return file.errorString();
    const QByteArray bytes = file.readAll();
    if (bytes.trimmed().isEmpty()) return QStringLiteral("XML 文档必须有一个顶层元素。");
    QString error;
    int line = 0;
    int column = 0;
    // The parser resolves no external entity: nothing outside the file is read.
    if (!document_.setContent(bytes, false, &error, &line, &column)) {
        document_ = QDomDocument();
        return QStringLiteral("%1（第 %2 行，第 %3 列）").arg(error).arg(line).arg(column);
    }
    loaded_ = true;
    return std::nullopt;
}

QDomElement DirectorySettings::element(QStringView path) const {
    if (!loaded_ || !path.startsWith(u'/')) return {};
    const auto steps = path.mid(1).split(u'/');
    QDomElement current = document_.documentElement();
    if (steps.isEmpty() || current.isNull() || current.tagName() != steps.first()) return {};
    for (qsizetype i = 1; i < steps.size(); ++i) {
        current = current.firstChildElement(steps[i].toString());
        if (current.isNull()) return {};
    }
    return current;
}

std::optional<QString> DirectorySettings::nodeText(QStringView path) const {
    const QDomElement found = element(path);
    if (found.isNull()) return std::nullopt;
    return found.text();
}

bool DirectorySettings::setNodeText(QStringView path, const QString& value) {
    QDomElement found = element(path);
    if (found.isNull()) return false;
    while (!found.firstChild().isNull()) found.removeChild(found.firstChild());
    found.appendChild(document_.createTextNode(value));
    return true;
}

namespace {

// True when some element holds both text and child elements; indenting such
// a document would change its texts.
bool hasMixedContent(const QDomNode& node) {
    bool text = false;
    bool elements = false;
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isText() && !child.nodeValue().trimmed().isEmpty()) text = true;
        if (child.isElement()) {
            elements = true;
            if (hasMixedContent(child)) return true;
        }
    }
    return text && elements;
}

}  // namespace

platform::WriteResult DirectorySettings::save(const QString& path) const {
    if (!loaded_)
        return platform::WriteResult::failure(platform::WriteFailure::Other,
                                              QStringLiteral("没有已加载的文档。"));
    // The parser drops blank-only texts between elements; the document is
    // indented again where that cannot change any text.
    const QString text = document_.toString(hasMixedContent(document_) ? -1 : 2);
    QString encoding = QStringLiteral("UTF-8");
    const QDomNode first = document_.firstChild();
    if (first.isProcessingInstruction() && first.nodeName() == QStringLiteral("xml")) {
        static const QRegularExpression declared(
            QStringLiteral("encoding\\s*=\\s*[\"']([^\"']+)[\"']"));
        const auto match = declared.match(first.toProcessingInstruction().data());
        if (match.hasMatch()) encoding = match.captured(1);
    }
    QStringEncoder encoder(encoding.toLatin1().constData());
    if (!encoder.isValid()) encoder = QStringEncoder(QStringEncoder::Utf8);
    const QByteArray bytes = encoder.encode(text);
    // Never replace a file by one that would not load again (a document the
    // parser took in but cannot write back faithfully).
    QDomDocument check;
    if (!check.setContent(bytes, false) ||
        check.documentElement().text() != document_.documentElement().text())
        return platform::WriteResult::failure(platform::WriteFailure::Other,
                                              QStringLiteral("文档无法按原样写回。"));
    return platform::writeFileAtomically(path, bytes);
}

}  // namespace editions
