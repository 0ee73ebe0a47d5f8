#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileInfo>
#include <QMenu>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/pictures.h"
#include "platform/qt_services.h"

namespace platform {

QtTray::QtTray(const QIcon& icon, const QString& tip)
    : icon_(new QSystemTrayIcon(icon)),
      notifications_(QCoreApplication::applicationName()),
      tip_(tip) {
    icon_->setObjectName(QStringLiteral("cstray1"));
    icon_->setToolTip(tip);
    QObject::connect(icon_, &QSystemTrayIcon::activated, icon_,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Context) return;
                         if (restore_) restore_();
                     });
}

QtTray::~QtTray() {
    delete icon_;
    delete menu_;
}

bool QtTray::available() const { return QSystemTrayIcon::isSystemTrayAvailable(); }
void QtTray::setInTray(bool shown) { icon_->setVisible(shown); }
bool QtTray::inTray() const { return icon_->isVisible(); }
void QtTray::onRestore(std::function<void()> handler) { restore_ = std::move(handler); }

void QtTray::showState(const QColor& colour, const QString& secondLine) {
    icon_->setIcon(applicationIcon(colour));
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
    delete menu_;
    menu_ = new QMenu;
    menu_->setObjectName(QStringLiteral("tray_menu"));
    for (const TrayEntry& entry : entries) {
        QAction* action = menu_->addAction(entry.text);
        action->setObjectName(entry.name);
        QObject::connect(action, &QAction::triggered, menu_, entry.run);
    }
    icon_->setContextMenu(menu_);
}

Result<void> QtDesktop::openHelp(QWidget* parent, const QString& path) {
    const QFileInfo file(path);
    if (!file.exists()) return Result<void>::failure(Failure::NotFound, path);
    if (!file.isFile()) return Result<void>::failure(Failure::WrongKind, path);
    // The desktop's own viewer where there is one; otherwise a window of ours.
    if (!QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty() &&
        QDesktopServices::openUrl(QUrl::fromLocalFile(file.absoluteFilePath())))
        return Result<void>::success();
    auto* window = new QDialog(parent);
    window->setObjectName(QStringLiteral("help_window"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("帮助"));
    auto* browser = new QTextBrowser(window);
    browser->setOpenExternalLinks(true);
    browser->setSource(QUrl::fromLocalFile(file.absoluteFilePath()));
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(browser);
    window->resize(720, 560);
    window->show();
    return Result<void>::success();
}

Result<void> QtDesktop::openUrl(QWidget*, const QString& url) {
    if (!QDesktopServices::openUrl(QUrl(url))) return Result<void>::failure(Failure::NotShown, url);
    return Result<void>::success();
}

}  // namespace platform
