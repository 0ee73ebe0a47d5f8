/*
 * Dialog that edits one address in the directory-service XML file under the install directory. The
 * constructor lays out the widgets in twips, loads config/config.xml into document_ and fills the
 * box from the address element. On a load failure it shows the reason, keeps it in loadError_ and
 * leaves the box empty. save writes the box back into the same document and saves it, closing only
 * when that succeeded.
 */
#include "editions/directory_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/winnames.h"
#include "shell/dialog_kit.h"

namespace editions {

DirectoryDialog::DirectoryDialog(shell::ConsoleContext& context, QWidget* parent)
    : QDialog(parent), context_(context) {
    auto* label = new QLabel(QStringLiteral("地址："), this);
    label->setObjectName(QStringLiteral("Label1"));
    shell::placeTwips(label, 240, 840, 720, 240);
    content_ = new QLineEdit(this);
    content_->setObjectName(QStringLiteral("txtContent"));
    shell::placeTwips(content_, 960, 750, 5775, 350);
    label->setBuddy(content_);
    const auto [ok, exit] = shell::okCancelButtons(this, false, QStringLiteral("cmd_exit"));
    shell::placeTwips(ok, 3000, 1440, 1335, 375);
    shell::placeTwips(exit, 5040, 1440, 1455, 375);
    connect(ok, &QPushButton::clicked, this, [this] { save(); });
    connect(exit, &QPushButton::clicked, this, &QDialog::close);
    shell::setUpDialog(this, QStringLiteral("form_xunzi"), QStringLiteral("目录服务寻址"), 7020,
                       2100);

    // Returns with document_ unloaded, so a later save refuses and quotes loadError_.
    if (const auto reason = document_.load(filePath())) {
        loadError_ = *reason;
        context_.services.messages.show(this, QStringLiteral("路径错误！找不到文件") + *reason,
                                        context_.profile.app_title.toString(),
                                        platform::MessageIcon::None);
        return;
    }
    // A loaded file without the element leaves the box empty; save then reports it.
    content_->setText(document_.nodeText(DirectorySettings::kAddressPath).value_or(QString()));
}

QString DirectoryDialog::filePath() const {
    // The suffix uses backslashes; installPath joins it to installDir.
    return platform::installPath(context_.installDir, u"\\config\\config.xml");
}

bool DirectoryDialog::save() {
    const QString path = filePath();
    // Refuses without a loaded document, then without the element, before anything is written;
    // each failure keeps the dialog open and returns false.
    if (!document_.loaded()) {
        shell::inform(
            context_, this,
            QStringLiteral("无法保存：%1 没有读入（%2），地址未写入。").arg(path, loadError_));
        return false;
    }
    if (!document_.setNodeText(DirectorySettings::kAddressPath, content_->text())) {
        shell::inform(
            context_, this,
            QStringLiteral("无法保存：%1 中没有 /newdataset/url 元素，地址未写入。").arg(path));
        return false;
    }
    if (const auto error = document_.save(path)) {
        shell::inform(context_, this, shell::saveFailedText(path, *error));
        return false;
    }
    shell::inform(context_, this, QStringLiteral("设置成功！"));
    // Reached only after the write succeeded.
    close();
    return true;
}

}  // namespace editions
