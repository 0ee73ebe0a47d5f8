#include "app/dialog_registry.h"

#include <QWidget>

namespace app {

void DialogRegistry::add(editions::Window window, Factory factory) {
    factories_[window] = std::move(factory);
}

QWidget* DialogRegistry::opened(editions::Window window) const {
    const auto it = open_.find(window);
    QWidget* dialog = it == open_.end() ? nullptr : it->second.data();
    // A dialog that was closed is gone, though its deletion may still be
    // pending: asking for it again makes a new one.
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

void DialogRegistry::open(editions::Window window, QWidget* parent) {
    if (QWidget* open = opened(window)) {
        open->showNormal();
        open->raise();
        open->activateWindow();
        return;
    }
    const auto it = factories_.find(window);
    if (it == factories_.end()) return;
    QWidget* dialog = it->second(parent);
    if (!dialog) return;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    open_[window] = dialog;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

}  // namespace app
