// Directory-service file: load, edit the address, save, load again; the new
// address is what the file then holds. A refused save leaves the file as it was.
#include <QFile>

#include "fuzz_support.h"
#include "settings/directory_settings.h"

namespace {

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = fuzz::scratch("config.xml");
    fuzz::put(path, data, size);
    settings::DirectorySettings document;
    if (!document.load(path)) return 0;
    const auto before = document.nodeText(settings::DirectorySettings::kAddressPath);
    // Markup characters and characters outside ASCII; blanks only; nothing.
    static const QString addresses[] = {QStringLiteral("192.0.2.77 <&>\"'\r\n 地址"),
                                        QStringLiteral(" \u00A0\u3000\t"), QString()};
    const QString& address = addresses[size % 3];
    if (!document.setNodeText(settings::DirectorySettings::kAddressPath, address)) {
        FUZZ_CHECK(!before.has_value());
        return 0;
    }
    FUZZ_CHECK(document.nodeText(settings::DirectorySettings::kAddressPath) == address);
    if (!document.save(path)) {
        // An encoding that cannot hold the address: nothing was written.
        FUZZ_CHECK(contents(path) ==
                   QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
        return 0;
    }
    settings::DirectorySettings reread;
    FUZZ_CHECK(reread.load(path));
    FUZZ_CHECK(reread.nodeText(settings::DirectorySettings::kAddressPath) == address);
    return 0;
}
