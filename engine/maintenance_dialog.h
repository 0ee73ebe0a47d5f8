#pragma once

#include <QDialog>

#include "engine/engine.h"
#include "shell/context.h"

namespace engine {

// "高级维护": runs the engine's adapter scripts and installs or removes its
// service, without waiting for them.
class MaintenanceDialog final : public QDialog {
    Q_OBJECT
public:
    MaintenanceDialog(shell::ConsoleContext& context, QWidget* parent);
    void run(Tool tool);

private:
    shell::ConsoleContext& context_;
};

}  // namespace engine
