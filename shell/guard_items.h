#pragma once

#include <QString>

#include "platform/result.h"
#include "profile/guard_choice.h"

class QAction;
class QWidget;

namespace platform {
class MessageBoxes;
}

namespace shell {

// "断网保护" and "允许访问局域网" under "高级设置": they show the operators'
// choice file (settings/guard_setting.h) and write it when the operator
// checks or unchecks one. The local networks are a choice of the guard's
// own: the second item is open only while the first is checked.
class GuardItems final {
public:
    GuardItems(QAction& guard, QAction& lan, QString installDir, platform::MessageBoxes& messages,
               QWidget& parent);

    // The items as the file says now (another console may have changed it).
    void show();
    // Writes what the items say; when that fails the operator is told and
    // the items go back to the choice they showed before.
    platform::Result<void> apply();

private:
    void showChoice(const guard_choice::Choice& choice);

    QAction& guard_;
    QAction& lan_;
    QString installDir_;
    platform::MessageBoxes& messages_;
    QWidget& parent_;
    guard_choice::Choice shown_;
};

}  // namespace shell
