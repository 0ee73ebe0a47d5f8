#pragma once

#include <QDialog>

#include "editions/context.h"
#include "platform/result.h"

class QCheckBox;

namespace settings {

// "高级设置": whether the engine's service starts with the machine.
class StartOnBootDialog final : public QDialog {
    Q_OBJECT
public:
    StartOnBootDialog(editions::ConsoleContext& context, QWidget* parent);
    // Command1 (OK); succeeds when the choice was applied and stored.
    platform::Result<void> apply();

private:
    editions::ConsoleContext& context_;
    QCheckBox* box_ = nullptr;
};

}  // namespace settings
