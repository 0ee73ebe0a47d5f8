#pragma once

#include <QDialog>
#include <functional>

#include "editions/context.h"
#include "editions/dialog_texts.h"

class QLineEdit;

namespace engine {
class ManagementClient;
}

namespace connection {

// "动态口令": the engine waits for the account and a one-time password. OK
// hands both to the engine through its management client; cancelling (the
// cancel button, Escape or the close box) stops the engine, which cannot go
// on without them. The one-time password lives only in the box and in the
// line sent.
class OtpDialog final : public QDialog {
    Q_OBJECT
public:
    OtpDialog(editions::ConsoleContext& context, engine::ManagementClient& client,
              std::function<void()> stopEngine, QWidget* parent);

    // Sends the account and closes; false (dialog open) when a field is
    // refused.
    platform::Result<void> submit();
    void reject() override;

private:
    // The engine asked again (after a rejected password): an empty box.
    void freshPrompt();

    editions::ConsoleContext& context_;
    const editions::DialogTexts& texts_;
    engine::ManagementClient& client_;
    std::function<void()> stopEngine_;
    QLineEdit* user_ = nullptr;
    QLineEdit* otp_ = nullptr;
    bool settled_ = false;  // answered or cancelled
};

}  // namespace connection
