#include "settings/console_settings.h"

#include "platform/textfile.h"

namespace settings {

std::optional<QString> readConsolePassword(const QString& path) {
    platform::LineReader reader(path);
    QString line;
    if (!reader.isOpen() || !reader.next(&line)) return std::nullopt;
    return line;
}

platform::WriteResult writeConsoleSettings(const QString& path, const QString& passwordLine,
                                           const QString& flagText) {
    return platform::writeTextLines(path, {passwordLine, flagText},
                                    platform::NewFileMode::OwnerOnly);
}

platform::WriteResult writeChangedPassword(const QString& path,
                                           const editions::EditionProfile& profile,
                                           const QString& password) {
    if (profile.password_change_lines == editions::PasswordChangeLines::One)
        return platform::writeTextLines(path, {password}, platform::NewFileMode::OwnerOnly);
    return writeConsoleSettings(path, password, QStringLiteral("1"));
}

}  // namespace settings
