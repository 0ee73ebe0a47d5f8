#include "app/console.h"
#include "editions/profile.h"

// One program per edition: the build names the edition's letter.
int main(int argc, char** argv) {
    static_assert(editions::isEdition(CONSOLE_EDITION), "unknown edition");
    return app::runConsole(argc, argv, *editions::profileOf(CONSOLE_EDITION));
}
