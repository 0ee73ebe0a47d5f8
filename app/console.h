#pragma once

#include "editions/context.h"
#include "editions/profile.h"

namespace shell {
class MainWindow;
}

namespace app {

// Gives the main window a registry (app/dialog_registry.h) of every dialog of
// the edition; the registry belongs to the window.
void registerDialogs(shell::MainWindow& window, editions::ConsoleContext& context);

// Makes F1 in any window of the application open the help, at the page of
// the active window.
void installHelpKey(shell::MainWindow& window);

// The program: single-instance check, main window, event loop.
int runConsole(int argc, char** argv, const editions::EditionProfile& profile);

}  // namespace app
