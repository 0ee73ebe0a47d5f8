// save_text PATH default|private LINE...: saves the lines as the console
// saves its text files (GBK, CR LF, atomic; "private" as for pwd.txt), so a
// test can write through the package's links as an operator would.
#include <cstdio>

#include "platform/textfile.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: save_text PATH default|private LINE...\n");
        return 2;
    }
    QStringList lines;
    for (int i = 3; i < argc; ++i) lines.append(QString::fromLocal8Bit(argv[i]));
    const bool private_ = qstrcmp(argv[2], "private") == 0;
    const auto written = platform::writeTextLines(
        QString::fromLocal8Bit(argv[1]), lines,
        private_ ? platform::NewFileMode::OwnerOnly : platform::NewFileMode::Default);
    if (!written) {
        std::fprintf(stderr, "save_text: %s\n", qPrintable(written.detail()));
        return 1;
    }
    return 0;
}
