#include "support/widgets.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

namespace testing {

void fillConnectionDialog(QWidget* dialog, const ConnectionFields& fields) {
    child<QLineEdit>(dialog, "txt_server")->setText(fields.server);
    child<QLineEdit>(dialog, "txt_port")->setText(fields.port);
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

}  // namespace testing
