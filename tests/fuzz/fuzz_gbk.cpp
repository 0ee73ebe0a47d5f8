// GBK decoding of the text-file layer and its line splitting: decode ->
// encode -> decode is stable, and the reader's lines are the file's lines.
#include <QFile>

#include "fuzz_support.h"
#include "platform/textfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString once = platform::decodeAnsi(bytes);
    const QString twice = platform::decodeAnsi(platform::encodeAnsi(once));
    FUZZ_CHECK(platform::decodeAnsi(platform::encodeAnsi(twice)) == twice);

    const QString path = fuzz::scratch("lines.txt");
    fuzz::put(path, data, size);
    platform::LineReader reader(path);
    FUZZ_CHECK(reader.isOpen());
    QByteArray joined;
    QByteArray line;
    int count = 0;
    while (reader.nextBytes(&line)) {
        FUZZ_CHECK(!line.contains('\n') && !line.contains('\r'));
        joined += line;
        ++count;
    }
    QByteArray expected = bytes.toByteArray();
    expected.replace('\r', "").replace('\n', "");
    FUZZ_CHECK(joined == expected);
    FUZZ_CHECK(count <= int(size));
    return 0;
}
