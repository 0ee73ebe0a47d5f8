/*
 * Builds the maintenance dialog by hand: two group boxes, six tool buttons laid out from a table,
 * and an OK button that closes the dialog. Every position and size is in twips and goes through
 * platform::placeTwips. Each tool button's click captures its Tool and calls run, which turns it
 * into a command through toolCommand and hands it to the context's process service without waiting
 * for it. The dialog's object name comes from editions::objectNameOf, so it matches the name
 * registered for Window::Maintenance.
 */
#include "engine/maintenance_dialog.h"

#include <QGroupBox>
#include <QPushButton>

#include "editions/windows.h"
#include "platform/forms.h"

namespace engine {

MaintenanceDialog::MaintenanceDialog(editions::ConsoleContext& context, QWidget* parent)
    : QDialog(parent), context_(context) {
    // Every group box gets the same red caption style sheet and is a child of the dialog.
    auto frame = [this](const char* name, const QString& caption, int x, int y, int w, int h) {
        auto* f = new QGroupBox(caption, this);
        f->setObjectName(QString::fromLatin1(name));
        f->setStyleSheet(QStringLiteral("QGroupBox { color: red; }"));
        platform::placeTwips(f, x, y, w, h);
        return f;
    };
    QGroupBox* frame1 = frame("Frame1", QStringLiteral("虚拟网卡维护"), 240, 360, 7335, 1215);
    QGroupBox* frame2 = frame("Frame2", QStringLiteral("系统服务"), 240, 1800, 7335, 1095);
    struct Button {
        const char* name;
        const char16_t* caption;
        bool inFrame1;
        int x;
        Tool tool;
    };
    // The first four rows go in frame1 and the last two in frame2; each button is a child of its
    // frame, so x is measured within that frame, and all share y=480 and one size of 1695 by 375.
    static constexpr Button kButtons[] = {
        {"cmd_setupwin32", u"安装32位虚拟网卡", true, 120, Tool::AddTap32},
        {"cmd_uninstall", u"卸载32位虚拟网卡", true, 1920, Tool::DelTap32},
        {"cmd_setupwin64", u"安装64位虚拟网卡", true, 3720, Tool::AddTap64},
        {"cmd_uninstall64", u"卸载64位虚拟网卡", true, 5520, Tool::DelTap64},
        {"cmd_setupvpn", u"安装VPN服务", false, 720, Tool::InstallService},
        {"cmd_update_ip", u"卸载VPN服务", false, 3480, Tool::RemoveService},
    };
    for (const Button& b : kButtons) {
        auto* button = new QPushButton(QString::fromUtf16(b.caption), b.inFrame1 ? frame1 : frame2);
        button->setObjectName(QString::fromLatin1(b.name));
        platform::placeTwips(button, b.x, 480, 1695, 375);
        // The Tool is copied out so the lambda captures a value.
        const Tool tool = b.tool;
        connect(button, &QPushButton::clicked, this, [this, tool] { run(tool); });
    }
    auto* ok = platform::pictureButton(this, QStringLiteral("cmd_ok"), platform::ButtonPicture::Ok,
                                       QStringLiteral("确定"));
    platform::placeTwips(ok, 6000, 3120, 1575, 495);
    connect(ok, &QPushButton::clicked, this, &QDialog::close);
    // Gives the dialog its registered object name, its title and a size of 7800 by 3795 twips.
    platform::setUpDialog(this, editions::objectNameOf(editions::Window::Maintenance).toString(),
                          QStringLiteral("高级维护"), 7800, 3795);
}

// run is public, so a tool can be started without pressing its button; start's result is only
// checked for failure, and nothing waits for the tool to finish.
void MaintenanceDialog::run(Tool tool) {
    const platform::Command command = toolCommand(tool, context_.installDir);
    // The tools report in their own window; only a tool that cannot be
    // started at all is reported here.
    if (!context_.services.processes.start(command))
        platform::inform(context_.services.messages, this,
                         QStringLiteral("找不到程序：%1").arg(command.program));
}

}  // namespace engine
