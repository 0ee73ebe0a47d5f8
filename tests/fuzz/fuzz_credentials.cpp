// pwd.txt readers of the three layouts: read -> write -> read is stable after
// one round.
#include "connection/credentials.h"
#include "fuzz_support.h"
#include "platform/textfile.h"

// Reads count as the same only when all five fields match, so a field that drifts between rounds
// fails the check.
static bool same(const connection::Credentials& a, const connection::Credentials& b) {
    return a.user == b.user && a.password == b.password && a.fingerprint == b.fingerprint &&
           a.bindFlag == b.bindFlag && a.otpFlag == b.otpFlag;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = fuzz::scratch("pwd.txt");
    // The input bytes are written afresh for each layout, because the previous layout's pass
    // overwrote the scratch file.
    for (const auto* profile : {&editions::kEditionA, &editions::kEditionB, &editions::kEditionC}) {
        fuzz::put(path, data, size);
        const auto first = connection::readCredentials(path, *profile);
        FUZZ_CHECK(first.ok());
        const QByteArray before = fuzz::bytesOf(path);
        // Only the second and third reads are compared, so this first write may change what the
        // file held. A refused write must leave `before` in the file, and that layout is then
        // skipped.
        if (!fuzz::writtenOrRefused(
                platform::writeTextLines(path, connection::credentialLines(*profile, *first)), path,
                before))
            continue;
        const auto second = connection::readCredentials(path, *profile);
        // This write must succeed, since `second` was read from a file this code had just written.
        FUZZ_CHECK(platform::writeTextLines(path, connection::credentialLines(*profile, *second)));
        const auto third = connection::readCredentials(path, *profile);
        FUZZ_CHECK(same(*second, *third));
    }
    return 0;
}
