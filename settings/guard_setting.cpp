/*
 * Reads and writes the leak guard's choice file in the install directory. The path comes from the
 * engine's install-file rule. Reading is capped at kChoiceLimit and then parsed, and writing
 * formats the choice and replaces the file atomically.
 */
#include "settings/guard_setting.h"

#include "engine/engine.h"
#include "platform/textfile.h"
#include "profile/service_contract.h"

namespace settings {

namespace {
// The file is two short lines; more than this is nobody's choice.
constexpr qsizetype kChoiceLimit = qsizetype{64} * 1024;
}  // namespace

QString guardChoicePath(const QString& installDir) {
    return engine::installFile(installDir, contract::kGuardChoiceFile);
}

guard_choice::Choice readGuardChoice(const QString& installDir) {
    const auto bytes = platform::readReplacedFile(guardChoicePath(installDir), kChoiceLimit);
    // When the read fails, or succeeds but yields no content, the default-constructed choice is
    // returned, which is what every bad or missing file comes to.
    if (!bytes || !*bytes) return {};
    return guard_choice::parse(**bytes);
}

platform::Result<void> writeGuardChoice(const QString& installDir,
                                        const guard_choice::Choice& choice) {
    return platform::writeFileAtomically(guardChoicePath(installDir), guard_choice::format(choice),
                                         platform::NewFileMode::Default);
}

}  // namespace settings
