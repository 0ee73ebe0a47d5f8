/*
 * Reads a disk identity and shows it in a dialog built on the shell context. readDiskIdentity
 * fills two zeroed buffers through diskId32 and turns each into text, trimming spaces from the
 * serial. HardDialog lays out the model and serial fields with a button. Each click of the button
 * calls read, which fetches a new identity and replaces both fields.
 */
#include "connection/hard_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <array>

#include "platform/textfile.h"
#include "shell/dialog_kit.h"

namespace connection {

namespace {

// Reads up to the first zero byte or the whole buffer, then decodes with the platform's ANSI
// conversion.
QString bufferText(const std::array<char, platform::Hardware::kDiskBufferSize>& buffer) {
    qsizetype length = 0;
    while (length < qsizetype(buffer.size()) && buffer[static_cast<size_t>(length)] != 0) ++length;
    return platform::decodeAnsi(QByteArrayView(buffer.data(), length));
}

// Trims only the space character at both ends; "  X1 " becomes "X1".
QString trimBlanks(QString text) {
    qsizetype start = 0, end = text.size();
    while (start < end && text[start] == u' ') ++start;
    while (end > start && text[end - 1] == u' ') --end;
    return text.mid(start, end - start);
}

}  // namespace

DiskIdentity readDiskIdentity(platform::Hardware& hardware) {
    // Zero-initialised, so an unwritten buffer yields empty text.
    std::array<char, platform::Hardware::kDiskBufferSize> model{};
    std::array<char, platform::Hardware::kDiskBufferSize> serial{};
    hardware.diskId32(model.data(), serial.data());
    return {bufferText(model), trimBlanks(bufferText(serial))};
}

// Nothing is read here; the fields stay empty until the button is pressed.
HardDialog::HardDialog(shell::ConsoleContext& context, QWidget* parent)
    : QDialog(parent), context_(context) {
    auto* grid = new QGridLayout(this);
    auto* label1 = new QLabel(QStringLiteral("制造商"), this);
    label1->setObjectName(QStringLiteral("Label1"));
    auto* label2 = new QLabel(QStringLiteral("ID:序列号"), this);
    label2->setObjectName(QStringLiteral("Label2"));
    model_ = new QPlainTextEdit(this);
    model_->setObjectName(QStringLiteral("Text1"));
    // Keeps the model field short; longer text scrolls.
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
    grid->addWidget(command1, 2, 1, Qt::AlignRight);
    connect(command1, &QPushButton::clicked, this, &HardDialog::read);
    // The window object name is "form_hard", given directly.
    shell::setUpDialog(this, QStringLiteral("form_hard"),
                       QStringLiteral("硬件绑定-----获取硬件信息"), 0, 0);
    setMinimumWidth(380);
}

// Every call rereads the disk and discards edits made in either field.
void HardDialog::read() {
    const DiskIdentity disk = readDiskIdentity(context_.services.hardware);
    model_->setPlainText(disk.model);
    serial_->setText(disk.serial);
}

}  // namespace connection
