#include "connection/fingerprint.h"

#include "connection/md5.h"

namespace connection {

QString firstMacAddress(platform::Hardware& hardware) {
    return hardware.firstMacAddress().value_or(QString());
}

QString fingerprintSource(platform::Hardware& hardware) {
    QString source;
    if (const auto processors = hardware.processorIds())
        for (const QString& id : *processors)
            if (!id.isEmpty()) source = id;
    if (const auto boards = hardware.boardSerials())
        for (const QString& serial : *boards) source += serial;
    source += firstMacAddress(hardware).remove(u':');
    return source;
}

QString hardwareFingerprint(platform::Hardware& hardware) {
    return md5Hex(fingerprintSource(hardware)).toUpper();
}

QString fingerprintGaps(platform::Hardware& hardware) {
    QStringList gaps;
    if (!hardware.processorIds()) gaps << QStringLiteral("未能读取处理器标识");
    if (!hardware.boardSerials())
        gaps << (hardware.boardSerialNeedsPrivilege()
                     ? QStringLiteral("未能读取主板序列号（需要管理员权限）")
                     : QStringLiteral("未能读取主板序列号"));
    if (!hardware.firstMacAddress()) gaps << QStringLiteral("未能读取网卡地址");
    return gaps.join(QStringLiteral("；"));
}

}  // namespace connection
