// The accounts a profile brings, as the engine's service, the check of a
// profile and the console's import all take them: what an account file
// holds, which lines bring a proxy's account, and a profile made to ask for
// its account instead of bringing it.
#pragma once

#include <QByteArray>
#include <QByteArrayList>

#include "platform/result.h"
#include "profile/ovpn_config.h"

namespace ovpn {

// The user name and the password of an account file or inline block: its
// first two lines, without their ends (CR LF or LF); a line after the last
// line feed counts only where it holds something.
QByteArrayList accountLines(const QByteArray& bytes);

// The account as it goes between inline tags: its two lines, each with a
// line feed, checked as any inline text (inline_body.h).
platform::Result<QByteArray> inlineAccount(const QByteArray& bytes);

// Whether http-proxy's arguments name a file with the proxy's account (the
// third; "auto" and "auto-nct" ask the operator instead, and "" names none).
bool namesProxyAccountFile(const QByteArrayList& httpProxyArgs);

// Whether the line brings a proxy's account: http-proxy-user-pass, or an
// http-proxy that names an account file.
bool bringsProxyAccount(const Option& option);

// An auth-user-pass line made to ask for the account: no file, no block.
void askForAccount(Option& option);

}  // namespace ovpn
