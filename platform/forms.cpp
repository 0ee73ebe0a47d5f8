#include "platform/forms.h"

#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVariant>
#include <algorithm>

namespace platform {

namespace {

class RevealOnFocus final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = qobject_cast<QLineEdit*>(watched);
        if (box && event->type() == QEvent::FocusIn) box->setEchoMode(QLineEdit::Normal);
        if (box && event->type() == QEvent::FocusOut) box->setEchoMode(QLineEdit::Password);
        return false;
    }
};

// The window frame's extra size around a client area: the dialog's own once
// the window system has told it, otherwise its owner's.
QSize frameMargins(const QWidget* dialog, const QWidget* owner) {
    const QSize own = dialog->frameGeometry().size() - dialog->geometry().size();
    if (!own.isNull() || !owner) return own;
    return owner->frameGeometry().size() - owner->geometry().size();
}

// Centres the dialog on its owner's window (or on the screen when it has
// none on display) when it is first shown, at the size its layout and the
// desktop's font and scale gave it, and keeps it on the screen.
class PlaceOnFirstShow final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* dialog = qobject_cast<QWidget*>(watched);
        if (!dialog || event->type() != QEvent::Show) return false;
        place(dialog);
        dialog->removeEventFilter(this);
        deleteLater();
        return false;
    }

private:
    static void place(QWidget* dialog) {
        const QWidget* owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
        if (owner && !owner->isVisible()) owner = nullptr;
        QScreen* screen = owner ? owner->screen() : dialog->screen();
        if (!screen) return;
        const QRect area = screen->availableGeometry();
        const QSize margins = frameMargins(dialog, owner);
        // A window that may change its size is made small enough for the
        // screen (a fixed-size dialog keeps the design's size).
        if (dialog->minimumSize() != dialog->maximumSize())
            dialog->resize(dialog->size().boundedTo(area.size() - margins));
        const QSize frame = dialog->size() + margins;
        const QRect placed = placedFrame(owner ? owner->frameGeometry() : area, frame, area);
        dialog->move(placed.topLeft());
    }
};

}  // namespace

void placeOnFirstShow(QWidget* window) { window->installEventFilter(new PlaceOnFirstShow(window)); }

void setUpDialog(QDialog* dialog, const QString& name, const QString& caption, int widthTwips,
                 int heightTwips) {
    dialog->setObjectName(name);
    dialog->setWindowTitle(caption);
    dialog->setWindowIcon(applicationIcon());
    dialog->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint);
    dialog->setModal(false);
    if (widthTwips > 0)
        dialog->setFixedSize(widthTwips / kTwipsPerPixel, heightTwips / kTwipsPerPixel);
    dialog->installEventFilter(new PlaceOnFirstShow(dialog));
}

QRect placedFrame(const QRect& owner, QSize frame, const QRect& screen) {
    QRect placed(QPoint(), frame);
    placed.moveCenter(owner.center());
    // Inside the screen's free area; the top-left corner wins where the
    // frame is larger than the area, so the title bar stays reachable.
    placed.moveLeft(std::min(placed.left(), screen.right() + 1 - placed.width()));
    placed.moveTop(std::min(placed.top(), screen.bottom() + 1 - placed.height()));
    placed.moveLeft(std::max(placed.left(), screen.left()));
    placed.moveTop(std::max(placed.top(), screen.top()));
    return placed;
}

QFont songti(double points) {
    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
    font.setPointSizeF(points);
    return font;
}

void placeTwips(QWidget* widget, int left, int top, int width, int height) {
    widget->setGeometry(left / kTwipsPerPixel, top / kTwipsPerPixel, width / kTwipsPerPixel,
                        height / kTwipsPerPixel);
}

QPushButton* pictureButton(QWidget* parent, const QString& name, ButtonPicture picture,
                           const QString& label) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    const QPixmap pixmap = buttonPicture(picture, label);
    button->setIcon(QIcon(pixmap));
    button->setIconSize(pixmap.deviceIndependentSize().toSize());
    button->setAccessibleName(label);
    button->setToolTip(QString());
    return button;
}

QPushButton* captionButton(QWidget* parent, const QString& name, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    return button;
}

OkCancel okCancelButtons(QWidget* parent, bool pictures, const QString& okLabel,
                         const QString& cancelLabel, const QString& cancelName) {
    if (!pictures)
        return {captionButton(parent, QStringLiteral("cmd_ok"), okLabel),
                captionButton(parent, cancelName, cancelLabel)};
    return {pictureButton(parent, QStringLiteral("cmd_ok"), ButtonPicture::Ok, okLabel),
            pictureButton(parent, cancelName, ButtonPicture::Cancel, cancelLabel)};
}

QHBoxLayout* buttonRow(const OkCancel& buttons) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(buttons.ok);
    row->addWidget(buttons.cancel);
    return row;
}

QComboBox* editableCombo(QWidget* parent, const QString& name, const QStringList& items) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(name);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->addItems(items);
    combo->setCurrentIndex(-1);
    combo->setEditText(QString());
    // Qt's default completer matches without case and replaces "aes" by the
    // item "AES" when editing finishes.
    if (QCompleter* completer = combo->completer())
        completer->setCaseSensitivity(Qt::CaseSensitive);
    return combo;
}

namespace {

const char* const kBlanksProperty = "consoleBlanks";

bool isLineBreak(QChar c) { return c == u'\r' || c == u'\n'; }

// Where the line end a copy adds begins: the first line break in the blanks
// at the end of the text, or -1.
qsizetype copiedLineEnd(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) --end;
    for (qsizetype i = end; i < text.size(); ++i)
        if (isLineBreak(text.at(i))) return i;
    return -1;
}

}  // namespace

QString fieldValue(const QString& text, Blanks blanks) {
    if (blanks == Blanks::Trim) return text.trimmed();
    const qsizetype lineEnd = copiedLineEnd(text);
    return lineEnd < 0 ? text : text.left(lineEnd);
}

void trimPastedValues(QLineEdit* box, Blanks blanks) {
    box->setProperty(kBlanksProperty, static_cast<int>(blanks));
    // Typing gives no line break: a value that ends in one was pasted or
    // dropped. Blanks typed at the ends stay until the value is saved.
    QObject::connect(box, &QLineEdit::textEdited, box, [box, blanks](const QString& text) {
        if (copiedLineEnd(text) >= 0) box->setText(fieldValue(text, blanks));
    });
}

void trimFieldValues(QWidget* window) {
    for (QLineEdit* box : window->findChildren<QLineEdit*>()) {
        const QVariant blanks = box->property(kBlanksProperty);
        if (!blanks.isValid()) continue;
        const QString value = fieldValue(box->text(), static_cast<Blanks>(blanks.toInt()));
        if (value != box->text()) box->setText(value);
    }
}

void maskAlways(QLineEdit* box) {
    box->setEchoMode(QLineEdit::Password);
    box->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // "*"
}

void revealWhileFocused(QLineEdit* box) {
    maskAlways(box);
    box->installEventFilter(new RevealOnFocus(box));
}

void inform(MessageBoxes& messages, QWidget* parent, const QString& text, const QString& title) {
    messages.show(parent, text, title, platform::MessageIcon::Information);
}

Result<void> refuse(MessageBoxes& messages, QWidget* parent, const QString& text,
                    const QString& title) {
    inform(messages, parent, text, title);
    return refused(text);
}

}  // namespace platform
