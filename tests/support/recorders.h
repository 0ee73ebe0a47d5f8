#pragma once

#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "editions/context.h"
#include "platform/platform.h"

namespace testing {

// Records every command and answers with the pid, count and wait result the
// test sets.
class RecordingProcesses final : public platform::ProcessControl {
public:
    platform::Result<qint64> start(const platform::Command& command) override;
    bool waitForExit(qint64 pid, std::chrono::milliseconds bound) override;
    std::optional<platform::ProcessEnd> endOf(qint64 pid) override {
        endsAsked.push_back(pid);
        return end;
    }
    void pause(std::chrono::milliseconds length) override;
    platform::Result<int> countByName(const QString& name) override;

    std::vector<platform::Command> started;
    std::vector<std::pair<qint64, std::chrono::milliseconds>> waits;
    std::vector<std::chrono::milliseconds> pauses;
    std::vector<QString> countedNames;
    std::vector<qint64> endsAsked;
    // How every waited process ended; nothing: not known, as for a process
    // whose end is not reported.
    std::optional<platform::ProcessEnd> end;
    bool failStart = false;
    bool waitEnds = true;
    std::optional<int> count = 0;  // nothing: the query fails
    qint64 nextPid = 4242;
};

struct ShownMessage {
    QString text;
    QString title;
    platform::MessageIcon icon;
};

// Message boxes that return at once; `onShow` runs while a box "is shown".
class RecordingMessages final : public platform::MessageBoxes {
public:
    void show(QWidget* parent, const QString& text, const QString& title,
              platform::MessageIcon icon) override;
    std::vector<ShownMessage> shown;
    std::function<void(const ShownMessage&)> onShow;
    QString texts() const;
};

class RecordingDesktop final : public platform::Desktop {
public:
    platform::Result<void> openHelp(QWidget*, const QString& path) override {
        helpOpened.push_back(path);
        if (!helpResult) return platform::Result<void>::failure(platform::Failure::NotFound, path);
        return platform::Result<void>::success();
    }
    platform::Result<void> openUrl(QWidget*, const QString& url) override {
        urlsOpened.push_back(url);
        return platform::Result<void>::success();
    }
    std::vector<QString> helpOpened;
    std::vector<QString> urlsOpened;
    bool helpResult = true;
};

class RecordingHardware final : public platform::Hardware {
public:
    platform::Result<QStringList> processorIds() override { return given(processors); }
    platform::Result<QStringList> boardSerials() override { return given(boards); }
    platform::Result<QString> firstMacAddress() override { return given(mac); }
    void diskId32(char* model, char* serial) override;
    bool boardSerialNeedsPrivilege() override { return boardNeedsPrivilege; }

    bool boardNeedsPrivilege = false;
    // Nothing: the value cannot be read.
    template <class T>
    static platform::Result<T> given(const std::optional<T>& value) {
        if (!value) return platform::Result<T>::failure(platform::Failure::NotFound);
        return *value;
    }
    std::optional<QStringList> processors = QStringList{QStringLiteral("BFEBFBFF000906EA")};
    std::optional<QStringList> boards = QStringList{QStringLiteral("BOARD123")};
    std::optional<QString> mac = QStringLiteral("00:1A:2B:3C:4D:5E");
    QByteArray diskModel;   // bytes written into the model buffer (at most 21 used)
    QByteArray diskSerial;  // bytes written into the serial buffer
    int diskCalls = 0;
};

class RecordingTray final : public platform::Tray {
public:
    bool available() const override { return availableFlag; }
    void setInTray(bool shown) override { shownFlag = shown; }
    bool inTray() const override { return shownFlag; }
    void onRestore(std::function<void()> handler) override { restore = std::move(handler); }
    void showState(const QColor& colour, const QString& secondLine) override {
        stateColour = colour;
        stateLine = secondLine;
        stateLines.push_back(secondLine);
    }
    void notify(const QString& title, const QString& text) override {
        notifications.push_back(title + u'|' + text);
    }
    void setMenu(const std::vector<platform::TrayEntry>& entries) override { menu = entries; }
    // Runs the menu entry with that text, as a click on it does.
    bool choose(const QString& text) const {
        for (const auto& entry : menu)
            if (entry.text == text) {
                entry.run();
                return true;
            }
        return false;
    }

    bool availableFlag = true;
    bool shownFlag = false;
    std::function<void()> restore;
    QColor stateColour;  // invalid until a state is shown
    QString stateLine;
    std::vector<QString> stateLines;     // every second line shown, in order
    std::vector<QString> notifications;  // "title|text", in order
    std::vector<platform::TrayEntry> menu;
};

struct AskedSave {
    QString caption;
    QString suggestedPath;
    QString filter;
};

// A file chooser that answers at once with the name the test sets.
class RecordingFileDialogs final : public platform::FileDialogs {
public:
    std::optional<QString> saveFileName(QWidget*, const QString& caption,
                                        const QString& suggestedPath,
                                        const QString& filter) override {
        asked.push_back({caption, suggestedPath, filter});
        return answer;
    }
    std::optional<QString> openFileName(QWidget*, const QString& caption, const QString& folder,
                                        const QString& filter) override {
        askedOpen.push_back({caption, folder, filter});
        return openAnswer;
    }
    std::vector<AskedSave> asked;
    std::optional<QString> answer;  // nothing: the operator cancels
    std::vector<AskedSave> askedOpen;
    std::optional<QString> openAnswer;  // the file to open; nothing: cancelled
};

// Recorders bundled as the console's services, with a temporary install
// directory and settings file.
struct Rig {
    explicit Rig(const editions::EditionProfile& profile);

    QString path(const QString& tail) const { return installDir + tail; }

    QTemporaryDir dir;
    QString installDir;
    RecordingProcesses processes;
    RecordingMessages messages;
    RecordingDesktop desktop;
    RecordingHardware hardware;
    RecordingFileDialogs fileDialogs;
    RecordingTray* tray = nullptr;  // owned by the main window once made
    platform::Services services;
    editions::ConsoleContext context;
};

// Bytes of a file, or an empty array.
QByteArray fileBytes(const QString& path);
void writeBytes(const QString& path, const QByteArray& bytes);
// Lines joined with CR LF after each, encoded as GBK.
QByteArray crlf(const QStringList& lines);

}  // namespace testing
