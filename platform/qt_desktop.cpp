/*
 * Gives the Qt implementations of the tray icon and of opening help and web addresses. QtTray owns
 * a QSystemTrayIcon and the menu it builds, passes clicks on to the restore handler and sends
 * notifications through a notifier, with the icon's balloon as a fallback. openHelp hands the
 * absolute help path to the file opener; only when the opener reports that the file was not shown
 * does the console's own help window appear, reused when one is already open below the parent.
 */
#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/forms.h"
#include "platform/pictures.h"
#include "platform/qt_services.h"

namespace platform {

QtTray::QtTray(const QIcon& icon, const QString& tip)
    : icon_(new QSystemTrayIcon(icon)),
      notifications_(QCoreApplication::applicationName()),
      tip_(tip) {
    icon_->setObjectName(QStringLiteral("cstray1"));
    icon_->setToolTip(tip);
    // Only a context click is ignored, since it opens the menu; every other activation restores
    // the window.
    QObject::connect(icon_, &QSystemTrayIcon::activated, icon_,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Context) return;
                         if (restore_) restore_();
                     });
}

QtTray::~QtTray() {
    delete icon_;
    // The menu is made without a parent, so it is deleted here along with the icon.
    delete menu_;
}

bool QtTray::available() const { return QSystemTrayIcon::isSystemTrayAvailable(); }
void QtTray::setInTray(bool shown) { icon_->setVisible(shown); }
bool QtTray::inTray() const { return icon_->isVisible(); }
void QtTray::onRestore(std::function<void()> handler) { restore_ = std::move(handler); }

void QtTray::showState(const QColor& colour, const QString& secondLine) {
    icon_->setIcon(applicationIcon(colour));
    // The tip keeps the first line given at construction; an empty second line leaves just that
    // line.
    icon_->setToolTip(secondLine.isEmpty() ? tip_ : tip_ + u'\n' + secondLine);
}

void QtTray::notify(const QString& title, const QString& text) {
    notifications_.notify(title, text, [this, title, text] {
        // No notification service: the icon's balloon, while the icon is shown.
        if (QSystemTrayIcon::supportsMessages() && icon_->isVisible())
            icon_->showMessage(title, text, QSystemTrayIcon::Information, 8000);
    });
}

void QtTray::setMenu(const std::vector<TrayEntry>& entries) {
    // Each call rebuilds the menu; deleting the old one also deletes its actions and their
    // connections.
    delete menu_;
    menu_ = new QMenu;
    menu_->setObjectName(QStringLiteral("tray_menu"));
    for (const TrayEntry& entry : entries) {
        QAction* action = menu_->addAction(entry.text);
        action->setObjectName(entry.name);
        // The connection's context is the menu, so it ends when the menu is replaced.
        QObject::connect(action, &QAction::triggered, menu_, entry.run);
    }
    icon_->setContextMenu(menu_);
}

namespace {

// How long xdg-open may take to say that nothing can show the file.
constexpr qint64 kOpenerVerdictMs = 10000;

// The console's own help window below `parent`, made on first use.
QTextBrowser* helpBrowser(QWidget* parent) {
    // A help window that is still open is reused; it deletes itself when closed, so a later call
    // builds a new one.
    if (parent)
        if (auto* window = parent->findChild<QDialog*>(QStringLiteral("help_window")))
            return window->findChild<QTextBrowser*>();
    auto* window = new QDialog(parent);
    window->setObjectName(QStringLiteral("help_window"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("帮助"));
    auto* note = new QLabel(window);
    note->setObjectName(QStringLiteral("help_note"));
    note->setWordWrap(true);
    note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* browser = new QTextBrowser(window);
    browser->setOpenExternalLinks(true);
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(note);
    layout->addWidget(browser);
    window->resize(720, 560);
    placeOnFirstShow(window);
    return browser;
}

void showHelpWindow(QWidget* parent, const QString& path) {
    QTextBrowser* browser = helpBrowser(parent);
    auto* window = browser->window();
    window->findChild<QLabel*>(QStringLiteral("help_note"))
        ->setText(QStringLiteral("桌面上没有可以打开帮助的浏览器，帮助显示在这个窗口中。"
                                 "安装浏览器后，也可以用浏览器打开帮助文件：%1")
                      .arg(path));
    browser->setSource(QUrl::fromLocalFile(path));
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace

FileOpener desktopOpener() {
    return [](const QString& path, const std::function<void(bool)>& done) {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (program.isEmpty()) {
            done(false);
            return;
        }
        auto* process = new QProcess;
        QElapsedTimer started;
        started.start();
        auto answer = [process, started, done](bool ok) {
            // An exit after more than 10 seconds counts as shown whatever its code; only a quick
            // failure brings the fallback.
            done(ok || started.elapsed() > kOpenerVerdictMs);
            process->deleteLater();
        };
        QObject::connect(process, &QProcess::finished, process,
                         [answer](int code, QProcess::ExitStatus status) {
                             answer(status == QProcess::NormalExit && code == 0);
                         });
        QObject::connect(process, &QProcess::errorOccurred, process,
                         [answer](QProcess::ProcessError error) {
                             // Only a start failure answers here; after a start, the answer comes
                             // from finished.
                             if (error == QProcess::FailedToStart) answer(false);
                         });
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        // The path is passed as a file URL, so spaces and other special characters reach xdg-open
        // intact.
        process->start(program, {QUrl::fromLocalFile(path).toString()});
    };
}

Result<void> QtDesktop::openHelp(QWidget* parent, const QString& path) {
    const QFileInfo file(path);
    // These checks fail at once, while the opener only answers later, through its callback.
    if (!file.exists()) return Result<void>::failure(Failure::NotFound, path);
    if (!file.isFile()) return Result<void>::failure(Failure::WrongKind, path);
    const QString page = file.absoluteFilePath();
    // QPointer lets the fallback run after the parent is gone: the help window then gets no
    // parent.
    opener_(page, [owner = QPointer<QWidget>(parent), page](bool shown) {
        if (!shown) showHelpWindow(owner, page);
    });
    return Result<void>::success();
}

Result<void> QtDesktop::openUrl(QWidget*, const QString& url) {
    // QDesktopServices says only whether it succeeded, so any failure becomes NotShown with the
    // address.
    if (!QDesktopServices::openUrl(QUrl(url))) return Result<void>::failure(Failure::NotShown, url);
    return Result<void>::success();
}

}  // namespace platform
