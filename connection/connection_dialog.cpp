#include "connection/connection_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>

#include "connection/config_file.h"
#include "connection/credentials.h"
#include "connection/fingerprint.h"
#include "editions/dialog_texts.h"
#include "editions/windows.h"
#include "engine/engine.h"
#include "platform/forms.h"
#include "platform/posix_file.h"
#include "platform/textfile.h"
#include "profile/ovpn_config.h"
#include "profile/profile_check.h"

namespace connection {

namespace {

// A label that names its control, for screen readers too.
QLabel* label(QWidget* parent, const char* name, const QString& text, QWidget* buddy = nullptr) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    if (buddy) l->setBuddy(buddy);
    return l;
}

QString text(QStringView view) { return view.toString(); }

QLineEdit* lineEdit(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    return e;
}

// Whether the lines are the file this dialog writes: port, proto and remote,
// a cipher line it knows, the edition's template lines and auth-user-pass.
// Anything else (an imported profile) cannot be read back by position.
bool writtenFromTemplate(const QStringList& lines, const editions::EditionProfile& profile) {
    if (lines.size() < 4 || !lines[0].startsWith(QStringLiteral("port ")) ||
        !lines[1].startsWith(QStringLiteral("proto ")) ||
        !lines[2].startsWith(QStringLiteral("remote ")))
        return false;
    qsizetype at = 3;
    for (const char* cipher : {"cipher none", "cipher AES-128-CBC", "cipher BF-CBC"})
        if (lines[at] == QLatin1String(cipher)) ++at;
    const QStringList fixed = templateLines(profile.config_template);
    if (lines.mid(at, fixed.size()) != fixed) return false;
    at += fixed.size();
    return at + 1 == lines.size() && (lines[at] == QStringLiteral("auth-user-pass pwd.txt") ||
                                      lines[at] == QStringLiteral("auth-user-pass"));
}

struct Endpoint {
    QString server;
    QString port = QStringLiteral("1194");  // openvpn's defaults
    QString proto = QStringLiteral("udp");
};

// The port and protocol that options give every server they do not give
// one of its own.
void takePortAndProto(const QList<ovpn::Option>& options, Endpoint& endpoint) {
    for (const ovpn::Option& option : options) {
        if (option.args.isEmpty()) continue;
        if (option.name == "port" || option.name == "rport")
            endpoint.port = QString::fromUtf8(option.args[0]);
        if (option.name == "proto") endpoint.proto = QString::fromUtf8(option.args[0]);
    }
}

std::optional<Endpoint> remoteIn(const QList<ovpn::Option>& options, Endpoint endpoint) {
    takePortAndProto(options, endpoint);
    for (const ovpn::Option& option : options) {
        if (option.name != "remote" || option.args.isEmpty()) continue;
        endpoint.server = QString::fromUtf8(option.args[0]);
        if (option.args.size() > 1) endpoint.port = QString::fromUtf8(option.args[1]);
        if (option.args.size() > 2) endpoint.proto = QString::fromUtf8(option.args[2]);
        return endpoint;
    }
    return std::nullopt;
}

// The first server a profile names, with the port and protocol openvpn
// uses for it: those on its remote line, else its block's or the profile's
// port and proto lines, else openvpn's defaults.
std::optional<Endpoint> firstServer(const QString& path) {
    const auto bytes =
        platform::readRegularFile(QFile::encodeName(path).toStdString(), ovpn::kMaxProfileBytes);
    if (!bytes) return std::nullopt;
    const auto config = ovpn::read(*bytes);
    if (!config) return std::nullopt;
    Endpoint global;
    takePortAndProto(config->options, global);
    for (const ovpn::Option& option : config->options) {
        if (option.isConnection()) {
            if (auto found = remoteIn(option.block, global)) return found;
        } else if (option.name == "remote") {
            return remoteIn({option}, global);
        }
    }
    return std::nullopt;
}

}  // namespace

ConnectionDialog::ConnectionDialog(editions::ConsoleContext& context, QWidget* parent)
    : QDialog(parent), context_(context), texts_(editions::dialogTexts(context.profile)) {
    QGroupBox* parameters = buildParameters();
    QGroupBox* account = buildAccount();
    auto* layout = new QVBoxLayout(this);
    imported_ = new QLabel(this);
    imported_->setObjectName(QStringLiteral("lbl_imported"));
    imported_->setWordWrap(true);
    imported_->setStyleSheet(QStringLiteral("color: red"));
    imported_->setVisible(false);
    layout->addWidget(imported_);
    layout->addWidget(parameters);
    layout->addWidget(account);
    if (context_.profile.hardware_binding) buildBinding(layout);
    buildButtons(layout);
    platform::setUpDialog(this, editions::objectNameOf(editions::Window::Connection).toString(),
                          text(texts_.connectionCaption), 0, 0);
    setMinimumWidth(420);
    load();
}

// Frame1: server, port, protocol and cipher.
QGroupBox* ConnectionDialog::buildParameters() {
    const editions::DialogTexts& t = texts_;
    auto* frame1 = new QGroupBox(text(t.parametersFrame), this);
    frame1->setObjectName(QStringLiteral("Frame1"));
    auto* grid1 = new QGridLayout(frame1);
    server_ = lineEdit(frame1, "txt_server");
    port_ = lineEdit(frame1, "txt_port");
    proto_ = platform::editableCombo(frame1, QStringLiteral("comb_proto"),
                                     {QStringLiteral("UDP"), QStringLiteral("TCP")});
    cipher_ = platform::editableCombo(frame1, QStringLiteral("comb_cipher"),
                                      cipherItems(context_.profile));
    using platform::Blanks;
    platform::trimPastedValues(server_, Blanks::Trim);
    platform::trimPastedValues(port_, Blanks::Trim);
    platform::trimPastedValues(proto_->lineEdit(), Blanks::Trim);
    // The cipher's text is compared as it is, blanks included.
    platform::trimPastedValues(cipher_->lineEdit(), Blanks::Keep);
    int row = 0;
    if (!t.serverHint.isEmpty()) {
        auto* hint = label(frame1, "Label1", text(t.serverHint));
        hint->setStyleSheet(QStringLiteral("color: red"));
        grid1->addWidget(hint, row++, 1);
    }
    grid1->addWidget(label(frame1, "Label5", text(t.serverLabel), server_), row, 0);
    grid1->addWidget(server_, row++, 1);
    grid1->addWidget(label(frame1, "Label6", text(t.portLabel), port_), row, 0);
    grid1->addWidget(port_, row++, 1);
    grid1->addWidget(label(frame1, "Label7", text(t.protoLabel), proto_), row, 0);
    grid1->addWidget(proto_, row++, 1);
    grid1->addWidget(label(frame1, "Label8", text(t.cipherLabel), cipher_), row, 0);
    grid1->addWidget(cipher_, row++, 1);
    return frame1;
}

// Frame2: user name and password.
QGroupBox* ConnectionDialog::buildAccount() {
    const editions::DialogTexts& t = texts_;
    auto* frame2 = new QGroupBox(text(t.accountFrame), this);
    frame2->setObjectName(QStringLiteral("Frame2"));
    auto* grid2 = new QGridLayout(frame2);
    user_ = lineEdit(frame2, "txt_user");
    password_ = lineEdit(frame2, "txt_pwd");
    platform::trimPastedValues(user_, platform::Blanks::Trim);
    platform::trimPastedValues(password_, platform::Blanks::Keep);
    if (context_.profile.mask_passwords) platform::revealWhileFocused(password_);
    grid2->addWidget(label(frame2, "Label9", text(t.userLabel), user_), 0, 0);
    grid2->addWidget(user_, 0, 1);
    grid2->addWidget(label(frame2, "Label10", text(t.passwordLabel), password_), 1, 0);
    grid2->addWidget(password_, 1, 1);
    return frame2;
}

// The binding row (hardware binding, one-time password, "生成硬件特征码"),
// the code it makes and the note on what could not be read.
void ConnectionDialog::buildBinding(QVBoxLayout* layout) {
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
    // Beside the code: which hardware value could not be read, since the
    // same machine then gives another code.
    hardnote_ = new QLabel(this);
    hardnote_->setObjectName(QStringLiteral("hardnote"));
    hardnote_->setWordWrap(true);
    hardnote_->setVisible(false);
    layout->addWidget(hardnote_);
    connect(command1, &QPushButton::clicked, this, &ConnectionDialog::showFingerprint);
}

void ConnectionDialog::showFingerprint() {
    hardinfo_->clear();
    const HardwareReading reading = readHardware(context_.services.hardware);
    hardinfo_->setText(reading.fingerprint);
    const QString& gaps = reading.gaps;
    hardnote_->setText(gaps);
    hardnote_->setAccessibleName(gaps);
    hardnote_->setVisible(!gaps.isEmpty());
}

void ConnectionDialog::buildButtons(QVBoxLayout* layout) {
    const editions::DialogTexts& t = texts_;
    const auto [ok, cancel] = platform::okCancelButtons(
        this, t.pictureButtons, text(t.ok), text(t.cancel), QStringLiteral("cmd_quxiao"));
    layout->addLayout(platform::buttonRow({ok, cancel}));
    connect(ok, &QPushButton::clicked, this, [this] { (void)save(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);
}

void ConnectionDialog::load() {
    const QString config = engine::installFile(context_.installDir, contract::kConfigFile);
    const auto lines = platform::readTextLines(config);
    if (lines && !lines->isEmpty() && !writtenFromTemplate(*lines, context_.profile)) {
        showOtherProfile(config);
    } else {
        const ConfigFields fields = readConfig(config, context_.profile);
        port_->setText(fields.port);
        proto_->setEditText(fields.proto);
        server_->setText(fields.server);
        cipher_->setEditText(fields.cipher);
    }

    const auto account = readCredentials(
        engine::installFile(context_.installDir, contract::kCredentialsFile), context_.profile);
    if (!account) return;
    user_->setText(account->user);
    password_->setText(account->password);
    if (context_.profile.hardware_binding) {
        hardinfo_->setText(account->fingerprint);
        hard_->setChecked(account->bindFlag == 1);
        otp_->setChecked(account->otpFlag == 1);
    }
}

// config.ovpn is a profile of its own (imported): its server, port and
// protocol as openvpn reads them, and what OK would do to it.
void ConnectionDialog::showOtherProfile(const QString& path) {
    const QString replaced =
        QStringLiteral("按“确定”会用本版本的模板重新写 config.ovpn，导入的配置文件就被替换了。");
    const auto endpoint = firstServer(path);
    if (!endpoint) {
        imported_->setText(QStringLiteral("正在使用导入的配置文件（config.ovpn 不是用本版本的模板"
                                          "写的，从中读不出服务器）。") +
                           replaced);
    } else {
        server_->setText(endpoint->server);
        port_->setText(endpoint->port);
        proto_->setEditText(endpoint->proto);
        imported_->setText(QStringLiteral("正在使用导入的配置文件：服务器 %1，端口 %2，协议 %3。")
                               .arg(endpoint->server, endpoint->port, endpoint->proto) +
                           replaced);
    }
    imported_->setAccessibleName(imported_->text());
    imported_->setVisible(true);
}

void ConnectionDialog::say(const QString& message) {
    platform::inform(context_.services.messages, this, message, texts_.note.toString());
}

// The field's message; the files stay as they were.
platform::Result<void> ConnectionDialog::refuse(QStringView message, QWidget* field) {
    say(message.toString());
    field->setFocus();
    return platform::refused(message.toString());
}

platform::Result<void> ConnectionDialog::save() {
    const editions::DialogTexts& t = texts_;
    platform::trimFieldValues(this);
    // Nothing that would start a new line in a file, or turn into "?".
    struct Field {
        QStringView name;
        QWidget* control;
        QString value;
    };
    const Field fields[] = {{t.serverLabel, server_, server_->text()},
                            {t.portLabel, port_, port_->text()},
                            {t.protoLabel, proto_, proto_->currentText()},
                            {t.cipherLabel, cipher_, cipher_->currentText()},
                            {t.userField, user_, user_->text()},
                            {t.passwordField, password_, password_->text()}};
    for (const Field& field : fields) {
        if (auto checked = editions::checkField(t, field.name, field.value); !checked) {
            say(checked.detail());
            field.control->setFocus();
            return checked;
        }
    }
    if (!serverAccepted(server_->text())) return refuse(t.badServer, server_);
    ConnectionParams params{port_->text(), proto_->currentText(), server_->text(),
                            cipher_->currentText(), otp_ && otp_->isChecked()};
    const auto lines = configLines(context_.profile, params);
    if (!lines) {
        say(t.badPort.toString());
        port_->setFocus();
        return platform::refused(t.badPort.toString());
    }
    if (!protocolAccepted(proto_->currentText())) return refuse(t.badProto, proto_);
    Credentials account{user_->text(), password_->text(), {}, 0, 0};
    if (hard_ && hard_->isChecked()) {
        // Computed afresh; what the label shows is not reused.
        account.fingerprint = hardwareFingerprint(context_.services.hardware);
        account.bindFlag = 1;
    }
    account.otpFlag = (otp_ && otp_->isChecked()) ? 1 : 0;

    // Both files or neither: the last line of config.ovpn and line 4 of
    // pwd.txt must agree. The credentials hold a password: a new file is for
    // its owner only. The configuration is for the operators to read and its
    // writer alone to change: the engine's service runs only a configuration
    // nobody else could have put words into.
    auto written = platform::writeTextFilesTogether(
        {{engine::installFile(context_.installDir, contract::kConfigFile), *lines,
          platform::NewFileMode::SharedReadOnly},
         {engine::installFile(context_.installDir, contract::kCredentialsFile),
          credentialLines(context_.profile, account), platform::NewFileMode::OwnerOnly}});
    if (!written) {
        say(editions::saveFailedMessage(t, written.error().path, written));
        return written;
    }
    // config.ovpn is the template's now.
    imported_->setVisible(false);
    say(t.connectionSaved.toString());
    close();
    return written;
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
