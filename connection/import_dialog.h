#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <optional>

#include "connection/credentials.h"
#include "connection/profile_import.h"
#include "editions/context.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace connection {

// "VPN接入帐号" for an import: the profile needs an account and none is
// saved. Hands what was typed to `accepted` and closes; saves nothing.
class ImportAccountPrompt final : public QDialog {
    Q_OBJECT
public:
    ImportAccountPrompt(editions::ConsoleContext& context,
                        const std::optional<Credentials>& offered,
                        std::function<void(const Credentials&)> accepted, QWidget* parent);

private:
    void accept() override;

    editions::ConsoleContext& context_;
    std::function<void(const Credentials&)> accepted_;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
};

// "导入配置文件": what the service will leave out of a profile, or why it
// refuses it; OK writes it as config.ovpn (the old one kept as
// config.ovpn.bak) and, when the operator typed one, the account as pwd.txt.
class ImportDialog final : public QDialog {
    Q_OBJECT
public:
    ImportDialog(editions::ConsoleContext& context, QWidget* parent);

    // Reads and checks the profile and shows the outcome; asks for the
    // account when the profile needs one and none is saved.
    void load(const QString& profilePath);
    // OK: writes config.ovpn (and pwd.txt), says so and closes.
    platform::Result<void> save();
    // Where config.ovpn is written: the target of the install directory's
    // link, or the file there.
    QString configPath() const;

private:
    void chooseOther();
    void askAccount();
    void showAccount();
    QString credentialsPath() const;
    platform::Result<void> keepOldConfig(const QString& config);
    platform::Result<void> writeAccountAndConfig(const QString& config);
    platform::Result<void> failed(const QString& path, const platform::Result<void>& result);

    editions::ConsoleContext& context_;
    QLabel* file_ = nullptr;
    QPlainTextEdit* report_ = nullptr;
    QLabel* account_ = nullptr;
    QLabel* warning_ = nullptr;
    QPushButton* ok_ = nullptr;
    QString profilePath_;
    std::optional<ImportedProfile> profile_;
    QString savedUser_;                 // the account saved already, by name
    std::optional<Credentials> typed_;  // typed for this import, saved with it
    QPointer<ImportAccountPrompt> prompt_;
};

}  // namespace connection
