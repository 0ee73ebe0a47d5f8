#pragma once

#include <QDialog>

#include "editions/context.h"
#include "engine/engine.h"

namespace engine {

// "高级维护": runs the engine's adapter scripts and installs or removes its
// service, without waiting for them.
class MaintenanceDialog final : public QDialog {
    Q_OBJECT
public:
    MaintenanceDialog(editions::ConsoleContext& context, QWidget* parent);
    void run(Tool tool);

private:
    editions::ConsoleContext& context_;
};

}  // namespace engine
