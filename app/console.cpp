/*
 * Assembles and runs the console program. runConsole creates the QApplication, loads Qt's Chinese
 * texts, takes the instance lock and builds the platform services and the ConsoleContext. When
 * another copy holds the lock, it either exits or shows a requested import on its own. Otherwise
 * it builds the main window, hands it a DialogRegistry filled with one factory per dialog,
 * installs an application-wide F1 filter and enters the event loop. The factories capture the
 * context and window by reference, and both are locals of runConsole; the window is declared after
 * the context, so it and its registry are destroyed first.
 */
#include "app/console.h"

#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "app/dialog_registry.h"
#include "connection/account_dialog.h"
#include "connection/connection_dialog.h"
#include "connection/disk_info_dialog.h"
#include "connection/import_dialog.h"
#include "connection/otp_dialog.h"
#include "engine/maintenance_dialog.h"
#include "platform/instance.h"
#include "platform/pictures.h"
#include "platform/qt_file_dialogs.h"
#include "platform/qt_services.h"
#include "platform/textfile.h"
#include "settings/directory_address_dialog.h"
#include "settings/operators.h"
#include "settings/password_dialog.h"
#include "settings/start_on_boot_dialog.h"
#include "shell/about_dialog.h"
#include "shell/main_window.h"
#include "shell/tunnel_status.h"

namespace app {

namespace {

// F1 in any window of the console opens the help file.
class HelpKey final : public QObject {
public:
    // Parented to the window, so the filter is deleted with it.
    explicit HelpKey(shell::MainWindow& window) : QObject(&window), window_(window) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1 && watched->isWidgetType()) {
            QWidget* active = QApplication::activeWindow();
            // The active window's object name picks the help page; with no active window an empty
            // name is passed.
            window_.openHelp(active ? active->objectName() : QString());
            // Returning true consumes F1, so no widget also handles it.
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    shell::MainWindow& window_;
};

}  // namespace

void registerDialogs(shell::MainWindow& window, editions::ConsoleContext& context) {
    auto* registry = new DialogRegistry(&window);
    using editions::Window;
    using Make = QWidget* (*)(editions::ConsoleContext&, QWidget*);
    struct Factory {
        Window window;
        Make make;
    };
    // Captureless lambdas convert to plain function pointers, which lets this table be constexpr
    // and shared by every call.
    static constexpr Factory kFactories[] = {
        {Window::Connection,
         [](editions::ConsoleContext& c, QWidget* p) -> QWidget* {
             return new connection::ConnectionDialog(c, p);
         }},
        {Window::Account,
         [](editions::ConsoleContext& c, QWidget* p) -> QWidget* {
             return new connection::AccountDialog(c, p);
         }},
        {Window::DiskInfo,
         [](editions::ConsoleContext& c, QWidget* p) -> QWidget* {
             return new connection::DiskInfoDialog(c, p);
         }},
        {Window::PasswordChange,
         [](editions::ConsoleContext& c, QWidget* p) -> QWidget* {
             return new settings::PasswordDialog(c, p);
         }},
        {Window::StartOnBoot,
         [](editions::ConsoleContext& c, QWidget* p) -> QWidget* {
             return new settings::StartOnBootDialog(c, p);
         }},
        {Window::Maintenance,
         [](editions::ConsoleContext& c, QWidget* p) -> QWidget* {
             return new engine::MaintenanceDialog(c, p);
         }},
        {Window::DirectoryAddress,
         [](editions::ConsoleContext& c, QWidget* p) -> QWidget* {
             return new settings::DirectoryAddressDialog(c, p);
         }},
        {Window::ImportProfile,
         [](editions::ConsoleContext& c, QWidget* p) -> QWidget* {
             return new connection::ImportDialog(c, p);
         }},
    };
    // Each table entry is wrapped so the context is bound once, at registration; registering the
    // same window twice keeps the later factory.
    for (const Factory& factory : kFactories)
        registry->add(factory.window, [&context, make = factory.make](QWidget* parent) {
            return make(context, parent);
        });
    // About and one-time password need the window itself, which the function-pointer table cannot
    // carry, so they are added here.
    registry->add(Window::About, [&context, &window](QWidget* parent) -> QWidget* {
        return new shell::AboutDialog(context, parent, [&window] {
            // The manual opens where F1 in the about box does.
            window.openHelp(editions::objectNameOf(Window::About).toString());
        });
    });
    registry->add(Window::OneTimePassword, [&context, &window](QWidget* parent) -> QWidget* {
        // The dialog gets the tunnel's client and a callback that stops the engine with the
        // toolbar's trigger.
        return new connection::OtpDialog(
            context, window.tunnel().client(),
            [&window] { window.serviceControl().stopEngine(engine::Trigger::Toolbar); }, parent);
    });
    window.setDialogs(registry);
}

// A filter on the application sees events for every object, so F1 works in dialogs as well as the
// main window.
void installHelpKey(shell::MainWindow& window) { qApp->installEventFilter(new HelpKey(window)); }

std::optional<QString> profileToImport(const QStringList& arguments) {
    // Only the first "--import" counts. For example, ["console", "--import", "a.ovpn"] gives the
    // absolute path of a.ovpn, while ["console", "--import"] and ["console", "--import", "--x"]
    // give nothing.
    const qsizetype at = arguments.indexOf(QStringLiteral("--import"));
    if (at < 0 || at + 1 >= arguments.size()) return std::nullopt;
    const QString& file = arguments.at(at + 1);
    if (file.isEmpty() || file.startsWith(QStringLiteral("--"))) return std::nullopt;
    return QFileInfo(file).absoluteFilePath();
}

namespace {

// The copy that runs already is another process: this one shows the import
// by itself and ends with it.
int importAlone(editions::ConsoleContext& context, const QString& profile) {
    // runConsole turned this off; turning it back on makes closing the lone dialog end exec().
    QApplication::setQuitOnLastWindowClosed(true);
    auto* dialog = new connection::ImportDialog(context, nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    // The profile is loaded after show(), into a dialog that is already on screen.
    dialog->load(profile);
    return QApplication::exec();
}

}  // namespace

bool installQtChinese(QCoreApplication& app) {
    // Parented to the application, so an installed translator lives as long as it.
    auto* translator = new QTranslator(&app);
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                          QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // A translator that found no file is discarded, and the caller is told false.
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

int runConsole(int argc, char** argv, const editions::EditionProfile& profile) {
    QApplication app(argc, argv);
    // Installed before any widget is built, so Qt's own texts come up translated.
    installQtChinese(app);
    QApplication::setApplicationName(profile.deliverable.toString());
    QApplication::setApplicationVersion(editions::kVersion.toString());
    QApplication::setWindowIcon(platform::applicationIcon());
    // Closing the last window does not end the event loop here.
    QApplication::setQuitOnLastWindowClosed(false);

    const QString installDir = QCoreApplication::applicationDirPath();
    platform::InstanceLock lock(platform::instanceLockPath(
        profile.deliverable.toString(), QChar::fromLatin1(profile.edition), installDir));

    platform::LinuxProcessControl processes;
    platform::QtMessageBoxes messages(profile.app_title.toString());
    platform::QtDesktop desktop;
    platform::LinuxHardware hardware;
    // The services get a factory for the tray, not a tray; it captures the profile by reference.
    platform::Services services{processes, messages, desktop, hardware, [&profile] {
                                    return std::make_unique<platform::QtTray>(
                                        platform::applicationIcon(), profile.tray_tip.toString());
                                }};
    platform::QtFileDialogs fileDialogs;
    // Points at a local that outlives every use, since runConsole only returns after the event
    // loop ends.
    services.fileDialogs = &fileDialogs;
    editions::ConsoleContext context{
        profile, installDir,
        editions::settingsFilePath(profile, QStringLiteral(CONSOLE_SETTINGS_ROOT)), services};
    // Read before the lock check, so a copy that finds the lock held can still run the import
    // alone.
    const std::optional<QString> toImport = profileToImport(QApplication::arguments());
    if (profile.single_instance && lock.heldElsewhere())
        return toImport ? importAlone(context, *toImport) : 0;
    shell::MainWindow window(context);
    // An ordinary user of the package must be an operator to save or start
    // anything: say so now, with what to run, not at the first save.
    const auto notice = settings::operatorNotice(
        profile.deliverable.toString(), installDir,
        platform::groupMembership(profile.deliverable.toString()), platform::userName());
    // Dialogs are registered before startUp, so anything the window opens while starting finds its
    // factory.
    registerDialogs(window, context);
    installHelpKey(window);
    window.startUp();
    window.showMaximized();
    // The import is requested only after the window is shown.
    if (toImport) window.importProfile(*toImport);
    // Shown after the window is up, with the window as parent.
    if (notice)
        messages.show(&window, *notice, profile.app_title.toString(),
                      platform::MessageIcon::Information);
    return app.exec();
}

}  // namespace app
