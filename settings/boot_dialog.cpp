/*
 * "高级设置" is a dialog with one check box and an OK button. The constructor places both in twips and
 * checks the box from `kaiji_flag`. `apply` reads the settings file's password line, runs the
 * engine's start-type command, and rewrites the file with that password and the new flag.
 */
#include "settings/boot_dialog.h"

#include <QCheckBox>
#include <QPushButton>

#include "engine/engine.h"
#include "settings/console_settings.h"
#include "shell/dialog_kit.h"

namespace settings {

BootDialog::BootDialog(shell::ConsoleContext& context, QWidget* parent)
    : QDialog(parent), context_(context) {
    box_ = new QCheckBox(QStringLiteral("VPN设置为开机自动运行"), this);
    box_->setObjectName(QStringLiteral("check_kaiji"));
    shell::placeTwips(box_, 720, 840, 3600, 300);
    auto* ok = shell::pictureButton(this, QStringLiteral("Command1"), shell::ButtonPicture::Ok,
                                    QStringLiteral("确定"));
    shell::placeTwips(ok, 4800, 1320, 1215, 375);
    connect(ok, &QPushButton::clicked, this, [this] { apply(); });
    shell::setUpDialog(this, QStringLiteral("form_kaiji"), QStringLiteral("高级设置"), 6495, 2040);
    // The box is checked only when the flag is exactly 1.
    box_->setChecked(kaiji_flag == 1);
}

bool BootDialog::apply() {
    const QString path = context_.settingsPath;
    const auto password = read_console_password(path);
    if (!password) {
        shell::inform(context_, this,
                      QStringLiteral("找不到控制台设置文件或文件为空：%1").arg(path),
                      QStringLiteral("警告"));
        return false;
    }
    const bool automatic = box_->isChecked();
    const platform::Command command = engine::startTypeCommand(automatic, context_.installDir);
    // The flag changes before the command runs. It keeps its new value even if the start or the
    // write fails.
    kaiji_flag = automatic ? 1 : 0;
    // A command that fails to start is only reported; the choice is still stored.
    if (!context_.services.processes.start(command))
        shell::inform(context_, this, QStringLiteral("无法运行 %1").arg(command.program));
    if (const auto error = write_console_settings(path, *password, QString::number(kaiji_flag))) {
        shell::inform(context_, this, shell::saveFailedText(path, *error));
        return false;
    }
    close();
    return true;
}

}  // namespace settings
