#pragma once

#include <QDialog>

#include "shell/context.h"

class QCheckBox;

namespace settings {

// "高级设置": whether the engine's service starts with the machine.
class BootDialog final : public QDialog {
    Q_OBJECT
public:
    BootDialog(shell::ConsoleContext& context, QWidget* parent);
    // Command1 (OK); true when the choice was applied and stored.
    bool apply();

private:
    shell::ConsoleContext& context_;
    QCheckBox* box_ = nullptr;
};

}  // namespace settings
