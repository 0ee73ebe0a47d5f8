// The service's check of config.ovpn: any bytes end in a verdict, and the
// console's template lines pass whatever comes before them in a line that
// is a comment.
#include <QByteArray>

#include "engine/wrapper/config_check.h"
#include "fuzz_support.h"

namespace {

const QByteArray kTemplate =
    "port  1194\r\nproto udp\r\nremote 192.0.2.7\r\ncipher AES-128-CBC\r\nclient\r\ndev tap\r\n"
    ";remote 192.0.2.1\r\n;remote-random\r\nscript-security 2\r\nfloat\r\nresolv-retry "
    "infinite\r\nnobind\r\npersist-key\r\npersist-tun\r\ncomp-lzo adaptive\r\nroute-method "
    "exe\r\nroute-delay 2\r\nverb 1\r\nca ca.crt\r\nstatus-version 2\r\nstatus status\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const wrapper::ConfigVerdict verdict = wrapper::checkConfig(bytes);
    FUZZ_CHECK(verdict.allowed == (verdict.line == 0));
    FUZZ_CHECK(verdict.line >= 0 && verdict.line <= bytes.count('\n') + 1);
    FUZZ_CHECK(verdict.allowed || !verdict.directive.isEmpty());
    // The template passes, also behind a comment line made of the input.
    QByteArray comment = bytes.left(200);
    comment.replace('\n', ' ').replace('\0', ' ');
    for (const QByteArray& ending :
         {QByteArray("auth-user-pass pwd.txt\r\n"), QByteArray("auth-user-pass\r\n")}) {
        const auto plain = wrapper::checkConfig(kTemplate + ending);
        FUZZ_CHECK(plain.allowed && plain.asksForPassword == (ending.size() == 16));
        const auto behind = wrapper::checkConfig("# " + comment + '\n' + kTemplate + ending);
        FUZZ_CHECK(behind.allowed);
    }
    return 0;
}
