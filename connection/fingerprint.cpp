#include "connection/fingerprint.h"

#include "connection/md5.h"

namespace connection {

QString first_mac_address(platform::Hardware& hardware) {
    return hardware.firstMacAddress().value_or(QString());
}

QString fingerprintSource(platform::Hardware& hardware) {
    QString source;
    if (const auto processors = hardware.processorIds())
        for (const QString& id : *processors)
            if (!id.isEmpty()) source = id;
    if (const auto boards = hardware.boardSerials())
        for (const QString& serial : *boards) source += serial;
    source += first_mac_address(hardware).remove(u':');
    return source;
}

QString hardware_fingerprint(platform::Hardware& hardware) {
    return md5_hex(fingerprintSource(hardware)).toUpper();
}

}  // namespace connection
