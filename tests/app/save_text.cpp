// save_text PATH default|private|shared LINE...: saves the lines as the
// console saves its text files (GBK, CR LF, atomic; "private" as for
// pwd.txt, "shared" as for config.ovpn), so a test can write through the
// package's links as an operator would.
#include <cstdio>

#include "platform/textfile.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: save_text PATH default|private|shared LINE...\n");
        return 2;
    }
    QStringList lines;
    for (int i = 3; i < argc; ++i) lines.append(QString::fromLocal8Bit(argv[i]));
    const platform::NewFileMode mode =
        qstrcmp(argv[2], "private") == 0  ? platform::NewFileMode::OwnerOnly
        : qstrcmp(argv[2], "shared") == 0 ? platform::NewFileMode::SharedReadOnly
                                          : platform::NewFileMode::Default;
    const auto written = platform::writeTextLines(QString::fromLocal8Bit(argv[1]), lines, mode);
    if (!written) {
        std::fprintf(stderr, "save_text: %s\n", qPrintable(written.detail()));
        return 1;
    }
    return 0;
}
