/*
 * Helpers that drive console dialogs by control name, and a services bundle whose desktop never
 * finds a browser.
 */
#include "support/widgets.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

namespace testing {

void fillConnectionDialog(QWidget* dialog, const ConnectionFields& fields) {
    // Each lookup goes through child, so a control missing from the dialog stops the test.
    child<QLineEdit>(dialog, "txt_server")->setText(fields.server);
    child<QLineEdit>(dialog, "txt_port")->setText(fields.port);
    // The combo boxes get edit text, which also holds values absent from their lists.
    child<QComboBox>(dialog, "comb_proto")->setEditText(fields.proto);
    child<QComboBox>(dialog, "comb_cipher")->setEditText(fields.cipher);
    child<QLineEdit>(dialog, "txt_user")->setText(fields.user);
    child<QLineEdit>(dialog, "txt_pwd")->setText(fields.password);
}

void openModeless(QWidget* dialog) {
    dialog->show();
    if (!QTest::qWaitForWindowExposed(dialog))
        qWarning("dialog %s not exposed", qPrintable(dialog->objectName()));
}

WithoutBrowser::WithoutBrowser(Rig& rig)
    : desktop([this](const QString& path, const std::function<void(bool)>& done) {
          // Each page is recorded, then done(false) reports that no browser opened it.
          asked.push_back(path);
          done(false);
      }),
      services{rig.processes, rig.messages, desktop, rig.hardware, rig.services.makeTray},
      context{rig.context.profile, rig.installDir, rig.context.settingsPath, services} {}

}  // namespace testing
