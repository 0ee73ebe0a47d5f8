#pragma once

#include <QDialog>

#include "connection/disk_identity.h"
#include "editions/context.h"

class QLineEdit;
class QPlainTextEdit;

namespace connection {

// "硬件绑定-----获取硬件信息": shows the disk's model and serial number.
class DiskInfoDialog final : public QDialog {
    Q_OBJECT
public:
    DiskInfoDialog(editions::ConsoleContext& context, QWidget* parent);
    void read();

private:
    editions::ConsoleContext& context_;
    QPlainTextEdit* model_ = nullptr;
    QLineEdit* serial_ = nullptr;
};

}  // namespace connection
