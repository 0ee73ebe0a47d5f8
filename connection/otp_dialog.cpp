/*
 * Asks the operator for whatever the engine's management client is waiting for: an account with a
 * one-time password, a static-challenge response with a password, or a server challenge's response
 * alone. On construction it checks that the configuration and the credentials file are the
 * operator's own before taking the saved account, and it tells the client which service peers to
 * expect. The client's password and response signals come back through `freshPrompt`, and `layOut`
 * shows the rows the current question's kind needs. `submit` checks the fields, sends them with
 * the call matching the kind, clears the secrets and closes. `reject` stops the engine unless
 * `settled_` says the question was already answered or cancelled.
 */
#include "connection/otp_dialog.h"

#include <sys/stat.h>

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
#include "profile/service_contract.h"

namespace connection {

namespace {
using Kind = engine::ManagementClient::Question::Kind;

constexpr QStringView kCaption = u"动态口令";
constexpr QStringView kUserLabel = u"用户名";
constexpr QStringView kPasswordLabel = u"密码";
constexpr QStringView kOtpLabel = u"动态口令";
constexpr QStringView kResponseLabel = u"应答";
// Messages for a field that is empty when `checkFields` requires it to be filled.
constexpr QStringView kOtpMissing = u"动态口令：请输入动态口令。";
constexpr QStringView kPasswordMissing = u"密码：请输入密码。";
constexpr QStringView kResponseMissing = u"应答：请输入上面的问题所要求的应答。";
constexpr QStringView kNotWaiting = u"VPN服务已不再等待动态口令，请重新启动VPN服务。";
constexpr QStringView kResponseRefused = u"验证码（应答）错误，请重新输入";
constexpr QStringView kForeignProfile = u"当前配置文件由其他操作员保存，请输入您的口令";

// Whether a file is the operator's alone: theirs, by no other name, and
// nobody else may write it.
bool operatorsOwn(const platform::Result<platform::FileStatus>& status, uid_t operatorId) {
    // A status that could not be read counts as not the operator's. The mode check lets 0640 pass,
    // while 0660 or 0602 fails.
    return status && status->owner == operatorId && status->names == 1 &&
           (status->mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Ties the label to its box, so the label's shortcut and accessibility point at that box.
QLabel* fieldLabel(QStringView text, const char* name, QLineEdit* buddy, QWidget* parent) {
    auto* label = new QLabel(text.toString(), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setBuddy(buddy);
    return label;
}

QLineEdit* box(const char* name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

// Uses the injected ownership service when the context provides one, and the system's otherwise.
platform::Ownership& ownershipOf(const editions::ConsoleContext& context) {
    return context.services.ownership ? *context.services.ownership : platform::systemOwnership();
}

// None means no credentials file was found; Foreign means one of the files failed the ownership
// check.
enum class Saved { Usable, None, Foreign };

// Whether the saved account may fill the answer: the configuration and the
// credentials file must both be the operator's. The install directory's
// links are followed only where they are the package's own.
Saved savedAccountFor(const editions::ConsoleContext& context) {
    const platform::Ownership& ownership = ownershipOf(context);
    const platform::InstallLinks links{
        0, QStringLiteral("/var/lib/") + context.profile.deliverable.toString()};
    const uid_t self = ownership.currentUser();
    const auto config =
        ownership.fileStatus(context.installDir, contract::words(contract::kConfigFile), links);
    // The configuration is checked first: if it is not the operator's, the saved account is
    // refused whatever the credentials file looks like.
    if (!operatorsOwn(config, self)) return Saved::Foreign;
    const auto account =
        ownership.fileStatus(context.installDir, context.profile.account_file.toString(), links);
    // Only a missing file counts as None; any other failure to read its status falls through to
    // `operatorsOwn` and gives Foreign.
    if (!account && account.why() == platform::Failure::NotFound) return Saved::None;
    return operatorsOwn(account, self) ? Saved::Usable : Saved::Foreign;
}
}  // namespace

// Order matters here: the client learns its service peers before anything can be sent, and the
// saved account is read before the user box is filled and laid out.
OtpDialog::OtpDialog(editions::ConsoleContext& context, engine::ManagementClient& client,
                     std::function<void()> stopEngine, QWidget* parent)
    : QDialog(parent),
      context_(context),
      texts_(editions::dialogTexts(context.profile)),
      client_(client),
      stopEngine_(std::move(stopEngine)) {
    refusal_ = new QLabel(kResponseRefused.toString(), this);
    refusal_->setObjectName(QStringLiteral("lbl_refused"));
    refusal_->setStyleSheet(QStringLiteral("color: #d21e1e;"));
    // The question comes from the server or the configuration: plain text,
    // never markup or a link.
    challenge_ = new QLabel(this);
    challenge_->setObjectName(QStringLiteral("lbl_challenge"));
    challenge_->setTextFormat(Qt::PlainText);
    challenge_->setWordWrap(true);
    challenge_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    challenge_->setAccessibleName(QStringLiteral("验证问题"));
    savedNote_ = new QLabel(kForeignProfile.toString(), this);
    savedNote_->setObjectName(QStringLiteral("lbl_saved_account"));
    savedNote_->setTextFormat(Qt::PlainText);
    savedNote_->setWordWrap(true);
    user_ = box("txt_user", this);
    password_ = box("txt_password", this);
    // Named also while its row is hidden, when its label names no box.
    password_->setAccessibleName(kPasswordLabel.toString());
    // The password box is masked in every mode; `maskAlways` is not undone here.
    platform::maskAlways(password_);
    otp_ = box("txt_otp", this);
    userLabel_ = fieldLabel(kUserLabel, "Label1", user_, this);
    passwordLabel_ = fieldLabel(kPasswordLabel, "Label3", password_, this);
    otpLabel_ = fieldLabel(kOtpLabel, "Label2", otp_, this);
    auto* grid = new QGridLayout;
    grid->addWidget(userLabel_, 0, 0);
    grid->addWidget(user_, 0, 1);
    grid->addWidget(passwordLabel_, 1, 0);
    grid->addWidget(password_, 1, 1);
    grid->addWidget(otpLabel_, 2, 0);
    grid->addWidget(otp_, 2, 1);

    const auto [ok, cancel] =
        platform::okCancelButtons(this, texts_.pictureButtons, texts_.ok.toString(),
                                  texts_.cancel.toString(), QStringLiteral("cmd_quxiao"));
    // Default button, so Enter in any box submits.
    ok->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(refusal_);
    layout->addWidget(savedNote_);
    layout->addWidget(challenge_);
    layout->addLayout(grid);
    layout->addLayout(platform::buttonRow({ok, cancel}));
    connect(ok, &QPushButton::clicked, this, [this] { (void)submit(); });
    connect(cancel, &QPushButton::clicked, this, &OtpDialog::reject);
    // Only the "Auth" realm re-prompts; password requests for other realms are left to other
    // handlers.
    connect(&client_, &engine::ManagementClient::passwordRequested, this,
            [this](const QString& realm) {
                if (realm == u"Auth") freshPrompt();
            });
    connect(&client_, &engine::ManagementClient::responseWanted, this, &OtpDialog::freshPrompt);

    client_.setServicePeers(
        engine::servicePeersOf(context_.profile.deliverable, ownershipOf(context_)));
    takeSavedAccount();
    user_->setText(savedUser_);
    layOut();

    setMinimumWidth(320);
    adjustSize();
    platform::setUpDialog(this,
                          editions::objectNameOf(editions::Window::OneTimePassword).toString(),
                          kCaption.toString(), 0, 0);
    (user_->isVisible() && user_->text().isEmpty() ? user_ : otp_)->setFocus();
}

void OtpDialog::showRefusal() { refusal_->setVisible(client_.details().responseRefused); }
// `foreignProfile_` is set on every call, but the credentials file is read only when the account
// is usable. A read failure leaves the saved user and password empty.
void OtpDialog::takeSavedAccount() {
    const Saved saved = savedAccountFor(context_);
    foreignProfile_ = saved == Saved::Foreign;
    if (saved != Saved::Usable) return;
    if (const auto account =
            readCredentials(engine::installFile(context_.installDir, context_.profile.account_file),
                            context_.profile)) {
        savedUser_ = account->user;
        savedPassword_ = account->password;
    }
}

// Kind decides the rows. Account hides the question and labels the answer as the one-time
// password. Static adds the password row. Dynamic shows the server's user name read-only.
// PendingAuth hides the user row. Every kind except Account shows the question and labels the
// answer as the response.
void OtpDialog::layOut() {
    showRefusal();
    const engine::ManagementClient::Question& question = client_.question();
    const bool challenged = question.kind != Kind::Account;
    // Said where the account is asked for.
    savedNote_->setVisible(foreignProfile_ &&
                           (question.kind == Kind::Account || question.kind == Kind::Static));
    challenge_->setVisible(challenged);
    challenge_->setText(challenged ? question.prompt.text : QString());
    // The server names the account it asks about; otherwise it is the
    // operator's, from the credentials file unless typed over.
    const bool serversUser = question.kind == Kind::Dynamic;
    // Leaving a Dynamic question puts the saved user back; otherwise the box keeps whatever the
    // operator typed.
    if (serversUser)
        user_->setText(question.user);
    else if (user_->isReadOnly())
        user_->setText(savedUser_);
    user_->setReadOnly(serversUser);
    userLabel_->setVisible(question.kind != Kind::PendingAuth);
    user_->setVisible(question.kind != Kind::PendingAuth);
    const bool withPassword = question.kind == Kind::Static;
    passwordLabel_->setVisible(withPassword);
    // A hidden row names no box.
    passwordLabel_->setBuddy(withPassword ? password_ : nullptr);
    password_->setVisible(withPassword);
    // The saved password only fills an empty box; since `submit` clears the box, a re-asked Static
    // question gets the saved password again.
    if (withPassword && password_->text().isEmpty()) password_->setText(savedPassword_);
    otpLabel_->setText((challenged ? kResponseLabel : kOtpLabel).toString());
    // The answer is visible while typed only for a challenge whose prompt asks for echo; the
    // one-time password is always masked.
    if (challenged && question.prompt.echo) {
        otp_->setEchoMode(QLineEdit::Normal);
        otp_->setStyleSheet(QString());
    } else {
        platform::maskAlways(otp_);
    }
    adjustSize();
}

// `settled_` is cleared because a new question is pending, so cancelling it stops the engine
// again; the old answer is cleared.
void OtpDialog::freshPrompt() {
    settled_ = false;
    otp_->clear();
    layOut();
    (password_->isVisible() && password_->text().isEmpty() ? password_ : otp_)->setFocus();
}

// The fields depend on the kind: Account and Static check the user, Static also the password, and
// every kind checks the answer box. Each field goes through `checkField` first; the first one
// refused gets the message and the focus, and its result is returned.
platform::Result<void> OtpDialog::checkFields() {
    const QString note = texts_.note.toString();
    const Kind kind = client_.question().kind;
    const QStringView answerName = kind == Kind::Account ? kOtpLabel : kResponseLabel;
    std::vector<std::pair<QStringView, QLineEdit*>> fields;
    if (kind == Kind::Account || kind == Kind::Static) fields.emplace_back(kUserLabel, user_);
    if (kind == Kind::Static) fields.emplace_back(kPasswordLabel, password_);
    fields.emplace_back(answerName, otp_);
    for (const auto& [field, edit] : fields) {
        if (auto checked = editions::checkField(texts_, field, edit->text()); !checked) {
            platform::inform(context_.services.messages, this, checked.detail(), note);
            edit->setFocus();
            return checked;
        }
    }
    // An empty password is refused only for Static. An empty answer is refused for Account always,
    // and for other kinds only when the prompt marks a response as required.
    QLineEdit* missing = nullptr;
    QStringView why;
    if (kind == Kind::Static && password_->text().isEmpty()) {
        missing = password_;
        why = kPasswordMissing;
    } else if (otp_->text().isEmpty() &&
               (kind == Kind::Account || client_.question().prompt.responseRequired)) {
        missing = otp_;
        why = kind == Kind::Account ? kOtpMissing : kResponseMissing;
    }
    if (!missing) return {};
    auto refusal = platform::refuse(context_.services.messages, this, why.toString(), note);
    missing->setFocus();
    return refusal;
}

// Account sends user and one-time password; Static sends user, password and response; Dynamic and
// PendingAuth send the response alone.
platform::Result<void> OtpDialog::send() {
    switch (client_.question().kind) {
        case Kind::Account:
            return client_.sendAccount(user_->text(), otp_->text());
        case Kind::Static:
            return client_.sendStaticResponse(user_->text(), password_->text(), otp_->text());
        case Kind::Dynamic:
        case Kind::PendingAuth:
            break;
    }
    return client_.sendChallengeResponse(otp_->text());
}

// A refused field returns with the dialog open and the boxes intact. After sending, the secrets
// are cleared whether or not the send worked.
platform::Result<void> OtpDialog::submit() {
    if (auto checked = checkFields(); !checked) return checked;
    auto sent = send();
    otp_->clear();
    password_->clear();
    // `QDialog::close` runs through `reject()`, so `settled_` must already be true. Otherwise
    // closing after a send would stop the engine.
    settled_ = true;
    // Without a connection the engine has ended or no longer waits: there is
    // nothing left to answer. Something other than the service on the
    // socket was told nothing; the client says what to do.
    if (!sent)
        platform::inform(context_.services.messages, this,
                         sent.error().hint.isEmpty() ? kNotWaiting.toString() : sent.error().hint,
                         texts_.note.toString());
    close();
    return sent;
}

// Escape, the close box and the cancel button all arrive here. The engine is stopped at most once
// per pending question, and the secrets are cleared in every case.
void OtpDialog::reject() {
    otp_->clear();
    password_->clear();
    if (!settled_) {
        settled_ = true;
        if (stopEngine_) stopEngine_();
    }
    QDialog::reject();
}

}  // namespace connection
