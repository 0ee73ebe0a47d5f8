#include "run_mode.h"

#include <unistd.h>

namespace service::run_mode {

namespace {
// Read before anything else of the service runs (static initialisation);
// nothing in the service changes its own user.
const uid_t kUser = geteuid();
}  // namespace

uid_t user() { return kUser; }
bool asRoot() { return kUser == 0; }

}  // namespace service::run_mode
