#pragma once

#include <QDialog>
#include <functional>

#include "editions/context.h"
#include "editions/dialog_texts.h"

class QLabel;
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
//
// The same dialog takes the response to a challenge: the configuration's
// static challenge (with the account from the credentials file, the
// password in a box of its own), or a question of the server's (the
// response alone). The challenge's text is shown as plain text, and the
// response is shown while typed only where the challenge says so.
//
// The saved account goes into the boxes only when the configuration the
// engine runs and the credentials file are both the operator's own: a
// profile another operator saved could send the password to a server of
// theirs. Nothing secret is sent unless the VPN service is at the other end
// of the management socket.
class OtpDialog final : public QDialog {
    Q_OBJECT
public:
    OtpDialog(editions::ConsoleContext& context, engine::ManagementClient& client,
              std::function<void()> stopEngine, QWidget* parent);

    // Sends the answer and closes; false (dialog open) when a field is
    // refused.
    platform::Result<void> submit();
    void reject() override;

private:
    // The engine asked again (after a rejected password, or with another
    // question): the boxes the question needs, the answer box empty.
    void freshPrompt();
    // Shows what the engine's current question needs.
    void layOut();
    // Whether the server refused the last response: said above the question.
    void showRefusal();
    platform::Result<void> checkFields();
    platform::Result<void> send();
    // Takes the saved account when it is the operator's to use.
    void takeSavedAccount();

    editions::ConsoleContext& context_;
    const editions::DialogTexts& texts_;
    engine::ManagementClient& client_;
    std::function<void()> stopEngine_;
    QString savedUser_;
    QString savedPassword_;
    QLabel* refusal_ = nullptr;
    bool foreignProfile_ = false;  // the saved account was left out
    QLabel* challenge_ = nullptr;
    QLabel* savedNote_ = nullptr;
    QLabel* userLabel_ = nullptr;
    QLabel* passwordLabel_ = nullptr;
    QLabel* otpLabel_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* otp_ = nullptr;
    bool settled_ = false;  // answered or cancelled
};

}  // namespace connection
