/*
 * Reads and writes the console settings file, a text file whose first line is the password and
 * whose second is a flag.
 */
#include "settings/console_settings.h"

#include "platform/textfile.h"

namespace settings {

platform::Result<QString> readConsolePassword(const QString& path) {
    platform::LineReader reader(path);
    if (!reader.isOpen()) return platform::readFailure(path);
    QString line;
    // An empty file gives NotFound with the path as detail, not an empty password.
    if (!reader.next(&line))
        return platform::Result<QString>::failure(platform::Failure::NotFound, path);
    return line;
}

platform::Result<void> writeConsoleSettings(const QString& path, const QString& passwordLine,
                                            const QString& flagText) {
    return platform::writeTextLines(path, {passwordLine, flagText},
                                    platform::NewFileMode::GroupShared);
}

platform::Result<void> writeChangedPassword(const QString& path,
                                            const editions::EditionProfile& profile,
                                            const QString& password) {
    // Editions that keep one line get the password alone, so any flag line is dropped. The others
    // get the flag reset to "1".
    if (profile.password_change_lines == editions::PasswordChangeLines::One)
        return platform::writeTextLines(path, {password}, platform::NewFileMode::GroupShared);
    return writeConsoleSettings(path, password, QStringLiteral("1"));
}

}  // namespace settings
