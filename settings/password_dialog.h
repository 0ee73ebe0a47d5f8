#pragma once

#include <QDialog>

#include "editions/context.h"
#include "platform/result.h"

class QLineEdit;

namespace settings {

// "修改控制台密码": old password, new password and its confirmation.
class PasswordDialog final : public QDialog {
    Q_OBJECT
public:
    PasswordDialog(editions::ConsoleContext& context, QWidget* parent);
    // cmd_ok; succeeds when the new password was stored.
    platform::Result<void> change();

private:
    // Tells the operator `text`; the refusal it stands for.
    platform::Result<void> warn(const QString& text, const QString& title);
    editions::ConsoleContext& context_;
    QLineEdit* old_ = nullptr;
    QLineEdit* new_ = nullptr;
    QLineEdit* renew_ = nullptr;
};

}  // namespace settings
