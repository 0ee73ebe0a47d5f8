/*
 * Lets the operator import a VPN profile as the service's config.ovpn, optionally together with an
 * account for the credentials file. `ImportDialog::load` runs `importProfile`, shows what the
 * service will do with the profile or why it refuses it, and checks whether an account is already
 * saved. When the profile needs an account and none is saved, an `ImportAccountPrompt` opens and
 * hands the typed account back through a callback into `typed_`. `save` needs a successful `load`
 * first: it keeps the old config as config.ovpn.bak, then writes the credentials file and
 * config.ovpn. If writing config.ovpn fails, it puts the credentials file back as it was.
 */
#include "connection/import_dialog.h"

#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "editions/dialog_texts.h"
#include "editions/windows.h"
#include "engine/engine.h"
#include "platform/file_dialogs.h"
#include "platform/forms.h"
#include "platform/replacing_file.h"
#include "platform/textfile.h"

namespace connection {

namespace {

// The import's own texts are Chinese in every edition.
const editions::DialogTexts& kTexts = editions::kChineseTexts;

// Readable by the operators' group, written by its owner (0640): the
// service refuses a config.ovpn that anybody else may change.
constexpr platform::NewFileMode kConfigMode = platform::NewFileMode::SharedReadOnly;

// Builds a word-wrapped label whose text can be selected with the mouse but not edited. The intro,
// file, account and warning lines all use it.
QLabel* wrappedLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

// `offered` only pre-fills the boxes. Nothing is saved here: the `accepted` callback receives the
// account and decides what to do with it.
ImportAccountPrompt::ImportAccountPrompt(editions::ConsoleContext& context,
                                         const std::optional<Credentials>& offered,
                                         std::function<void(const Credentials&)> accepted,
                                         QWidget* parent)
    : QDialog(parent), context_(context), accepted_(std::move(accepted)) {
    auto* intro = wrappedLabel(this, "lbl_intro");
    intro->setText(QStringLiteral("这个配置文件需要VPN帐号，而“%1”中还没有保存帐号。请输入"
                                  "用户名和密码，导入时一并保存。")
                       .arg(engineAccountDialog(context_.profile)));
    auto* grid = new QGridLayout;
    user_ = new QLineEdit(this);
    user_->setObjectName(QStringLiteral("txt_user"));
    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("txt_pwd"));
    // Masking is optional: it applies only when the profile's `mask_passwords` is set.
    if (context.profile.mask_passwords) platform::revealWhileFocused(password_);
    // Pasted user names lose surrounding blanks, while pasted passwords keep them, so a blank that
    // belongs to a password survives pasting.
    platform::trimPastedValues(user_, platform::Blanks::Trim);
    platform::trimPastedValues(password_, platform::Blanks::Keep);
    auto* label1 = new QLabel(kTexts.accountUserLabel.toString(), this);
    label1->setBuddy(user_);
    auto* label2 = new QLabel(kTexts.accountPasswordLabel.toString(), this);
    label2->setBuddy(password_);
    grid->addWidget(label1, 0, 0);
    grid->addWidget(user_, 0, 1);
    grid->addWidget(label2, 1, 0);
    grid->addWidget(password_, 1, 1);
    const auto buttons = platform::okCancelButtons(
        this, editions::dialogTexts(context.profile).pictureButtons, kTexts.ok.toString(),
        kTexts.cancel.toString(), QStringLiteral("cmd_cancel"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(grid);
    layout->addLayout(platform::buttonRow(buttons));
    // OK goes to the overridden `accept`, which validates first. Cancel only closes, so the
    // caller's callback never runs and nothing it holds changes.
    connect(buttons.ok, &QPushButton::clicked, this, &ImportAccountPrompt::accept);
    connect(buttons.cancel, &QPushButton::clicked, this, &QDialog::close);
    platform::setUpDialog(this, QStringLiteral("form_import_account"),
                          kTexts.accountCaption.toString(), 0, 0);
    // Window-modal: only the parent import dialog is blocked while this prompt is open.
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(320);
    if (offered) {
        user_->setText(offered->user);
        password_->setText(offered->password);
    }
}

// Every field is trimmed before any check runs, so the checks and the handed-over account see the
// same text. The first field that fails gets the message and the focus, and the dialog stays open.
void ImportAccountPrompt::accept() {
    const QString note = kTexts.note.toString();
    platform::trimFieldValues(this);
    for (const auto& [field, box] :
         {std::pair{kTexts.userField, user_}, {kTexts.passwordField, password_}}) {
        if (auto checked = editions::checkField(kTexts, field, box->text()); !checked) {
            platform::inform(context_.services.messages, this, checked.detail(), note);
            box->setFocus();
            return;
        }
    }
    // The user name must contain non-blank text, but an empty password passes this check.
    if (user_->text().trimmed().isEmpty()) {
        platform::inform(context_.services.messages, this, QStringLiteral("请输入用户名。"), note);
        user_->setFocus();
        return;
    }
    Credentials account;
    account.user = user_->text();
    account.password = password_->text();
    // The callback runs before `close()`, so the import dialog records the account and updates its
    // label while this prompt still exists.
    accepted_(account);
    close();
}

// OK stays disabled until `load` succeeds. The dialog shows nothing useful until `load` is called.
ImportDialog::ImportDialog(editions::ConsoleContext& context, QWidget* parent)
    : QDialog(parent), context_(context) {
    file_ = wrappedLabel(this, "lbl_file");
    auto* heading = new QLabel(QStringLiteral("VPN服务将这样使用这个配置文件："), this);
    report_ = new QPlainTextEdit(this);
    report_->setObjectName(QStringLiteral("txt_report"));
    report_->setReadOnly(true);
    report_->setAccessibleName(heading->text());
    heading->setBuddy(report_);
    account_ = wrappedLabel(this, "lbl_account");
    warning_ = wrappedLabel(this, "lbl_warning");
    warning_->setStyleSheet(QStringLiteral("color: red"));
    warning_->setText(QStringLiteral(
        "注意：导入后，现在的 config.ovpn 保存为 config.ovpn.bak。以后在“参数设置”中按“确定”，"
        "会用本版本的模板重新写 config.ovpn，导入的配置文件就被替换了。"));
    const auto buttons = platform::okCancelButtons(
        this, editions::dialogTexts(context.profile).pictureButtons, kTexts.ok.toString(),
        kTexts.cancel.toString(), QStringLiteral("cmd_cancel"));
    ok_ = buttons.ok;
    auto* other = new QPushButton(QStringLiteral("另选文件..."), this);
    other->setObjectName(QStringLiteral("cmd_other"));
    // The alternative-file button works only when a file-dialog service is provided; `chooseOther`
    // checks for it again.
    other->setEnabled(context.services.fileDialogs != nullptr);
    auto* row = platform::buttonRow(buttons);
    row->insertWidget(0, other);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(file_);
    layout->addWidget(heading);
    layout->addWidget(report_);
    layout->addWidget(account_);
    layout->addWidget(warning_);
    layout->addLayout(row);
    // The result of `save` is dropped here because every failure path has already informed the
    // operator or opened the account prompt.
    connect(ok_, &QPushButton::clicked, this, [this] { (void)save(); });
    connect(other, &QPushButton::clicked, this, &ImportDialog::chooseOther);
    connect(buttons.cancel, &QPushButton::clicked, this, &QDialog::close);
    platform::setUpDialog(this, editions::objectNameOf(editions::Window::ImportProfile).toString(),
                          QStringLiteral("导入配置文件"), 0, 0);
    setMinimumSize(560, 360);
    ok_->setEnabled(false);
}

QString ImportDialog::configPath() const {
    // Through root's links only, as the save goes: the .bak beside it.
    return platform::savedFilePath(engine::installFile(context_.installDir, contract::kConfigFile));
}

// Unlike `configPath`, this path is used as `installFile` returns it, without passing through
// `savedFilePath`.
QString ImportDialog::credentialsPath() const {
    return engine::installFile(context_.installDir, contract::kCredentialsFile);
}

// State from the previous profile is cleared first: the typed account, the saved user name and any
// open prompt all belong to the old file. On failure `profile_` stays empty, so `save` refuses and
// only the refusal detail is shown.
void ImportDialog::load(const QString& profilePath) {
    profile_.reset();
    typed_.reset();
    savedUser_.clear();
    if (prompt_) prompt_->close();
    profilePath_ = profilePath;
    file_->setText(QStringLiteral("配置文件：%1").arg(profilePath));
    auto imported = importProfile(profilePath);
    ok_->setEnabled(imported.ok());
    account_->setVisible(imported && imported->usesAccount);
    warning_->setVisible(imported.ok());
    if (!imported) {
        report_->setPlainText(imported.detail());
        return;
    }
    profile_ = std::move(*imported);
    // With no notes the service uses the whole file; otherwise the notes are shown one per line,
    // so notes {"a","b"} appear as "a", newline, "b".
    report_->setPlainText(profile_->notes.isEmpty()
                              ? QStringLiteral("VPN服务会使用这个配置文件的全部内容。")
                              : profile_->notes.join(u'\n'));
    if (!profile_->usesAccount) return;
    // An unreadable credentials file and a saved empty user name are handled the same way:
    // `savedUser_` stays empty and the prompt opens at once.
    if (const auto saved = readCredentials(credentialsPath(), context_.profile);
        saved && !saved->user.isEmpty())
        savedUser_ = saved->user;
    showAccount();
    if (savedUser_.isEmpty()) askAccount();
}

// "另选文件...": another profile in place of this one; nothing changes when
// the operator cancels.
void ImportDialog::chooseOther() {
    platform::FileDialogs* files = context_.services.fileDialogs;
    if (!files) return;
    const auto chosen = files->openFileName(
        this, QStringLiteral("导入配置文件"), QFileInfo(profilePath_).absolutePath(),
        QStringLiteral("OpenVPN 配置文件 (*.ovpn *.conf);;所有文件 (*)"));
    // Only a chosen file reloads; a cancelled file dialog leaves the current profile and its state
    // untouched.
    if (chosen) load(*chosen);
}

// The account is pwd.txt's, which the dialog engineAccountDialog() names sets.
void ImportDialog::showAccount() {
    // A saved account takes precedence over a typed one; with neither, the label says the account
    // will be asked for on OK.
    const QString dialog = engineAccountDialog(context_.profile);
    if (!savedUser_.isEmpty())
        account_->setText(
            QStringLiteral("帐号：使用“%1”中保存的帐号“%2”。").arg(dialog, savedUser_));
    else if (typed_)
        account_->setText(
            QStringLiteral("帐号：导入时把帐号“%1”保存到“%2”中。").arg(typed_->user, dialog));
    else
        account_->setText(
            QStringLiteral("帐号：这个配置文件需要VPN帐号，“%1”中还没有。按“确定”时会请您输入。")
                .arg(dialog));
}

// A prompt that is already visible is brought to the front instead of opening a second one.
// Callers must have a loaded `profile_`, because it is read for the offered account.
void ImportDialog::askAccount() {
    if (prompt_ && prompt_->isVisible()) {
        prompt_->raise();
        prompt_->activateWindow();
        return;
    }
    prompt_ = new ImportAccountPrompt(
        context_, typed_ ? typed_ : profile_->account,
        [this](const Credentials& account) {
            typed_ = account;
            showAccount();
        },
        this);
    // The prompt deletes itself on close; the `QPointer` then turns null, so the next call builds
    // a fresh prompt.
    prompt_->setAttribute(Qt::WA_DeleteOnClose);
    prompt_->show();
    prompt_->raise();
    prompt_->activateWindow();
}

// Returns the same result it reports, so each caller can report and return in one statement.
platform::Result<void> ImportDialog::failed(const QString& path,
                                            const platform::Result<void>& result) {
    platform::inform(context_.services.messages, this,
                     editions::saveFailedMessage(kTexts, path, result), kTexts.note.toString());
    return result;
}

// The file it replaces stays beside it as config.ovpn.bak, as it was.
platform::Result<void> ImportDialog::keepOldConfig(const QString& config) {
    // Read as the save finds it: a link or a FIFO put there is not kept.
    const auto old = platform::readReplacedFile(config);
    // An error reading the file aborts the save. If there is no old file there is nothing to keep,
    // and the save goes on.
    if (!old) return failed(config, old.error());
    if (!*old) return {};
    const QString backup = config + QStringLiteral(".bak");
    // The backup gets the same mode as config.ovpn itself and is written atomically.
    if (auto kept = platform::writeFileAtomically(backup, **old, kConfigMode); !kept)
        return failed(backup, kept);
    return {};
}

// pwd.txt first when the operator typed an account, then config.ovpn; a
// config.ovpn that cannot be written takes the new pwd.txt back.
platform::Result<void> ImportDialog::writeAccountAndConfig(const QString& config) {
    // Whether the credentials file existed, and its old contents, are taken before writing,
    // because both are needed to undo the write. An unreadable old file counts as having no
    // contents to restore.
    const QString account = credentialsPath();
    const bool accountExisted = QFileInfo::exists(account);
    std::optional<QByteArray> before;
    if (typed_) {
        before = platform::readReplacedFile(account).value_or(std::nullopt);
        // The credentials file is written owner-only, unlike config.ovpn, which the operators'
        // group may read.
        auto written = platform::writeTextLines(account, credentialLines(context_.profile, *typed_),
                                                platform::NewFileMode::OwnerOnly);
        if (!written) return failed(account, written);
    }
    auto written = platform::writeFileAtomically(config, profile_->text, kConfigMode);
    // Undo on failure: old contents are written back, or a file this save created is removed. The
    // results of both are ignored, and the config error is the one reported. For example, with no
    // credentials file before, `before` is empty and `accountExisted` false, so the new file is
    // removed.
    if (!written) {
        if (typed_ && before)
            (void)platform::writeFileAtomically(account, *before, platform::NewFileMode::OwnerOnly);
        if (typed_ && !accountExisted) (void)platform::removeSavedFile(account);
        return failed(config, written);
    }
    return {};
}

platform::Result<void> ImportDialog::save() {
    // Without a loaded profile the refusal carries the report text, which holds why the import was
    // refused.
    if (!profile_) return platform::refused(report_->toPlainText());
    // With no saved or typed account, the save opens the prompt and refuses. OK must then be
    // pressed again after the prompt is answered.
    if (profile_->usesAccount && savedUser_.isEmpty() && !typed_) {
        askAccount();
        return platform::refused(QStringLiteral("还没有VPN帐号"));
    }
    const QString config = configPath();
    // The backup comes first; if it fails, neither config.ovpn nor the credentials file has been
    // touched.
    if (auto kept = keepOldConfig(config); !kept) return kept;
    if (auto written = writeAccountAndConfig(config); !written) return written;
    platform::inform(context_.services.messages, this,
                     QStringLiteral("配置文件已导入。请点击“启动VPN”连接。"),
                     QStringLiteral("提示"));
    close();
    return {};
}

}  // namespace connection
