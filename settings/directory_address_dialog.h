#pragma once

#include <QDialog>

#include "editions/context.h"
#include "platform/result.h"
#include "settings/directory_settings.h"

class QLineEdit;

namespace settings {

// "目录服务寻址": shows and rewrites the directory-service address.
class DirectoryAddressDialog final : public QDialog {
    Q_OBJECT
public:
    DirectoryAddressDialog(editions::ConsoleContext& context, QWidget* parent);
    // cmd_ok; succeeds when the address was saved.
    platform::Result<void> save();
    QString filePath() const;

private:
    editions::ConsoleContext& context_;
    QLineEdit* content_ = nullptr;
    DirectorySettings document_;
    QString loadError_;
};

}  // namespace settings
