/*
 * Dialog that edits the account's user name and password. The constructor builds the form and
 * fills it from the account file, keeping the whole record it read. save() trims the fields,
 * checks the user field and then the password field, and stops at the first failure with a message
 * and focus on that box. It then writes the kept record with only user and password replaced, as
 * an owner-only file. Success shows a message and closes the dialog.
 */
#include "connection/account_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "editions/dialog_texts.h"
#include "editions/windows.h"
#include "engine/engine.h"
#include "platform/forms.h"
#include "platform/textfile.h"

namespace connection {

AccountDialog::AccountDialog(editions::ConsoleContext& context, QWidget* parent)
    : QDialog(parent), context_(context), texts_(editions::dialogTexts(context.profile)) {
    const editions::DialogTexts& t = texts_;
    auto* grid = new QGridLayout;
    auto* label1 = new QLabel(t.accountUserLabel.toString(), this);
    label1->setObjectName(QStringLiteral("Label1"));
    auto* label2 = new QLabel(t.accountPasswordLabel.toString(), this);
    label2->setObjectName(QStringLiteral("Label2"));
    user_ = new QLineEdit(this);
    user_->setObjectName(QStringLiteral("txt_user"));
    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("txt_pwd"));
    if (context.profile.mask_passwords) platform::revealWhileFocused(password_);
    // Pasted user names lose their blanks, while a pasted password keeps them as part of the
    // value.
    platform::trimPastedValues(user_, platform::Blanks::Trim);
    platform::trimPastedValues(password_, platform::Blanks::Keep);
    label1->setBuddy(user_);
    label2->setBuddy(password_);
    grid->addWidget(label1, 0, 0);
    grid->addWidget(user_, 0, 1);
    grid->addWidget(label2, 1, 0);
    grid->addWidget(password_, 1, 1);

    const auto [ok, cancel] = platform::okCancelButtons(
        this, t.pictureButtons, t.ok.toString(), t.cancel.toString(), QStringLiteral("Command1"));
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(platform::buttonRow({ok, cancel}));
    // The result is dropped here: save() has already told the user, and on failure the dialog
    // stays open.
    connect(ok, &QPushButton::clicked, this, [this] { (void)save(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);

    platform::setUpDialog(this, editions::objectNameOf(editions::Window::Account).toString(),
                          t.accountCaption.toString(), 0, 0);
    setMinimumWidth(320);

    // With no readable account file the fields stay empty and kept_ stays default.
    if (const auto account = readCredentials(filePath(), context_.profile)) {
        kept_ = *account;
        user_->setText(account->user);
        password_->setText(account->password);
    }
}

QString AccountDialog::filePath() const {
    return engine::installFile(context_.installDir, context_.profile.account_file);
}

platform::Result<void> AccountDialog::save() {
    const editions::DialogTexts& t = texts_;
    const QString note = t.note.toString();
    platform::trimFieldValues(this);
    for (const auto& [field, box] : {std::pair{t.userField, user_}, {t.passwordField, password_}}) {
        if (auto checked = editions::checkField(t, field, box->text()); !checked) {
            platform::inform(context_.services.messages, this, checked.detail(), note);
            box->setFocus();
            // Returning the failed check lets callers see why nothing was written.
            return checked;
        }
    }
    // Starting from the loaded record writes every other field back unchanged.
    Credentials account = kept_;
    account.user = user_->text();
    account.password = password_->text();
    const QString path = filePath();
    auto written = platform::writeTextLines(path, credentialLines(context_.profile, account),
                                            platform::NewFileMode::OwnerOnly);
    if (!written) {
        platform::inform(context_.services.messages, this,
                         editions::saveFailedMessage(t, path, written), note);
        return written;
    }
    platform::inform(context_.services.messages, this, t.accountSaved.toString(), note);
    close();
    return written;
}

}  // namespace connection
