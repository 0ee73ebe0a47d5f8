#include "settings/console_settings.h"

#include "platform/textfile.h"

namespace settings {

std::optional<QString> read_console_password(const QString& path) {
    platform::LineReader reader(path);
    QString line;
    if (!reader.isOpen() || !reader.next(&line)) return std::nullopt;
    return line;
}

std::optional<QString> write_console_settings(const QString& path, const QString& password_line,
                                              const QString& flag_text) {
    return platform::writeTextLines(path, {password_line, flag_text},
                                    platform::NewFileMode::OwnerOnly);
}

std::optional<QString> write_changed_password(const QString& path,
                                              const editions::EditionProfile& profile,
                                              const QString& password) {
    if (profile.password_change_lines == editions::PasswordChangeLines::One)
        return platform::writeTextLines(path, {password}, platform::NewFileMode::OwnerOnly);
    return write_console_settings(path, password, QStringLiteral("1"));
}

}  // namespace settings
