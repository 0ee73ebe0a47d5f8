#pragma once

#include <QDialog>

#include "editions/context.h"
#include "settings/directory_settings.h"

class QLineEdit;

namespace settings {

// "目录服务寻址": shows and rewrites the directory-service address.
class DirectoryAddressDialog final : public QDialog {
    Q_OBJECT
public:
    DirectoryAddressDialog(editions::ConsoleContext& context, QWidget* parent);
    // cmd_ok; true when the address was saved.
    bool save();
    QString filePath() const;

private:
    editions::ConsoleContext& context_;
    QLineEdit* content_ = nullptr;
    DirectorySettings document_;
    QString loadError_;
};

}  // namespace settings
