// import_text PROFILE CONFIG: imports a client profile as the console's
// import does (read as the caller, every file it names copied in, checked
// with the service's rules) and saves the result as CONFIG the way the
// import's OK saves config.ovpn, so that a test can import as an operator
// without a window. Prints the notes; exit 1 with the refusal.
#include <cstdio>

#include "connection/profile_import.h"
#include "platform/textfile.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: import_text PROFILE CONFIG\n");
        return 2;
    }
    const auto imported = connection::importProfile(QString::fromLocal8Bit(argv[1]));
    if (!imported) {
        std::printf("%s\n", qPrintable(imported.detail()));
        return 1;
    }
    for (const QString& note : imported->notes) std::printf("%s\n", qPrintable(note));
    const auto written = platform::writeFileAtomically(QString::fromLocal8Bit(argv[2]), imported->text,
                                                       platform::NewFileMode::SharedReadOnly);
    if (!written) {
        std::fprintf(stderr, "import_text: %s\n", qPrintable(written.detail()));
        return 1;
    }
    return 0;
}
