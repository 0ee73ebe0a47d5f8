/*
 * Converts an account between the lines of the credentials file and a Credentials value, following
 * the edition's layout. credentialLines builds what is written and readCredentials splits a read
 * file back into fields. For the flag lines of the five-line layout, readCredentials relies on
 * readFlag. accountDialogSetsEngineAccount and engineAccountDialog compare the profile's account
 * file with the contract's file name to decide which dialog sets the account the engine uses.
 */
#include "connection/credentials.h"

#include <cmath>

#include "platform/textfile.h"
#include "profile/service_contract.h"

namespace connection {

using editions::CredentialsLayout;

QStringList credentialLines(const editions::EditionProfile& profile, const Credentials& account) {
    switch (profile.credentials_layout) {
        case CredentialsLayout::Five: {
            const QString fingerprint = account.fingerprint.trimmed();
            return {
                account.user,
                fingerprint.isEmpty() ? account.password : fingerprint + u'+' + account.password,
                QString::number(account.bindFlag), QString::number(account.otpFlag),
                kLegendFive.toString()};
        }
        case CredentialsLayout::Three:
            return {account.user, account.password, kLegendThree.toString()};
        case CredentialsLayout::Four:
            return {account.user, account.password, QStringLiteral("0"), kLegendFour.toString()};
    }
    // Reached only for a layout value outside the three handled ones, giving an empty file body.
    return {};
}

std::optional<int> readFlag(const QString& line) {
    bool ok = false;
    // Accepts any number text, such as " 1 " or "1.0". Infinities and NaN are refused.
    const double value = line.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    const double rounded = std::nearbyint(value);  // halves go to the even number
    // Out-of-range values count as unreadable, and the caller then uses 0. Under the rounding
    // described above, "2.5" becomes 2, "3.5" becomes 4 and "40000" gives nothing.
    if (rounded < -32768 || rounded > 32767) return std::nullopt;
    return static_cast<int>(rounded);
}

platform::Result<Credentials> readCredentials(const QString& path,
                                              const editions::EditionProfile& profile) {
    const auto lines = platform::readTextLines(path);
    // A file that cannot be read passes its error through, and no fields are filled.
    if (!lines) return lines.error();
    Credentials account;
    // A missing line reads as empty text rather than failing.
    account.user = lines->value(0);
    const QString secret = lines->value(1);
    if (profile.credentials_layout != CredentialsLayout::Five) {
        account.password = secret;
        return account;
    }
    account.bindFlag = readFlag(lines->value(2)).value_or(0);
    account.otpFlag = readFlag(lines->value(3)).value_or(0);
    // A fingerprint is never empty: a line starting with "+" is a password,
    // so that what is written back ("+" and all) reads back the same.
    const qsizetype plus = secret.indexOf(u'+');
    // Splits at the first "+" only. With bindFlag 1, "ABC+pw+x" gives fingerprint "ABC" and
    // password "pw+x", but "+pw" or " +pw" stays the password.
    if (account.bindFlag == 1 && plus >= 0 && !secret.left(plus).trimmed().isEmpty()) {
        account.fingerprint = secret.left(plus);
        account.password = secret.mid(plus + 1);
    } else {
        account.password = secret;
    }
    return account;
}

bool accountDialogSetsEngineAccount(const editions::EditionProfile& profile) {
    // Compares with the contract file name using its explicit length, so no terminating zero is
    // needed.
    return profile.account_file ==
           QLatin1String(contract::kCredentialsFile.data(),
                         static_cast<qsizetype>(contract::kCredentialsFile.size()));
}

QString engineAccountDialog(const editions::EditionProfile& profile) {
    return accountDialogSetsEngineAccount(profile) ? QStringLiteral("帐号设置")
                                                   : QStringLiteral("参数设置");
}

}  // namespace connection
