#pragma once

#include <QString>

class QWidget;

namespace platform {

enum class MessageIcon { None, Information };

// Modal message boxes with one OK button. An empty title shows the
// application's title.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual void show(QWidget* parent, const QString& text, const QString& title,
                      MessageIcon icon) = 0;
};

}  // namespace platform
