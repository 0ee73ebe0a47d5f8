#pragma once

#include "editions/profile.h"

namespace shell {

class MainWindow;
struct ConsoleContext;

// Registers every dialog of the edition with the main window.
void registerDialogs(MainWindow& window, ConsoleContext& context);

// Makes F1 in any window of the application open the help, at the page of
// the active window.
void installHelpKey(MainWindow& window);

// The program: single-instance check, main window, event loop.
int runConsole(int argc, char** argv, const editions::EditionProfile& profile);

}  // namespace shell
