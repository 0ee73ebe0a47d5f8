/*
 * Wraps the Qt Widgets file dialogs behind the FileDialogs interface. Qt returns an empty string
 * when the user cancels, and this is turned into std::nullopt so callers test for a choice instead
 * of an empty path.
 */
#include "platform/qt_file_dialogs.h"

#include <QFileDialog>

namespace platform {

std::optional<QString> QtFileDialogs::saveFileName(QWidget* parent, const QString& caption,
                                                   const QString& suggestedPath,
                                                   const QString& filter) {
    const QString chosen = QFileDialog::getSaveFileName(parent, caption, suggestedPath, filter);
    // An empty name means the dialog was closed without a choice.
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

std::optional<QString> QtFileDialogs::openFileName(QWidget* parent, const QString& caption,
                                                   const QString& folder, const QString& filter) {
    const QString chosen = QFileDialog::getOpenFileName(parent, caption, folder, filter);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

}  // namespace platform
