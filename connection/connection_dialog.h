#pragma once

#include <QDialog>

#include "editions/context.h"
#include "editions/dialog_texts.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace connection {

// "VPN参数设置": server, port, protocol, cipher and account; OK writes
// config.ovpn and pwd.txt.
class ConnectionDialog final : public QDialog {
    Q_OBJECT
public:
    ConnectionDialog(editions::ConsoleContext& context, QWidget* parent);
    // cmd_ok: writes both files; fails when nothing or not all was saved.
    platform::Result<void> save();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QGroupBox* buildParameters();
    QGroupBox* buildAccount();
    void buildBinding(QVBoxLayout* layout);
    void buildButtons(QVBoxLayout* layout);
    void showFingerprint();
    void load();
    void showOtherProfile(const QString& path);
    void say(const QString& message);
    platform::Result<void> refuse(QStringView message, QWidget* field);

    editions::ConsoleContext& context_;
    const editions::DialogTexts& texts_;
    QLineEdit* server_ = nullptr;
    QLineEdit* port_ = nullptr;
    QComboBox* proto_ = nullptr;
    QComboBox* cipher_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QCheckBox* hard_ = nullptr;
    QCheckBox* otp_ = nullptr;
    QLabel* hardinfo_ = nullptr;
    QLabel* hardnote_ = nullptr;
    QLabel* imported_ = nullptr;  // config.ovpn is not the template's
};

}  // namespace connection
