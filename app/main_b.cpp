/*
 * Runs the console of edition B through shell::runConsole.
 */
#include "editions/profile.h"
#include "shell/console.h"

int main(int argc, char** argv) { return shell::runConsole(argc, argv, editions::kEditionB); }
