/*
 * Dialog that shows and edits the address in the directory settings XML under the install
 * directory. The constructor loads the document once into `document_` and fills the field from the
 * address element. `save` trims and checks the text, sets the element through `DirectorySettings`,
 * and writes the file. `save` works only when that load succeeded; `loadError_` keeps the load's
 * reason for its refusal message.
 */
#include "settings/directory_address_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "editions/dialog_texts.h"
#include "editions/windows.h"
#include "engine/engine.h"
#include "platform/forms.h"
#include "platform/textfile.h"

namespace settings {

DirectoryAddressDialog::DirectoryAddressDialog(editions::ConsoleContext& context, QWidget* parent)
    : QDialog(parent), context_(context) {
    auto* label = new QLabel(QStringLiteral("地址："), this);
    label->setObjectName(QStringLiteral("Label1"));
    platform::placeTwips(label, 240, 840, 720, 240);
    content_ = new QLineEdit(this);
    content_->setObjectName(QStringLiteral("txtContent"));
    platform::placeTwips(content_, 960, 750, 5775, 350);
    label->setBuddy(content_);
    // Pasted text loses its surrounding blanks before it reaches the field.
    platform::trimPastedValues(content_, platform::Blanks::Trim);
    const auto [ok, exit] = platform::okCancelButtons(
        this, true, QStringLiteral("确定"), QStringLiteral("取消"), QStringLiteral("cmd_exit"));
    platform::placeTwips(ok, 3000, 1440, 1335, 375);
    platform::placeTwips(exit, 5040, 1440, 1455, 375);
    // The result is dropped because `save` reports every outcome itself.
    connect(ok, &QPushButton::clicked, this, [this] { (void)save(); });
    connect(exit, &QPushButton::clicked, this, &QDialog::close);
    platform::setUpDialog(this,
                          editions::objectNameOf(editions::Window::DirectoryAddress).toString(),
                          QStringLiteral("目录服务寻址"), 7020, 2100);

    // On failure the field stays empty and `document_` stays unloaded, so a later `save` refuses
    // with `loadError_`.
    if (const auto loaded = document_.load(filePath()); !loaded) {
        loadError_ = loaded.detail();
        context_.services.messages.show(this, QStringLiteral("路径错误！找不到文件") + loadError_,
                                        context_.profile.app_title.toString(),
                                        platform::MessageIcon::None);
        return;
    }
    // A file without the element shows an empty field.
    content_->setText(document_.nodeText(DirectorySettings::kAddressPath).value_or(QString()));
}

QString DirectoryAddressDialog::filePath() const {
    return engine::installFile(context_.installDir, DirectorySettings::kFile);
}

platform::Result<void> DirectoryAddressDialog::save() {
    const QString path = filePath();
    // Trimming comes before the checks, so the stored address has no leading or trailing blanks.
    platform::trimFieldValues(this);
    // Nothing is written when the file was never read; no new file is made.
    if (!document_.loaded()) {
        return platform::refuse(
            context_.services.messages, this,
            QStringLiteral("无法保存：%1 没有读入（%2），地址未写入。").arg(path, loadError_));
    }
    // A line break or tab would go into the address itself.
    if (platform::textProblem(content_->text()) == platform::TextProblem::ControlCharacter) {
        auto refusal = platform::refuse(
            context_.services.messages, this,
            editions::kChineseTexts.controlCharacter.toString().arg(QStringLiteral("地址")));
        // Focus goes back to the field so the text can be corrected.
        content_->setFocus();
        return refusal;
    }
    // Fails when the element is missing or memory runs out; the message names the element path.
    if (!document_.setNodeText(DirectorySettings::kAddressPath, content_->text())) {
        return platform::refuse(
            context_.services.messages, this,
            QStringLiteral("无法保存：%1 中没有 /newdataset/url 元素，地址未写入。").arg(path));
    }
    // The document is written only as bytes that parse back into the same document.
    auto written = document_.save(path);
    // After a failed write the dialog stays open, so the user can try again.
    if (!written) {
        platform::inform(context_.services.messages, this,
                         editions::saveFailedMessage(editions::kChineseTexts, path, written));
        return written;
    }
    platform::inform(context_.services.messages, this, QStringLiteral("设置成功！"));
    close();
    return written;
}

}  // namespace settings
