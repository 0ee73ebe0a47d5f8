// Directory-service file: load, edit the address, save, load again; the new
// address is what the file then holds.
#include "editions/directory_settings.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = fuzz::scratch("config.xml");
    fuzz::put(path, data, size);
    editions::DirectorySettings document;
    if (document.load(path)) return 0;
    const auto before = document.nodeText(editions::DirectorySettings::kAddressPath);
    const QString address = QStringLiteral("192.0.2.77 <&>\"' 地址");
    if (!document.setNodeText(editions::DirectorySettings::kAddressPath, address)) {
        FUZZ_CHECK(!before.has_value());
        return 0;
    }
    if (!document.save(path)) return 0;  // an encoding the declaration names but cannot hold
    editions::DirectorySettings reread;
    FUZZ_CHECK(!reread.load(path));
    FUZZ_CHECK(reread.nodeText(editions::DirectorySettings::kAddressPath) == address);
    return 0;
}
