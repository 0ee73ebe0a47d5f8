#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "editions/profile.h"
#include "platform/result.h"

namespace connection {

inline constexpr QStringView kLegendFive =
    u"第一行：帐号；第二行：密码；第三行：硬件绑定；第四行：动态口令";
inline constexpr QStringView kLegendThree = u"first line：username；the second line：password ";
inline constexpr QStringView kLegendFour = u"第一行：帐号；第二行：密码；第三行：是否硬件绑定";

// The account as the credentials file holds it.
struct Credentials {
    QString user;
    QString password;     // without the fingerprint
    QString fingerprint;  // empty: none
    int bindFlag = 0;     // line 3 (five-line layout)
    int otpFlag = 0;      // line 4 (five-line layout)
};

// The file's lines in the edition's layout. Line 2 is the fingerprint, "+"
// and the password when a fingerprint is given (five-line layout only).
QStringList credentialLines(const editions::EditionProfile& profile, const Credentials& account);

// A flag line as a 16-bit whole number (rounded); nothing when it is not one.
std::optional<int> readFlag(const QString& line);

// Reads the file. In the five-line layout line 2 is split at its first "+"
// only when line 3 says binding is on; every other password is taken whole.
// Nothing when the file cannot be opened.
platform::Result<Credentials> readCredentials(const QString& path,
                                              const editions::EditionProfile& profile);

// Whether the account dialog ("帐号设置") writes the account the engine logs
// in with, the file config.ovpn names (contract::kCredentialsFile). Where it
// keeps a file of its own (edition C), only the parameter dialog
// ("参数设置") sets that account.
bool accountDialogSetsEngineAccount(const editions::EditionProfile& profile);
// The dialog that sets the engine's account, as the tree and the menu name it.
QString engineAccountDialog(const editions::EditionProfile& profile);

}  // namespace connection
