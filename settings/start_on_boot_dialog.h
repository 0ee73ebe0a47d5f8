#pragma once

#include <QDialog>

#include "editions/context.h"

class QCheckBox;

namespace settings {

// "高级设置": whether the engine's service starts with the machine.
class StartOnBootDialog final : public QDialog {
    Q_OBJECT
public:
    StartOnBootDialog(editions::ConsoleContext& context, QWidget* parent);
    // Command1 (OK); true when the choice was applied and stored.
    bool apply();

private:
    editions::ConsoleContext& context_;
    QCheckBox* box_ = nullptr;
};

}  // namespace settings
