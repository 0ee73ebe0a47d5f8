#pragma once

#include <QDomDocument>
#include <QString>
#include <optional>

#include "platform/result.h"

namespace editions {

// The directory-service settings file: an XML document whose element at
// "/newdataset/url" holds the address. Everything else in the document is
// written back as it was loaded.
class DirectorySettings final {
public:
    static constexpr QStringView kAddressPath = u"/newdataset/url";

    // Loads the file; the parser's reason when it could not.
    std::optional<QString> load(const QString& path);
    bool loaded() const { return loaded_; }

    // The text of the first element at the path (child steps from the root,
    // names compared case-sensitively); nothing when there is none.
    std::optional<QString> nodeText(QStringView path) const;
    // Replaces the whole content of that element by one text; false when
    // there is no such element.
    bool setNodeText(QStringView path, const QString& value);

    // Writes the whole document, atomically, in the encoding its declaration
    // names (UTF-8 when it names none).
    platform::WriteResult save(const QString& path) const;

private:
    QDomElement element(QStringView path) const;
    QDomDocument document_;
    bool loaded_ = false;
};

}  // namespace editions
