/*
 * Reads machine identifiers from sysfs under a root given at construction, and the processor
 * signature from CPUID. Each reader returns a Result whose failure says why a value is missing,
 * except diskId32, which fills two caller buffers from the first real disk and leaves them
 * untouched when there is none.
 */
#include "platform/hardware.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <map>

#include "platform/textfile.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace platform {

namespace {

std::optional<QString> readValue(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // At most 4096 bytes, trimmed; nullopt only when the file cannot be opened, so an empty file
    // gives an empty string.
    return QString::fromUtf8(file.read(4096)).trimmed();
}

// The serial number of a SCSI "Unit Serial Number" page (80h): four header
// bytes, the page length in bytes 2 and 3, then ASCII padded with blanks.
QString unitSerialNumber(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray page = file.read(4 + 255 + 256);
    // Byte 1 must be the page code 80h; a length beyond what was read is cut short by mid.
    // Example: 00 80 00 08 then "  AB12  " gives "AB12".
    if (page.size() < 4 || static_cast<unsigned char>(page[1]) != 0x80) return {};
    const int length =
        (static_cast<unsigned char>(page[2]) << 8) | static_cast<unsigned char>(page[3]);
    QByteArray serial = page.mid(4, length);
    for (char& c : serial)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = ' ';
    return QString::fromLatin1(serial).trimmed();
}

void fillBuffer(char* buffer, const QString& text) {
    // At most kDiskBufferSize bytes are copied; the rest of the buffer is left as the caller had
    // it.
    const QByteArray bytes = encodeAnsi(text).left(Hardware::kDiskBufferSize);
    std::memcpy(buffer, bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace

QString cpuidProcessorId() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return {};
    // EDX then EAX of leaf 1, eight hex digits each, upper case: edx 0xBFEBFBFF and eax 0x000906EA
    // give "BFEBFBFF000906EA".
    return QStringLiteral("%1%2")
        .arg(edx, 8, 16, QLatin1Char('0'))
        .arg(eax, 8, 16, QLatin1Char('0'))
        .toUpper();
#else
    return {};
#endif
}

LinuxHardware::LinuxHardware(QString sysRoot) : sys_(std::move(sysRoot)) {}

Result<QStringList> LinuxHardware::processorIds() {
    const QString id = cpuidProcessorId();
    if (id.isEmpty()) return Result<QStringList>::failure(Failure::NotFound);
    return QStringList{id};
}

Result<QStringList> LinuxHardware::boardSerials() {
    const QString path = sys_ + QStringLiteral("/class/dmi/id/board_serial");
    auto serial = readValue(path);
    // An empty file still succeeds with one empty serial. On failure, a file that exists but will
    // not open is reported as a permission problem.
    if (!serial)
        return Result<QStringList>::failure(
            boardSerialNeedsPrivilege() ? Failure::NoPermission : Failure::NotFound, path);
    return QStringList{*serial};
}

bool LinuxHardware::boardSerialNeedsPrivilege() {
    const QFileInfo serial(sys_ + QStringLiteral("/class/dmi/id/board_serial"));
    return serial.exists() && !QFile(serial.filePath()).open(QIODevice::ReadOnly);
}

Result<QString> LinuxHardware::firstMacAddress() {
    const QDir net(sys_ + QStringLiteral("/class/net"));
    if (!net.exists()) return Result<QString>::failure(Failure::NotFound, net.path());
    // Physical adapters only (they have a device behind them), in interface
    // index order, as the adapter query lists them.
    std::map<int, QString> byIndex;
    for (const QString& name : net.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        const QString base = net.filePath(name);
        if (name == QStringLiteral("lo") || !QFileInfo::exists(base + QStringLiteral("/device")))
            continue;
        const auto address = readValue(base + QStringLiteral("/address"));
        if (!address || address->isEmpty() || *address == QStringLiteral("00:00:00:00:00:00"))
            continue;
        bool ok = false;
        const int index =
            readValue(base + QStringLiteral("/ifindex")).value_or(QString()).toInt(&ok);
        // An unreadable ifindex sorts the adapter after every readable one; emplace keeps the
        // first adapter seen for a repeated index.
        byIndex.emplace(ok ? index : 1 << 30, address->toUpper());
    }
    // No physical adapter with an address is a success with an empty string, not a failure.
    if (byIndex.empty()) return QString();
    return byIndex.begin()->second;
}

void LinuxHardware::diskId32(char* model, char* serial) {
    const QDir block(sys_ + QStringLiteral("/block"));
    // Sorted by name, so the first disk that passes the filters below is the one used; nvme0n1
    // comes before sda.
    QStringList disks = block.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : disks) {
        if (name.startsWith(QStringLiteral("loop")) || name.startsWith(QStringLiteral("ram")) ||
            name.startsWith(QStringLiteral("sr")) || name.startsWith(QStringLiteral("dm-")) ||
            name.startsWith(QStringLiteral("zram")))
            continue;
        const QString base = block.filePath(name);
        if (!QFileInfo::exists(base + QStringLiteral("/device"))) continue;
        const QString modelText =
            readValue(base + QStringLiteral("/device/model")).value_or(QString());
        // NVMe: the controller behind device/ has serial and model; a virtio
        // disk has serial in the block device itself; a SATA or SCSI disk
        // has its unit serial number only in the vital product data page 80h.
        QString serialText = readValue(base + QStringLiteral("/device/serial")).value_or(QString());
        if (serialText.isEmpty())
            serialText = readValue(base + QStringLiteral("/serial")).value_or(QString());
        if (serialText.isEmpty())
            serialText = unitSerialNumber(base + QStringLiteral("/device/vpd_pg80"));
        fillBuffer(model, modelText);
        fillBuffer(serial, serialText);
        // Only the first matching disk is read, even when its model or serial is empty.
        return;
    }
}

}  // namespace platform
