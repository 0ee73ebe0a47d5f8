#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace platform {

// The system's file chooser.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // Asks where to save a file, starting at `suggestedPath` (folder and
    // name). Nothing when the operator cancels.
    virtual std::optional<QString> saveFileName(QWidget* parent, const QString& caption,
                                                const QString& suggestedPath,
                                                const QString& filter) = 0;
    // Asks for a file to open, starting in `folder`. Nothing when the
    // operator cancels.
    virtual std::optional<QString> openFileName(QWidget* parent, const QString& caption,
                                                const QString& folder, const QString& filter) = 0;
};

}  // namespace platform
