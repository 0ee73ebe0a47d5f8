#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <map>

#include "shell/dialogs.h"

namespace app {

// Every dialog by its window: how it is made, and the one open. A dialog
// exists at most once and is discarded when closed.
class DialogRegistry final : public QObject, public shell::Dialogs {
    Q_OBJECT
public:
    using Factory = std::function<QWidget*(QWidget* parent)>;

    explicit DialogRegistry(QObject* parent = nullptr) : QObject(parent) {}

    void add(editions::Window window, Factory factory);
    void open(editions::Window window, QWidget* parent) override;
    QWidget* opened(editions::Window window) const override;

private:
    std::map<editions::Window, Factory> factories_;
    std::map<editions::Window, QPointer<QWidget>> open_;
};

}  // namespace app
