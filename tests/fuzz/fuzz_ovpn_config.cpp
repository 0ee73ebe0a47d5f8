// openvpn's configuration read as openvpn reads it, and the file the service
// writes for openvpn: whatever the bytes, what is written reads back as
// exactly the options it was written from (no line, block or option can be
// slipped in), and what the allowed list lets through writes and reads back
// the same way.
#include <QByteArray>

#include "fuzz_support.h"
#include "profile/client_options.h"
#include "profile/ovpn_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto read = ovpn::read(bytes);
    if (!read) {
        FUZZ_CHECK(read.detail().startsWith(QStringLiteral("第")));
        return 0;
    }
    if (const auto text = ovpn::write(*read)) {
        const auto again = ovpn::read(*text);
        FUZZ_CHECK(again && ovpn::withoutLines(*again) == ovpn::withoutLines(*read));
    }
    // Every file an option names holds the input's first bytes.
    const QByteArray file = bytes.left(512);
    const auto prepared = ovpn::prepareClientConfig(
        *read, [&](const QByteArray&) -> platform::Result<QByteArray> { return file; });
    if (!prepared) return 0;
    const auto text = ovpn::write(prepared->config);
    FUZZ_CHECK(text);
    const auto again = ovpn::read(*text);
    FUZZ_CHECK(again && ovpn::withoutLines(*again) == ovpn::withoutLines(prepared->config));
    // Only allowed names reach openvpn.
    const QList<QByteArray> allowed = ovpn::allowedOptions();
    for (const ovpn::Option& option : again->options) {
        FUZZ_CHECK(option.isConnection() || allowed.contains(option.name) ||
                   option.name == "key-direction");
        // openvpn writes inline secrets into its log from verb 4 on.
        FUZZ_CHECK(option.name != "verb" || option.args.value(0).toInt() <= ovpn::kMaxVerb);
        for (const ovpn::Option& inner : option.block) FUZZ_CHECK(allowed.contains(inner.name));
    }
    return 0;
}
