/*
 * Dialog with one checkbox for whether the engine's service starts with the machine. The
 * constructor places the checkbox and OK button and shows the context's current startOnBoot.
 * apply() requires the stored password, runs the engine's start-type command, records the choice
 * in the shared context, and rewrites the settings file with the password and the flag.
 */
#include "settings/start_on_boot_dialog.h"

#include <QCheckBox>
#include <QPushButton>

#include "editions/dialog_texts.h"
#include "editions/windows.h"
#include "engine/engine.h"
#include "platform/forms.h"
#include "settings/console_settings.h"

namespace settings {

StartOnBootDialog::StartOnBootDialog(editions::ConsoleContext& context, QWidget* parent)
    : QDialog(parent), context_(context) {
    box_ = new QCheckBox(QStringLiteral("VPN设置为开机自动运行"), this);
    box_->setObjectName(QStringLiteral("check_kaiji"));
    platform::placeTwips(box_, 720, 840, 3600, 300);
    auto* ok = platform::pictureButton(this, QStringLiteral("Command1"),
                                       platform::ButtonPicture::Ok, QStringLiteral("确定"));
    platform::placeTwips(ok, 4800, 1320, 1215, 375);
    connect(ok, &QPushButton::clicked, this, [this] { (void)apply(); });
    platform::setUpDialog(this, editions::objectNameOf(editions::Window::StartOnBoot).toString(),
                          QStringLiteral("高级设置"), 6495, 2040);
    box_->setChecked(context_.startOnBoot);
}

platform::Result<void> StartOnBootDialog::apply() {
    const QString path = context_.settingsPath;
    // The password is read only so it can be written back unchanged beside the new flag. A missing
    // or empty file refuses before any command runs.
    const auto password = readConsolePassword(path);
    if (!password) {
        return platform::refuse(context_.services.messages, this,
                                QStringLiteral("找不到控制台设置文件或文件为空：%1").arg(path),
                                QStringLiteral("警告"));
    }
    const bool automatic = box_->isChecked();
    const platform::Command command = engine::startTypeCommand(automatic, context_.installDir);
    // The context is updated before the command runs and stays updated even if the command or the
    // save fails.
    context_.startOnBoot = automatic;
    // A command that cannot be started is only reported; the settings file is still written.
    if (!context_.services.processes.start(command))
        platform::inform(context_.services.messages, this,
                         QStringLiteral("无法运行 %1").arg(command.program));
    // The flag is stored as text: checked writes "1", unchecked writes "0".
    auto written = writeConsoleSettings(path, *password,
                                        automatic ? QStringLiteral("1") : QStringLiteral("0"));
    // When the write fails the dialog stays open after the message, so the operator can try again.
    if (!written) {
        platform::inform(context_.services.messages, this,
                         editions::saveFailedMessage(editions::kChineseTexts, path, written));
        return written;
    }
    close();
    return written;
}

}  // namespace settings
