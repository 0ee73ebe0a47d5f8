/*
 * Shows a disk's model and serial number, reading them only when the button is pressed. The
 * constructor lays out labels, a multi-line model field, a serial field and the button in a grid.
 * The button's click calls read, which asks readDiskIdentity for fresh values through the
 * context's hardware service. read then replaces both fields.
 */
#include "connection/disk_info_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

#include "connection/disk_identity.h"
#include "editions/windows.h"
#include "platform/forms.h"

namespace connection {

DiskInfoDialog::DiskInfoDialog(editions::ConsoleContext& context, QWidget* parent)
    : QDialog(parent), context_(context) {
    auto* grid = new QGridLayout(this);
    auto* label1 = new QLabel(QStringLiteral("制造商"), this);
    label1->setObjectName(QStringLiteral("Label1"));
    auto* label2 = new QLabel(QStringLiteral("ID:序列号"), this);
    label2->setObjectName(QStringLiteral("Label2"));
    model_ = new QPlainTextEdit(this);
    model_->setObjectName(QStringLiteral("Text1"));
    // Capped at 60 pixels, so a long model text scrolls instead of growing the dialog.
    model_->setMaximumHeight(60);
    serial_ = new QLineEdit(this);
    serial_->setObjectName(QStringLiteral("Text2"));
    auto* command1 = new QPushButton(QStringLiteral("读取硬件"), this);
    command1->setObjectName(QStringLiteral("Command1"));
    label1->setBuddy(model_);
    label2->setBuddy(serial_);
    grid->addWidget(label1, 0, 0);
    grid->addWidget(model_, 0, 1);
    grid->addWidget(label2, 1, 0);
    grid->addWidget(serial_, 1, 1);
    // Placed under the fields in the right-hand column.
    grid->addWidget(command1, 2, 1, Qt::AlignRight);
    connect(command1, &QPushButton::clicked, this, &DiskInfoDialog::read);
    // The object name comes from the editions window list.
    platform::setUpDialog(this, editions::objectNameOf(editions::Window::DiskInfo).toString(),
                          QStringLiteral("硬件绑定-----获取硬件信息"), 0, 0);
    setMinimumWidth(380);
}

// Each call reads the hardware again and overwrites whatever the fields hold, including edits.
void DiskInfoDialog::read() {
    const DiskIdentity disk = readDiskIdentity(context_.services.hardware);
    model_->setPlainText(disk.model);
    serial_->setText(disk.serial);
}

}  // namespace connection
