#include "connection/otp_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "connection/credentials.h"
#include "editions/windows.h"
#include "engine/engine.h"
#include "engine/management_client.h"
#include "platform/forms.h"

namespace connection {

namespace {
constexpr QStringView kCaption = u"动态口令";
constexpr QStringView kUserLabel = u"用户名";
constexpr QStringView kOtpLabel = u"动态口令";
constexpr QStringView kOtpMissing = u"动态口令：请输入动态口令。";
constexpr QStringView kNotWaiting = u"VPN服务已不再等待动态口令，请重新启动VPN服务。";
}  // namespace

OtpDialog::OtpDialog(editions::ConsoleContext& context, engine::ManagementClient& client,
                     std::function<void()> stopEngine, QWidget* parent)
    : QDialog(parent),
      context_(context),
      texts_(editions::dialogTexts(context.profile)),
      client_(client),
      stopEngine_(std::move(stopEngine)) {
    auto* userLabel = new QLabel(kUserLabel.toString(), this);
    userLabel->setObjectName(QStringLiteral("Label1"));
    auto* otpLabel = new QLabel(kOtpLabel.toString(), this);
    otpLabel->setObjectName(QStringLiteral("Label2"));
    user_ = new QLineEdit(this);
    user_->setObjectName(QStringLiteral("txt_user"));
    otp_ = new QLineEdit(this);
    otp_->setObjectName(QStringLiteral("txt_otp"));
    platform::maskAlways(otp_);
    userLabel->setBuddy(user_);
    otpLabel->setBuddy(otp_);
    auto* grid = new QGridLayout;
    grid->addWidget(userLabel, 0, 0);
    grid->addWidget(user_, 0, 1);
    grid->addWidget(otpLabel, 1, 0);
    grid->addWidget(otp_, 1, 1);

    const auto [ok, cancel] =
        platform::okCancelButtons(this, texts_.pictureButtons, texts_.ok.toString(),
                                  texts_.cancel.toString(), QStringLiteral("cmd_quxiao"));
    ok->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(platform::buttonRow({ok, cancel}));
    connect(ok, &QPushButton::clicked, this, [this] { (void)submit(); });
    connect(cancel, &QPushButton::clicked, this, &OtpDialog::reject);
    connect(&client_, &engine::ManagementClient::passwordRequested, this,
            [this](const QString& realm) {
                if (realm == u"Auth") freshPrompt();
            });

    if (const auto account =
            readCredentials(engine::installFile(context_.installDir, context_.profile.account_file),
                            context_.profile))
        user_->setText(account->user);

    setMinimumWidth(320);
    adjustSize();
    platform::setUpDialog(this,
                          editions::objectNameOf(editions::Window::OneTimePassword).toString(),
                          kCaption.toString(), 0, 0);
    (user_->text().isEmpty() ? user_ : otp_)->setFocus();
}

void OtpDialog::freshPrompt() {
    settled_ = false;
    otp_->clear();
    otp_->setFocus();
}

platform::Result<void> OtpDialog::submit() {
    const QString note = texts_.note.toString();
    for (const auto& [field, box] : {std::pair{kUserLabel, user_}, {kOtpLabel, otp_}}) {
        if (auto checked = editions::checkField(texts_, field, box->text()); !checked) {
            platform::inform(context_.services.messages, this, checked.detail(), note);
            box->setFocus();
            return checked;
        }
    }
    if (otp_->text().isEmpty()) {
        auto refusal =
            platform::refuse(context_.services.messages, this, kOtpMissing.toString(), note);
        otp_->setFocus();
        return refusal;
    }
    auto sent = client_.sendAccount(user_->text(), otp_->text());
    otp_->clear();
    settled_ = true;
    // Without a connection the engine has ended or no longer waits: there is
    // nothing left to answer.
    if (!sent) platform::inform(context_.services.messages, this, kNotWaiting.toString(), note);
    close();
    return sent;
}

void OtpDialog::reject() {
    otp_->clear();
    if (!settled_) {
        settled_ = true;
        if (stopEngine_) stopEngine_();
    }
    QDialog::reject();
}

}  // namespace connection
