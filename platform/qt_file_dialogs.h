/*
 * The Qt Widgets implementation of FileDialogs: each override shows a modal dialog and yields the
 * chosen path, or nothing when the user cancels.
 */
#pragma once

#include "platform/file_dialogs.h"

namespace platform {

// The file chooser of Qt Widgets.
class QtFileDialogs final : public FileDialogs {
public:
    std::optional<QString> saveFileName(QWidget* parent, const QString& caption,
                                        const QString& suggestedPath,
                                        const QString& filter) override;
    std::optional<QString> openFileName(QWidget* parent, const QString& caption,
                                        const QString& folder, const QString& filter) override;
};

}  // namespace platform
