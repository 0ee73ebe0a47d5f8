/*
 * Builds the console password change dialog and checks a change step by step before storing it.
 * The constructor lays out three line edits with buddy labels in twips, masks the new and
 * confirmation boxes when the profile asks for it, and wires OK to change(). change() trims the
 * fields and runs the field checks. It then compares the old password with the stored line and
 * requires a non-empty new password equal to its confirmation. Only after all of that does it
 * write. Each refusal is shown through warn() and returned as the result.
 */
#include "settings/password_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "editions/dialog_texts.h"
#include "editions/windows.h"
#include "platform/forms.h"
#include "settings/console_settings.h"

namespace settings {

PasswordDialog::PasswordDialog(editions::ConsoleContext& context, QWidget* parent)
    : QDialog(parent), context_(context) {
    auto label = [this](const char* name, const QString& text, int x, int y, int w, int h) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        platform::placeTwips(l, x, y, w, h + 60);
        return l;
    };
    auto box = [this](const char* name, int y) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        platform::placeTwips(e, 1080, y, 3255, 350);
        return e;
    };
    old_ = box("txt_old", 120);
    new_ = box("txt_new", 600);
    renew_ = box("txt_renew", 1080);
    for (QLineEdit* password : {old_, new_, renew_})
        platform::trimPastedValues(password, platform::Blanks::Keep);
    label("Label1", QStringLiteral("原密码"), 360, 180, 700, 180)->setBuddy(old_);
    label("Label2", QStringLiteral("新密码"), 360, 660, 700, 180)->setBuddy(new_);
    label("Label3", QStringLiteral("确认密码"), 240, 1140, 840, 180)->setBuddy(renew_);
    // The new password and its confirmation show in clear only in the
    // editions that do not mask passwords.
    if (context.profile.mask_passwords)
        for (QLineEdit* masked : {new_, renew_}) platform::maskAlways(masked);
    const auto [ok, exit] = platform::okCancelButtons(
        this, true, QStringLiteral("确定"), QStringLiteral("取消"), QStringLiteral("cmd_exit"));
    platform::placeTwips(ok, 1200, 1800, 1455, 375);
    platform::placeTwips(exit, 2880, 1800, 1455, 375);
    // The result is dropped here because every refusal has already been shown to the operator by
    // warn().
    connect(ok, &QPushButton::clicked, this, [this] { (void)change(); });
    connect(exit, &QPushButton::clicked, this, &QDialog::close);
    setTabOrder(old_, new_);
    setTabOrder(new_, renew_);
    setTabOrder(renew_, ok);
    setTabOrder(ok, exit);
    platform::setUpDialog(this, editions::objectNameOf(editions::Window::PasswordChange).toString(),
                          QStringLiteral("修改控制台密码"), 5220, 2340);
    old_->setFocus();
}

// Returns refuse's result, so each refusal in change() can be both shown and returned in one
// statement.
platform::Result<void> PasswordDialog::warn(const QString& text, const QString& title) {
    return platform::refuse(context_.services.messages, this, text, title);
}

platform::Result<void> PasswordDialog::change() {
    const editions::DialogTexts& t = editions::kChineseTexts;
    // Runs before any check, so every check below sees the fields as trimFieldValues leaves them.
    platform::trimFieldValues(this);
    // Fields are checked in the order old, new, confirm. The first one that fails gets the focus,
    // and its failure is returned; nothing is read or written after it.
    for (const auto& [field, box] :
         {std::pair{u"原密码", old_}, {u"新密码", new_}, {u"确认密码", renew_}}) {
        if (auto checked = editions::checkField(t, QStringView(field), box->text()); !checked) {
            (void)warn(checked.detail(), QStringLiteral("提示"));
            box->setFocus();
            return checked;
        }
    }
    const QString path = context_.settingsPath;
    const auto stored = readConsolePassword(path);
    // A missing or empty settings file refuses the change before any comparison, since there is no
    // stored password to compare with.
    if (!stored) {
        return warn(QStringLiteral("找不到控制台设置文件或文件为空：%1").arg(path),
                    QStringLiteral("警告"));
    }
    // The whole stored line counts, not only its first 20 characters.
    if (old_->text() != *stored) {
        // On a wrong old password only that box is cleared and refocused; the new and confirmation
        // boxes keep their text.
        auto refusal = warn(QStringLiteral("原密码输入错误，请检查！"), QStringLiteral("警告"));
        old_->clear();
        old_->setFocus();
        return refusal;
    }
    // An explicit check that refuses an empty new password, whatever the field checks above
    // allowed.
    if (new_->text().isEmpty()) {
        auto refusal = warn(QStringLiteral("新密码不可为空"), QStringLiteral("警告"));
        new_->setFocus();
        return refusal;
    }
    // On a mismatch both new boxes are cleared so the operator types them again; the focus is left
    // where it is.
    if (renew_->text() != new_->text()) {
        auto refusal =
            warn(QStringLiteral("新密码和确认密码输入不一致，请重输！"), QStringLiteral("提示"));
        new_->clear();
        renew_->clear();
        return refusal;
    }
    // Reached only when every check passed; the profile is passed along with the new text.
    auto written = writeChangedPassword(path, context_.profile, new_->text());
    if (!written) {
        (void)warn(editions::saveFailedMessage(t, path, written), QStringLiteral("提示"));
        return written;
    }
    (void)warn(QStringLiteral("设置成功！"), QStringLiteral("提示"));
    close();
    return written;
}

}  // namespace settings
