// A client profile from elsewhere (a provider's .ovpn, an appliance's
// export) made into the console's config.ovpn: read as the operator, every
// file it names copied in as an inline block, checked with the service's own
// rules, so that what is written is what the service will run.
//
// The account never goes into config.ovpn, which the operators' group may
// read: a profile that uses auth-user-pass gets "auth-user-pass pwd.txt",
// answered by the account saved in the console.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

#include "connection/credentials.h"
#include "platform/result.h"
#include "profile/profile_check.h"

namespace connection {

// The most a profile, one file it names and the config.ovpn made of them may
// hold: the service reads no config.ovpn over 1 MiB.
inline constexpr qsizetype kProfileLimit = ovpn::kMaxProfileBytes;

struct ImportedProfile {
    // What config.ovpn gets: the options the service runs, in its spelling.
    QByteArray text;
    // The profile asks for an account: config.ovpn names pwd.txt.
    bool usesAccount = false;
    // The account the profile brought (its auth-user-pass file or block),
    // offered when the console has none saved.
    std::optional<Credentials> account;
    // One line each, in the order of the profile's lines: what the service
    // leaves out and why, which files were copied in, a code asked for at
    // every connection.
    QStringList notes;
};

// Reads and checks the profile at `path`. Refused (Failure::Refused, or the
// failure of reading the profile) with a Chinese sentence that names the line
// and says what to do.
platform::Result<ImportedProfile> importProfile(const QString& path);

// The first two lines of an account file as user name and password (UTF-8
// where valid, otherwise GBK).
Credentials accountOf(const QByteArray& bytes);

}  // namespace connection
