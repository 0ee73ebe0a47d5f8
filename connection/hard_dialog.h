#pragma once

#include <QDialog>

#include "platform/hardware.h"
#include "shell/context.h"

class QLineEdit;
class QPlainTextEdit;

namespace connection {

// The two texts of one disk identity read: the model buffer up to its first
// zero byte, and the serial buffer likewise with blanks removed at both ends.
struct DiskIdentity {
    QString model;
    QString serial;
};
DiskIdentity readDiskIdentity(platform::Hardware& hardware);

// "硬件绑定-----获取硬件信息": shows the disk's model and serial number.
class HardDialog final : public QDialog {
    Q_OBJECT
public:
    HardDialog(shell::ConsoleContext& context, QWidget* parent);
    void read();

private:
    shell::ConsoleContext& context_;
    QPlainTextEdit* model_ = nullptr;
    QLineEdit* serial_ = nullptr;
};

}  // namespace connection
