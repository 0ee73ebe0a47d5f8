// help_pages LETTER TEMPLATE-DIR OUT-DIR: writes the help pages of one
// edition, as the build puts them into its install tree.
#include <QCoreApplication>
#include <QTextStream>

#include "helpgen/help_pages.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QTextStream err(stderr);
    if (args.size() != 4 || args[1].size() != 1) {
        err << "usage: help_pages LETTER TEMPLATE-DIR OUT-DIR\n";
        return 2;
    }
    const editions::EditionProfile* profile = editions::profileOf(args[1][0].toLatin1());
    if (!profile) {
        err << "help_pages: no edition " << args[1] << '\n';
        return 2;
    }
    if (auto written = helpgen::writeHelp(*profile, args[2], args[3]); !written) {
        err << "help_pages: " << written.detail() << '\n';
        return 1;
    }
    return 0;
}
