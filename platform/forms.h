#pragma once

#include <QString>

#include "platform/messages.h"
#include "platform/pictures.h"
#include "platform/twips.h"

class QDialog;
class QFont;
class QLineEdit;
class QPushButton;
class QWidget;

namespace platform {

// A console dialog: fixed client size (twips), no minimize or maximize box,
// modeless, centred on its owner.
void setUpDialog(QDialog* dialog, const QString& name, const QString& caption, int widthTwips,
                 int heightTwips);

// 宋体 at the given size, falling back to the CJK fonts this system has.
QFont songti(double points);

// "Note" / "提示": the title of the information messages of a dialog.
QString noteTitle(bool english);

// Places a child at a design position and size given in twips.
void placeTwips(QWidget* widget, int left, int top, int width, int height);

// A picture button (green tick or red cross with its label) or, for the
// English dialogs, a plain button with a caption.
QPushButton* pictureButton(QWidget* parent, const QString& name, ButtonPicture picture,
                           const QString& label);
QPushButton* captionButton(QWidget* parent, const QString& name, const QString& caption);

// The OK and cancel buttons of a dialog: picture buttons, or plain buttons
// captioned "OK" and "Cancel" in the English dialogs.
struct OkCancel {
    QPushButton* ok;
    QPushButton* cancel;
};
OkCancel okCancelButtons(QWidget* parent, bool english, const QString& cancelName);

// A password box masked with "*" that shows its text while it has the focus.
void revealWhileFocused(QLineEdit* box);
// A password box masked with "*" at all times.
void maskAlways(QLineEdit* box);

// Information message with OK, titled as given.
void inform(MessageBoxes& messages, QWidget* parent, const QString& text,
            const QString& title = QStringLiteral("提示"));

// "Cannot save": the message a failed write shows, in the dialog's language.
QString saveFailedText(const QString& path, const QString& reason, bool english = false);

}  // namespace platform
