#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/result.h"

namespace settings {

// The directory-service settings file: an XML document whose element at
// "/newdataset/url" holds the address. Everything else in the document is
// written back as it was loaded: when only the address changed, the file's
// own bytes are kept and just the element's content is replaced.
class DirectorySettings final {
public:
    static constexpr QStringView kAddressPath = u"/newdataset/url";
    // The file below the install directory.
    static constexpr std::string_view kFile = "config/config.xml";

    DirectorySettings();
    ~DirectorySettings();
    DirectorySettings(const DirectorySettings&) = delete;
    DirectorySettings& operator=(const DirectorySettings&) = delete;

    // Loads the file; on failure the detail is the parser's reason. Nothing
    // outside the file is read (no external entity, no DTD, no network), and a
    // document nested deeper than the parser's limit is refused.
    platform::Result<void> load(const QString& path);
    bool loaded() const;

    // The text of the first element at the path (child steps from the root,
    // qualified names compared case-sensitively); nothing when there is none.
    std::optional<QString> nodeText(QStringView path) const;
    // Replaces the whole content of that element by one text; NotFound when
    // there is no such element.
    platform::Result<void> setNodeText(QStringView path, const QString& value);

    // Writes the whole document, atomically, in the encoding it was read in.
    // A text that encoding cannot hold, or that XML cannot hold at all, is
    // refused before anything is written.
    platform::Result<void> save(const QString& path) const;

private:
    struct Document;
    std::unique_ptr<Document> document_;
};

}  // namespace settings
