#pragma once

#include <QString>
#include <QStringView>
#include <optional>

#include "editions/profile.h"
#include "platform/result.h"

namespace editions {

// The texts of the dialogs that speak the edition's dialog language, and the
// messages every dialog shares. One record per language; a dialog takes its
// record once, from the profile.
struct DialogTexts {
    // Shared.
    QStringView note;  // title of information messages
    bool pictureButtons;
    QStringView ok, cancel;
    QStringView saveFailed;        // %1 the file, %2 the reason
    QStringView controlCharacter;  // %1 the field
    QStringView notEncodable;      // %1 the field, %2 the character
    QStringView noPermission, readOnly, diskFull, noFolder, isFolder, unencodable, otherFailure;

    // The parameter dialog.
    QStringView serverHint;  // beside the server box; none in English
    QStringView connectionCaption, parametersFrame, serverLabel, portLabel, protoLabel, cipherLabel,
        accountFrame, userLabel, passwordLabel, badPort, connectionSaved;
    // A server or protocol openvpn could not use.
    QStringView badServer, badProto;
    // The account dialog.
    QStringView accountCaption, accountUserLabel, accountPasswordLabel, accountSaved;
    // Field names in messages (the labels without their spacing).
    QStringView userField, passwordField;
};

inline constexpr DialogTexts kChineseTexts{
    .note = u"提示",
    .pictureButtons = true,
    .ok = u"确定",
    .cancel = u"取消",
    .saveFailed = u"无法保存文件 %1：%2",
    .controlCharacter = u"%1：不能含有换行符、制表符等控制字符，请重新输入。",
    .notEncodable = u"%1：含有无法保存的字符“%2”，请重新输入。",
    .noPermission = u"没有写入权限",
    .readOnly = u"文件系统是只读的",
    .diskFull = u"磁盘空间不足",
    .noFolder = u"文件夹不存在",
    .isFolder = u"该位置是一个文件夹",
    .unencodable = u"含有无法保存的字符“%1”",
    .otherFailure = u"写入失败（%1）",
    .serverHint = u"(IP/域名)",
    .connectionCaption = u"VPN参数设置",
    .parametersFrame = u"VPN参数",
    .serverLabel = u"服务器地址",
    .portLabel = u"通信端口",
    .protoLabel = u"封装协议",
    .cipherLabel = u"加密方式",
    .accountFrame = u"接入帐号",
    .userLabel = u"用户名",
    .passwordLabel = u"密   码",
    .badPort = u"通信端口：请输入1到65535之间的整数。",
    .connectionSaved = u"保存成功！",
    .badServer = u"服务器地址：请输入域名（如 vpn.example.com）或IP地址，不能含有空格。",
    .badProto = u"封装协议：请选择UDP或TCP。",
    .accountCaption = u"VPN接入帐号",
    .accountUserLabel = u"用户名",
    .accountPasswordLabel = u"密  码",
    .accountSaved = u"设置成功！",
    .userField = u"用户名",
    .passwordField = u"密码",
};

inline constexpr DialogTexts kEnglishTexts{
    .note = u"Note",
    .pictureButtons = false,
    .ok = u"OK",
    .cancel = u"Cancel",
    .saveFailed = u"Cannot save %1: %2",
    .controlCharacter = u"%1: must not contain line breaks, tabs or other control characters.",
    .notEncodable = u"%1: contains a character that cannot be saved (“%2”).",
    .noPermission = u"permission denied",
    .readOnly = u"the file system is read-only",
    .diskFull = u"the disk is full",
    .noFolder = u"the folder does not exist",
    .isFolder = u"a folder is in the way",
    .unencodable = u"a character that cannot be saved (“%1”)",
    .otherFailure = u"write failed (%1)",
    .serverHint = u"",
    .connectionCaption = u"VPN Parameter Settings",
    .parametersFrame = u"VPN Parameter",
    .serverLabel = u"Server address",
    .portLabel = u"Port",
    .protoLabel = u"Proto",
    .cipherLabel = u"Cipher",
    .accountFrame = u"Account Information",
    .userLabel = u"Username",
    .passwordLabel = u"Password",
    .badPort = u"Port: enter a whole number from 1 to 65535.",
    .connectionSaved = u"Save successful",
    .badServer =
        u"Server address: enter a host name (such as vpn.example.com) or an IP address, without "
        u"blanks.",
    .badProto = u"Proto: choose UDP or TCP.",
    .accountCaption = u"Account Information",
    .accountUserLabel = u"Username",
    .accountPasswordLabel = u"Password",
    .accountSaved = u"Save successful！",
    .userField = u"Username",
    .passwordField = u"Password",
};

constexpr const DialogTexts& dialogTexts(const EditionProfile& profile) {
    return profile.dialog_language == Language::English ? kEnglishTexts : kChineseTexts;
}

// "Cannot save <file>: <reason>" in the record's language.
QString saveFailedMessage(const DialogTexts& texts, const QString& path,
                          const platform::Result<void>& result);

// Refuses a one-line field that cannot go into a file, saying why and naming
// the field.
platform::Result<void> checkField(const DialogTexts& texts, QStringView field, QStringView value);

}  // namespace editions
