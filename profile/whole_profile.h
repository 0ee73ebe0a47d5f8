// What openvpn 2.6 checks of a client configuration as a whole, once every
// line was taken: a profile it would refuse with "Options error" is refused
// here, before openvpn is started, in the operator's words and with what to
// add or change.
#pragma once

#include "platform/result.h"
#include "profile/ovpn_config.h"

namespace ovpn {

// Checks the options openvpn gets (every file inline, what the service
// leaves out already gone). Refused (Failure::Refused; the detail reads after
// "配置文件", the hint says what to do):
//  - a TLS client without a way to prove who it is: with `pull` (`client`)
//    neither cert and key, pkcs12 nor auth-user-pass; without `pull` no
//    cert and key or pkcs12 ("No client-side authentication method is
//    specified"), and cert without key or key without cert ("If you use one
//    of --cert or --key, you must use them both");
//  - an http-proxy on a connection that is not a TCP client's ("--http-proxy
//    MUST be used in TCP Client mode"): openvpn's default protocol is UDP,
//    and "tcp" counts as a client's only with `client`.
platform::Result<void> checkAsAWhole(const Config& config);

}  // namespace ovpn
