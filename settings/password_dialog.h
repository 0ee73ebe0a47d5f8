#pragma once

#include <QDialog>

#include "editions/context.h"

class QLineEdit;

namespace settings {

// "修改控制台密码": old password, new password and its confirmation.
class PasswordDialog final : public QDialog {
    Q_OBJECT
public:
    PasswordDialog(editions::ConsoleContext& context, QWidget* parent);
    // cmd_ok; true when the new password was stored.
    bool change();

private:
    void warn(const QString& text, const QString& title);
    editions::ConsoleContext& context_;
    QLineEdit* old_ = nullptr;
    QLineEdit* new_ = nullptr;
    QLineEdit* renew_ = nullptr;
};

}  // namespace settings
