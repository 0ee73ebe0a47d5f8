#include "connection/connection_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "connection/config_file.h"
#include "connection/credentials.h"
#include "connection/fingerprint.h"
#include "editions/windows.h"
#include "engine/engine.h"
#include "platform/forms.h"
#include "platform/textfile.h"

namespace connection {

namespace {

// A label that names its control, for screen readers too.
QLabel* label(QWidget* parent, const char* name, const QString& text, QWidget* buddy = nullptr) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    if (buddy) l->setBuddy(buddy);
    return l;
}

QLineEdit* lineEdit(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    return e;
}

QComboBox* combo(QWidget* parent, const char* name, const QStringList& items) {
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->addItems(items);
    c->setCurrentIndex(-1);
    c->setEditText(QString());
    return c;
}

}  // namespace

ConnectionDialog::ConnectionDialog(editions::ConsoleContext& context, QWidget* parent)
    : QDialog(parent), context_(context) {
    const bool en = english();
    auto tr2 = [en](const char16_t* zh, const char16_t* eng) {
        return QString::fromUtf16(en ? eng : zh);
    };

    auto* frame1 = new QGroupBox(tr2(u"VPN参数", u"VPN Parameter"), this);
    frame1->setObjectName(QStringLiteral("Frame1"));
    auto* grid1 = new QGridLayout(frame1);
    server_ = lineEdit(frame1, "txt_server");
    port_ = lineEdit(frame1, "txt_port");
    proto_ = combo(frame1, "comb_proto", {QStringLiteral("UDP"), QStringLiteral("TCP")});
    cipher_ = combo(frame1, "comb_cipher", cipherItems(context_.profile));
    int row = 0;
    if (!en) {
        auto* hint = label(frame1, "Label1", QStringLiteral("(IP/域名)"));
        hint->setStyleSheet(QStringLiteral("color: red"));
        grid1->addWidget(hint, row++, 1);
    }
    grid1->addWidget(label(frame1, "Label5", tr2(u"服务器地址", u"Server address"), server_), row,
                     0);
    grid1->addWidget(server_, row++, 1);
    grid1->addWidget(label(frame1, "Label6", tr2(u"通信端口", u"Port"), port_), row, 0);
    grid1->addWidget(port_, row++, 1);
    grid1->addWidget(label(frame1, "Label7", tr2(u"封装协议", u"Proto"), proto_), row, 0);
    grid1->addWidget(proto_, row++, 1);
    grid1->addWidget(label(frame1, "Label8", tr2(u"加密方式", u"Cipher"), cipher_), row, 0);
    grid1->addWidget(cipher_, row++, 1);

    auto* frame2 = new QGroupBox(tr2(u"接入帐号", u"Account Information"), this);
    frame2->setObjectName(QStringLiteral("Frame2"));
    auto* grid2 = new QGridLayout(frame2);
    user_ = lineEdit(frame2, "txt_user");
    password_ = lineEdit(frame2, "txt_pwd");
    platform::revealWhileFocused(password_);
    grid2->addWidget(label(frame2, "Label9", tr2(u"用户名", u"Username"), user_), 0, 0);
    grid2->addWidget(user_, 0, 1);
    grid2->addWidget(label(frame2, "Label10", tr2(u"密   码", u"Password"), password_), 1, 0);
    grid2->addWidget(password_, 1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame1);
    layout->addWidget(frame2);

    if (context_.profile.hardware_binding) {
        auto* options = new QHBoxLayout;
        hard_ = new QCheckBox(QStringLiteral("硬件绑定"), this);
        hard_->setObjectName(QStringLiteral("hard_check"));
        hard_->setToolTip(QStringLiteral("和动态口令不能同时勾选"));
        otp_ = new QCheckBox(QStringLiteral("动态口令"), this);
        otp_->setObjectName(QStringLiteral("otp_check"));
        otp_->setToolTip(QStringLiteral("和硬件绑定不能同时勾选"));
        hard_->installEventFilter(this);
        otp_->installEventFilter(this);
        auto* command1 = new QPushButton(QStringLiteral("生成硬件特征码"), this);
        command1->setObjectName(QStringLiteral("Command1"));
        options->addWidget(hard_);
        options->addWidget(otp_);
        options->addStretch();
        options->addWidget(command1);
        layout->addLayout(options);
        hardinfo_ = new QLabel(this);
        hardinfo_->setObjectName(QStringLiteral("hardinfo"));
        hardinfo_->setFont(platform::songti(10.5));
        hardinfo_->setStyleSheet(QStringLiteral("color: red"));
        hardinfo_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        hardinfo_->setAccessibleName(QStringLiteral("硬件特征码"));
        layout->addWidget(hardinfo_);
        connect(command1, &QPushButton::clicked, this, [this] {
            hardinfo_->clear();
            hardinfo_->setText(hardwareFingerprint(context_.services.hardware));
        });
    }

    auto* buttons = new QHBoxLayout;
    const auto [ok, cancel] = platform::okCancelButtons(this, en, QStringLiteral("cmd_quxiao"));
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { save(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);

    platform::setUpDialog(this, editions::objectNameOf(editions::Window::Connection).toString(),
                          tr2(u"VPN参数设置", u"VPN Parameter Settings"), 0, 0);
    setMinimumWidth(420);
    load();
}

bool ConnectionDialog::english() const {
    return context_.profile.dialog_language == editions::Language::English;
}

void ConnectionDialog::load() {
    const ConfigFields fields =
        readConfig(engine::enginePath(context_.installDir, engine::kConfigFile), context_.profile);
    port_->setText(fields.port);
    proto_->setEditText(fields.proto);
    server_->setText(fields.server);
    cipher_->setEditText(fields.cipher);

    const auto account = readCredentials(
        engine::enginePath(context_.installDir, engine::kCredentialsFile), context_.profile);
    if (!account) return;
    user_->setText(account->user);
    password_->setText(account->password);
    if (context_.profile.hardware_binding) {
        hardinfo_->setText(account->fingerprint);
        hard_->setChecked(account->bindFlag == 1);
        otp_->setChecked(account->otpFlag == 1);
    }
}

bool ConnectionDialog::save() {
    const bool en = english();
    ConnectionParams params{port_->text(), proto_->currentText(), server_->text(),
                            cipher_->currentText(), otp_ && otp_->isChecked()};
    const auto lines = configLines(context_.profile, params);
    if (!lines) {
        platform::inform(context_.services.messages, this,
                         en ? QStringLiteral("Port: enter a whole number from 1 to 65535.")
                            : QStringLiteral("通信端口：请输入1到65535之间的整数。"),
                         platform::noteTitle(en));
        port_->setFocus();
        return false;
    }
    Credentials account{user_->text(), password_->text(), {}, 0, 0};
    if (hard_ && hard_->isChecked()) {
        // Computed afresh; what the label shows is not reused.
        account.fingerprint = hardwareFingerprint(context_.services.hardware);
        account.bindFlag = 1;
    }
    account.otpFlag = (otp_ && otp_->isChecked()) ? 1 : 0;

    const QString configPath = engine::enginePath(context_.installDir, engine::kConfigFile);
    const QString accountPath = engine::enginePath(context_.installDir, engine::kCredentialsFile);
    struct File {
        QString path;
        QStringList lines;
        platform::NewFileMode mode;
    };
    // The credentials hold a password: a new file is for its owner only.
    const File files[] = {{configPath, *lines, platform::NewFileMode::Default},
                          {accountPath, credentialLines(context_.profile, account),
                           platform::NewFileMode::OwnerOnly}};
    for (const auto& [path, content, mode] : files) {
        const auto written = platform::writeTextLines(path, content, mode);
        if (!written) {
            platform::inform(context_.services.messages, this,
                             platform::saveFailedText(path, written.error(), en),
                             platform::noteTitle(en));
            return false;
        }
    }
    platform::inform(context_.services.messages, this,
                     en ? QStringLiteral("Save successful") : QStringLiteral("保存成功！"),
                     platform::noteTitle(en));
    close();
    return true;
}

bool ConnectionDialog::eventFilter(QObject* watched, QEvent* event) {
    // The two options exclude each other: a box that gets the focus clears
    // the other one, whether by mouse or keyboard.
    if (event->type() == QEvent::FocusIn) {
        if (watched == hard_) otp_->setChecked(false);
        if (watched == otp_) hard_->setChecked(false);
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace connection
