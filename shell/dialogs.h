#pragma once

#include "editions/windows.h"

class QWidget;

namespace shell {

// The console's dialogs as the main window opens them. The composition root
// knows every dialog and supplies them (app/dialog_registry.h).
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Shows the dialog modeless; one that is open already comes to the front.
    virtual void open(editions::Window window, QWidget* parent) = 0;
    // The dialog while it is open; nothing once it was closed.
    virtual QWidget* opened(editions::Window window) const = 0;
};

}  // namespace shell
