/*
 * Test doubles that record each call made to them and answer with values the test sets beforehand,
 * plus a Rig that bundles them into console services over a temporary install directory. A test
 * adjusts a recorder's public fields, runs the code under test, then reads the recorded vectors.
 * Small file helpers read, write and build CR LF byte files.
 */
#include "support/recorders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>

#include "platform/textfile.h"

namespace testing {

platform::Result<qint64> RecordingProcesses::start(const platform::Command& command) {
    // The command is kept before failStart is checked, so a failed start still shows in `started`.
    started.push_back(command);
    if (failStart) return platform::Result<qint64>::failure(platform::Failure::NotFound);
    // Every successful start answers with the same nextPid unless the test changes it between
    // calls.
    return nextPid;
}

bool RecordingProcesses::waitForExit(qint64 pid, std::chrono::milliseconds bound) {
    waits.emplace_back(pid, bound);
    // The answer ignores pid and bound; both are only kept.
    return waitEnds;
}

void RecordingProcesses::pause(std::chrono::milliseconds length) { pauses.push_back(length); }

platform::Result<int> RecordingProcesses::countByName(const QString& name) {
    countedNames.push_back(name);
    // The name is kept even when the query fails.
    if (!count) return platform::Result<int>::failure(platform::Failure::Other);
    return *count;
}

void RecordingMessages::show(QWidget*, const QString& text, const QString& title,
                             platform::MessageIcon icon) {
    shown.push_back({text, title, icon});
    // The message is stored before onShow runs, so the handler sees it as the last entry of
    // `shown`.
    if (onShow) onShow(shown.back());
}

QString RecordingMessages::texts() const {
    QStringList all;
    for (const auto& m : shown) all << m.text;
    return all.join(u'|');
}

void RecordingHardware::diskId32(char* model, char* serial) {
    ++diskCalls;
    // Copies only the given bytes, capped at kDiskBufferSize; nothing else is written into the
    // caller's buffers, so an empty array leaves them as they were.
    std::memcpy(model, diskModel.constData(),
                static_cast<size_t>(std::min<qsizetype>(diskModel.size(), kDiskBufferSize)));
    std::memcpy(serial, diskSerial.constData(),
                static_cast<size_t>(std::min<qsizetype>(diskSerial.size(), kDiskBufferSize)));
}

Rig::Rig(const editions::EditionProfile& profile)
    : installDir(dir.path() + QStringLiteral("/install dir")),
      services{processes, messages, desktop, hardware,
               [this] {
                   auto made = std::make_unique<RecordingTray>();
                   // The raw pointer is kept before ownership leaves with the returned pointer;
                   // tray stays null until the factory is called.
                   tray = made.get();
                   return made;
               }},
      context{profile, installDir, dir.path() + QStringLiteral("/etc/kongzitai.txt"), services} {
    services.fileDialogs = &fileDialogs;
    QDir().mkpath(installDir + QStringLiteral("/log"));
    QDir().mkpath(installDir + QStringLiteral("/config"));
    // These folders exist up front, so the code under test finds them already in place.
    QDir().mkpath(dir.path() + QStringLiteral("/etc"));
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    // A missing or unreadable file gives an empty array, the same as an empty file.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    // The parent folder is made first; if opening still fails, nothing is written and nothing is
    // reported.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
}

QByteArray crlf(const QStringList& lines) {
    QByteArray bytes;
    // Each line, the last included, ends with CR LF: {"a","b"} gives "a\r\nb\r\n".
    for (const QString& line : lines) bytes += platform::encodeAnsi(line) + "\r\n";
    return bytes;
}

}  // namespace testing
