#pragma once

#include "editions/context.h"
#include "editions/profile.h"

namespace shell {
class MainWindow;
}

namespace app {

// Registers every dialog of the edition with the main window.
void registerDialogs(shell::MainWindow& window, editions::ConsoleContext& context);

// Makes F1 in any window of the application open the help, at the page of
// the active window.
void installHelpKey(shell::MainWindow& window);

// The program: single-instance check, main window, event loop.
int runConsole(int argc, char** argv, const editions::EditionProfile& profile);

}  // namespace app
