#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

#include "platform/messages.h"
#include "platform/pictures.h"
#include "platform/result.h"
#include "platform/twips.h"

class QComboBox;
class QDialog;
class QFont;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QWidget;

namespace platform {

// A console dialog: fixed client size (twips), no minimize or maximize box,
// modeless. When first shown it is centred on its owner's window (on the
// screen without one) and kept inside the screen's free area.
void setUpDialog(QDialog* dialog, const QString& name, const QString& caption, int widthTwips,
                 int heightTwips);
// Any other window of the console's own (the help window): the same when
// first shown, made smaller where the screen is smaller than the window.
void placeOnFirstShow(QWidget* window);
// Where a window frame of the given size goes: centred on `owner`, moved
// inside `screen` (its top-left corner inside where it is the larger).
QRect placedFrame(const QRect& owner, QSize frame, const QRect& screen);

// 宋体 at the given size, falling back to the CJK fonts this system has.
QFont songti(double points);

// Places a child at a design position and size given in twips.
void placeTwips(QWidget* widget, int left, int top, int width, int height);

// A picture button (green tick or red cross with its label) or, for the
// English dialogs, a plain button with a caption.
QPushButton* pictureButton(QWidget* parent, const QString& name, ButtonPicture picture,
                           const QString& label);
QPushButton* captionButton(QWidget* parent, const QString& name, const QString& caption);

// The OK and cancel buttons of a dialog: picture buttons with the labels, or
// plain buttons captioned with them.
struct OkCancel {
    QPushButton* ok;
    QPushButton* cancel;
};
OkCancel okCancelButtons(QWidget* parent, bool pictures, const QString& okLabel,
                         const QString& cancelLabel, const QString& cancelName);
// The row that holds them at its right end, OK first.
QHBoxLayout* buttonRow(const OkCancel& buttons);

// An editable combo box whose completion keeps the case the operator typed:
// the text typed is the text compared and saved.
QComboBox* editableCombo(QWidget* parent, const QString& name, const QStringList& items);

// A password box masked with "*" that shows its text while it has the focus.
void revealWhileFocused(QLineEdit* box);
// An editable combo box whose completion keeps the case the operator typed:
// the text typed is the text compared and saved.
QComboBox* editableCombo(QWidget* parent, const QString& name, const QStringList& items);

// Whether the blanks around a field's value belong to it: a password's do.
enum class Blanks { Trim, Keep };
// A one-line field's value without what copying a cell or a line adds: a
// line break at the end with the blanks after it and, with Blanks::Trim,
// the blanks around the value. A line break inside the value stays (the
// field's check refuses it).
QString fieldValue(const QString& text, Blanks blanks);
// The box takes a pasted value as fieldValue gives it, at once; and
// trimFieldValues trims it as well.
void trimPastedValues(QLineEdit* box, Blanks blanks);
// Every box of the window given to trimPastedValues holds its fieldValue:
// done before the values are checked and saved.
void trimFieldValues(QWidget* window);

// A password box masked with "*" at all times.
void maskAlways(QLineEdit* box);

// Information message with OK, titled as given.
void inform(MessageBoxes& messages, QWidget* parent, const QString& text,
            const QString& title = QStringLiteral("提示"));
// Tells the operator `text` and returns the refusal it stands for.
Result<void> refuse(MessageBoxes& messages, QWidget* parent, const QString& text,
                    const QString& title = QStringLiteral("提示"));

}  // namespace platform
