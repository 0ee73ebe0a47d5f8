/*
 * Keeps two menu actions in step with the operators' guard choice file. show copies the file into
 * the checks, and apply writes the checks back. shown_ remembers the last choice put on screen, so
 * a failed write can undo the operator's click.
 */
#include "shell/guard_items.h"

#include <QAction>

#include "editions/dialog_texts.h"
#include "platform/forms.h"
#include "settings/guard_setting.h"

namespace shell {

GuardItems::GuardItems(QAction& guard, QAction& lan, QString installDir,
                       platform::MessageBoxes& messages, QWidget& parent)
    : guard_(guard),
      lan_(lan),
      installDir_(std::move(installDir)),
      messages_(messages),
      parent_(parent) {}

void GuardItems::show() { showChoice(settings::readGuardChoice(installDir_)); }

void GuardItems::showChoice(const guard_choice::Choice& choice) {
    shown_ = choice;
    guard_.setChecked(choice.on);
    lan_.setChecked(choice.lan);
    // Local network access can be changed only while the guard itself is checked.
    lan_.setEnabled(choice.on);
}

platform::Result<void> GuardItems::apply() {
    const guard_choice::Choice wanted{guard_.isChecked(), lan_.isChecked()};
    auto written = settings::writeGuardChoice(installDir_, wanted);
    if (!written) {
        // The items go back first, so they match the file while the message box is open.
        showChoice(shown_);
        const QString path = settings::guardChoicePath(installDir_);
        platform::inform(messages_, &parent_,
                         editions::saveFailedMessage(editions::kChineseTexts, path, written) +
                             QStringLiteral("\n断网保护的设置没有改变。请确认当前用户可以写入该"
                                            "文件夹（是VPN操作员）、磁盘没有满，然后再试一次。"),
                         QStringLiteral("断网保护"));
        return written;
    }
    showChoice(wanted);
    return written;
}

}  // namespace shell
