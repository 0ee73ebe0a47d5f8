#include "connection/account_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "editions/windows.h"
#include "platform/forms.h"
#include "platform/textfile.h"
#include "platform/winnames.h"

namespace connection {

AccountDialog::AccountDialog(editions::ConsoleContext& context, QWidget* parent)
    : QDialog(parent), context_(context) {
    const bool en = context_.profile.dialog_language == editions::Language::English;
    auto* grid = new QGridLayout;
    auto* label1 = new QLabel(en ? QStringLiteral("Username") : QStringLiteral("用户名"), this);
    label1->setObjectName(QStringLiteral("Label1"));
    auto* label2 = new QLabel(en ? QStringLiteral("Password") : QStringLiteral("密  码"), this);
    label2->setObjectName(QStringLiteral("Label2"));
    user_ = new QLineEdit(this);
    user_->setObjectName(QStringLiteral("txt_user"));
    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("txt_pwd"));
    platform::revealWhileFocused(password_);
    label1->setBuddy(user_);
    label2->setBuddy(password_);
    grid->addWidget(label1, 0, 0);
    grid->addWidget(user_, 0, 1);
    grid->addWidget(label2, 1, 0);
    grid->addWidget(password_, 1, 1);

    const auto [ok, cancel] = platform::okCancelButtons(this, en, QStringLiteral("Command1"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { save(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);

    platform::setUpDialog(
        this, editions::objectNameOf(editions::Window::Account).toString(),
        en ? QStringLiteral("Account Information") : QStringLiteral("VPN接入帐号"), 0, 0);
    setMinimumWidth(320);

    if (const auto account = readCredentials(filePath(), context_.profile)) {
        kept_ = *account;
        user_->setText(account->user);
        password_->setText(account->password);
    }
}

QString AccountDialog::filePath() const {
    return platform::installPath(context_.installDir, context_.profile.account_file);
}

bool AccountDialog::save() {
    const bool en = context_.profile.dialog_language == editions::Language::English;
    Credentials account = kept_;
    account.user = user_->text();
    account.password = password_->text();
    const QString path = filePath();
    const auto written = platform::writeTextLines(path, credentialLines(context_.profile, account),
                                                  platform::NewFileMode::OwnerOnly);
    if (!written) {
        platform::inform(context_.services.messages, this,
                         platform::saveFailedText(path, written.error(), en),
                         platform::noteTitle(en));
        return false;
    }
    platform::inform(context_.services.messages, this,
                     en ? QStringLiteral("Save successful！") : QStringLiteral("设置成功！"),
                     platform::noteTitle(en));
    close();
    return true;
}

}  // namespace connection
