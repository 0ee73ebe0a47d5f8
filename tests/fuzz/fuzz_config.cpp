// config.ovpn reader: read -> write -> read is stable after one round.
#include "connection/config_file.h"
#include "fuzz_support.h"
#include "platform/textfile.h"

using connection::ConfigFields;

// Writes the fields back as config.ovpn and reads them again; written reports whether both
// configLines and the write succeeded, and on a failure the input fields come back unchanged.
static ConfigFields roundTrip(const editions::EditionProfile& profile, const ConfigFields& fields,
                              const QString& path, bool* written) {
    const auto lines = connection::configLines(
        profile, {fields.port, fields.proto, fields.server, fields.cipher, false});
    *written = lines.ok();
    if (!lines) return fields;
    *written =
        fuzz::writtenOrRefused(platform::writeTextLines(path, *lines), path, fuzz::bytesOf(path));
    if (!*written) return fields;
    return connection::readConfig(path, profile);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = fuzz::scratch("config.ovpn");
    // The raw input is put back before each edition because the round trips overwrite the file;
    // only the second and third reads are compared, since raw bytes need not survive the first.
    for (const auto* profile : editions::kAllEditions) {
        fuzz::put(path, data, size);
        const ConfigFields first = connection::readConfig(path, *profile);
        bool written = false;
        const ConfigFields second = roundTrip(*profile, first, path, &written);
        if (!written) continue;
        const ConfigFields third = roundTrip(*profile, second, path, &written);
        FUZZ_CHECK(written);
        FUZZ_CHECK(second.port == third.port && second.proto == third.proto &&
                   second.server == third.server && second.cipher == third.cipher);
    }
    return 0;
}
