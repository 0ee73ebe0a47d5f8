#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "editions/context.h"
#include "editions/profile.h"

namespace shell {
class MainWindow;
}

class QCoreApplication;

namespace app {

// Gives the main window a registry (app/dialog_registry.h) of every dialog of
// the edition; the registry belongs to the window.
void registerDialogs(shell::MainWindow& window, editions::ConsoleContext& context);

// Makes F1 in any window of the application open the help, at the page of
// the active window.
void installHelpKey(shell::MainWindow& window);

// The profile to import that the command line names ("--import FILE"), made
// absolute; nothing without one. A desktop entry's "--import %f" started
// without a file leaves "--import" alone: the console starts as usual.
std::optional<QString> profileToImport(const QStringList& arguments);

// The program: single-instance check, main window, event loop. With a
// profile to import, the import opens once the window is up; when another
// copy holds the single-instance lock, the import runs alone.
// Qt's own texts (message box buttons, file dialogs) in Chinese, from Qt's
// translations (Debian's qt6-translations-l10n); false where none is found.
bool installQtChinese(QCoreApplication& app);

int runConsole(int argc, char** argv, const editions::EditionProfile& profile);

}  // namespace app
