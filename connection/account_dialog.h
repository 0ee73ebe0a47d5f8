#pragma once

#include <QDialog>

#include "connection/credentials.h"
#include "editions/context.h"
#include "editions/dialog_texts.h"

class QLineEdit;

namespace connection {

// "VPN接入帐号": edits user name and password; writes back the fingerprint
// and flags it read when it opened.
class AccountDialog final : public QDialog {
    Q_OBJECT
public:
    AccountDialog(editions::ConsoleContext& context, QWidget* parent);
    platform::Result<void> save();
    QString filePath() const;

private:
    editions::ConsoleContext& context_;
    const editions::DialogTexts& texts_;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    Credentials kept_;  // pw_hardinfo, pw_hard, pw_otp from the load
};

}  // namespace connection
