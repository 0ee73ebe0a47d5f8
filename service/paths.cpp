/*
 * Finds this program's file and its install directory, and tests whether a path can be quoted as a
 * program.
 */
#include "paths.h"

#include <unistd.h>

namespace service {

bool quotableProgram(const std::string& path) {
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '"' || c == '\\') return false;
    }
    return !path.empty();
}

Paths Paths::ofThisProgram() {
    char buffer[4096];
    // readlink adds no NUL, so one byte is held back; on failure self stays empty and installDir
    // becomes "/"; "/opt/x/bin/svc" gives "/opt/x".
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    Paths paths;
    if (n > 0) paths.self.assign(buffer, static_cast<size_t>(n));
    // The install directory is the folder above bin/.
    const std::string bin = paths.self.substr(0, paths.self.rfind('/'));
    paths.installDir = bin.substr(0, bin.rfind('/'));
    if (paths.installDir.empty()) paths.installDir = "/";
    return paths;
}

}  // namespace service
