/*
 * Shows a modal box with one Ok button. It falls back to the application title when none is given
 * and shows an icon only for Information.
 */
#include <QMessageBox>

#include "platform/qt_services.h"

namespace platform {

void QtMessageBoxes::show(QWidget* parent, const QString& text, const QString& title,
                          MessageIcon icon) {
    QMessageBox box(
        icon == MessageIcon::Information ? QMessageBox::Information : QMessageBox::NoIcon,
        title.isEmpty() ? appTitle_ : title, text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("message_box"));
    box.exec();
}

}  // namespace platform
