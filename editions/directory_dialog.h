#pragma once

#include <QDialog>

#include "editions/directory_settings.h"
#include "shell/context.h"

class QLineEdit;

namespace editions {

// "目录服务寻址": shows and rewrites the directory-service address.
class DirectoryDialog final : public QDialog {
    Q_OBJECT
public:
    DirectoryDialog(shell::ConsoleContext& context, QWidget* parent);
    // cmd_ok; true when the address was saved.
    bool save();
    QString filePath() const;

private:
    shell::ConsoleContext& context_;
    QLineEdit* content_ = nullptr;
    DirectorySettings document_;
    QString loadError_;
};

}  // namespace editions
