#include "platform/forms.h"

#include <QDialog>
#include <QEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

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

}  // namespace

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
    if (QWidget* owner = dialog->parentWidget()) {
        const QRect area =
            owner->isVisible() ? owner->frameGeometry() : owner->screen()->availableGeometry();
        dialog->move(area.center() - dialog->rect().center());
    }
}

QFont songti(double points) {
    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
    font.setPointSizeF(points);
    return font;
}

QString noteTitle(bool english) {
    return english ? QStringLiteral("Note") : QStringLiteral("提示");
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
    button->setIconSize(pixmap.size());
    button->setAccessibleName(label);
    button->setToolTip(QString());
    return button;
}

QPushButton* captionButton(QWidget* parent, const QString& name, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    return button;
}

OkCancel okCancelButtons(QWidget* parent, bool english, const QString& cancelName) {
    if (english)
        return {captionButton(parent, QStringLiteral("cmd_ok"), QStringLiteral("OK")),
                captionButton(parent, cancelName, QStringLiteral("Cancel"))};
    return {
        pictureButton(parent, QStringLiteral("cmd_ok"), ButtonPicture::Ok, QStringLiteral("确定")),
        pictureButton(parent, cancelName, ButtonPicture::Cancel, QStringLiteral("取消"))};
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

QString saveFailedText(const QString& path, const QString& reason, bool english) {
    return english ? QStringLiteral("Cannot save %1: %2").arg(path, reason)
                   : QStringLiteral("无法保存文件 %1：%2").arg(path, reason);
}

}  // namespace platform
