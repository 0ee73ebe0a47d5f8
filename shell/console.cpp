/*
 * Starts the console. It sets the application identity, takes the instance lock, builds the
 * platform services and the one shared context, and creates the main window. It then registers a
 * dialog factory under each form's object name, installs an application-wide F1 filter, and runs
 * the event loop. Dialogs are created on demand through these factories, and every one receives
 * the same context by reference.
 */
#include "shell/console.h"

#include <QApplication>
#include <QKeyEvent>

#include "connection/account_dialog.h"
#include "connection/hard_dialog.h"
#include "connection/param_dialog.h"
#include "editions/directory_dialog.h"
#include "engine/maintenance_dialog.h"
#include "platform/instance.h"
#include "platform/textfile.h"
#include "settings/boot_dialog.h"
#include "settings/password_dialog.h"
#include "shell/about_dialog.h"
#include "shell/icons.h"
#include "shell/main_window.h"

namespace shell {

namespace {

// F1 in any window of the console opens the help file.
class HelpKey final : public QObject {
public:
    explicit HelpKey(MainWindow& window) : QObject(&window), window_(window) {}
    // Installed on the application, so it sees events of every object. Only an F1 key press on a
    // widget is taken, and it is consumed, so no widget also handles that F1.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1 && watched->isWidgetType()) {
            QWidget* active = QApplication::activeWindow();
            // With no active window, an empty name is passed to openHelp.
            window_.openHelp(active ? active->objectName() : QString());
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    MainWindow& window_;
};

}  // namespace

void registerDialogs(MainWindow& window, ConsoleContext& context) {
    // Wraps a maker taking context and parent into the window's factory. The context is captured
    // by reference and must outlive the window; runConsole declares it first, so the window is
    // destroyed before it.
    auto add = [&](const char* name, auto make) {
        window.registerDialog(
            QString::fromLatin1(name),
            [&context, make](QWidget* parent) -> QWidget* { return make(context, parent); });
    };
    add("form_cansu",
        [](ConsoleContext& c, QWidget* p) { return new connection::ParamDialog(c, p); });
    add("form_zhanghao",
        [](ConsoleContext& c, QWidget* p) { return new connection::AccountDialog(c, p); });
    add("form_hard",
        [](ConsoleContext& c, QWidget* p) { return new connection::HardDialog(c, p); });
    add("form_gaimima",
        [](ConsoleContext& c, QWidget* p) { return new settings::PasswordDialog(c, p); });
    add("form_kaiji", [](ConsoleContext& c, QWidget* p) { return new settings::BootDialog(c, p); });
    add("form_weihu",
        [](ConsoleContext& c, QWidget* p) { return new engine::MaintenanceDialog(c, p); });
    add("form_xunzi",
        [](ConsoleContext& c, QWidget* p) { return new editions::DirectoryDialog(c, p); });
    // The About dialog's manual button opens help with no window name.
    add("form_about", [&window](ConsoleContext& c, QWidget* p) {
        return new AboutDialog(c, p, [&window] { window.openHelp(); });
    });
}

// The filter's parent is the window, so it is destroyed together with the window.
void installHelpKey(MainWindow& window) { qApp->installEventFilter(new HelpKey(window)); }

int runConsole(int argc, char** argv, const editions::EditionProfile& profile) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(profile.deliverable.toString());
    QApplication::setApplicationVersion(editions::kVersion.toString());
    QApplication::setWindowIcon(applicationIcon());
    // Closing the last window leaves the event loop running.
    QApplication::setQuitOnLastWindowClosed(false);

    const QString installDir = QCoreApplication::applicationDirPath();
    platform::InstanceLock lock(platform::instanceLockPath(
        profile.deliverable.toString(), QChar::fromLatin1(profile.edition), installDir));
    // With single_instance set and the lock not acquired, the program returns 0 without showing
    // anything. Without single_instance it goes on even when the lock was not acquired.
    if (profile.single_instance && !lock.acquired()) return 0;

    platform::LinuxProcessControl processes;
    platform::QtMessageBoxes messages(profile.app_title.toString());
    platform::QtDesktop desktop;
    platform::LinuxHardware hardware;
    // The tray is not created here; its factory builds it when called, using the icon and the
    // profile's tray tip.
    platform::Services services{processes, messages, desktop, hardware, [&profile] {
                                    return std::make_unique<platform::QtTray>(
                                        applicationIcon(), profile.tray_tip.toString());
                                }};
    // The settings path is derived from the profile and the build-time CONSOLE_SETTINGS_ROOT.
    ConsoleContext context{
        profile, installDir,
        editions::settingsFilePath(profile, QStringLiteral(CONSOLE_SETTINGS_ROOT)), services};
    MainWindow window(context);
    registerDialogs(window, context);
    installHelpKey(window);
    // startUp runs before the window is shown maximized.
    window.startUp();
    window.showMaximized();
    return app.exec();
}

}  // namespace shell
