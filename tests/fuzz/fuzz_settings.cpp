// Console settings reader: the password read is written and read back whole.
#include "fuzz_support.h"
#include "settings/console_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = fuzz::scratch("kongzitai.txt");
    fuzz::put(path, data, size);
    const auto first = settings::readConsolePassword(path);
    if (!first) return 0;
    // If this first write is refused, the file must still hold the raw input bytes, and the test
    // stops there.
    if (!fuzz::writtenOrRefused(
            settings::writeConsoleSettings(path, *first, QStringLiteral("1")), path,
            QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))))
        return 0;
    const auto second = settings::readConsolePassword(path);
    FUZZ_CHECK(second.ok());
    // The second write changes only the flag argument, from "1" to "0". It must succeed, and the
    // password read afterwards must equal the one read before it.
    FUZZ_CHECK(settings::writeConsoleSettings(path, *second, QStringLiteral("0")));
    const auto third = settings::readConsolePassword(path);
    FUZZ_CHECK(third.ok() && *third == *second);
    return 0;
}
