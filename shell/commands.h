#pragma once

#include <QStringView>

#include "editions/windows.h"

namespace shell {

// What the tree, the menus and the toolbar can ask for.
enum class Command {
    Nothing,
    OpenWindow,
    OpenAdvanced,  // the edition's advanced dialog: maintenance or directory address
    StartEngine,
    StopEngine,
    QueryEngine,
    ResetLog,
    OpenHelp,
    Quit,
};

enum class Source { Tree, Menu, Toolbar };

// One entry of the tree, a menu or the toolbar. `name` is the tree node's key,
// the menu action's object name or the toolbar button's key; `menu` the
// object name of the menu an action sits in (none: on the menu bar itself).
struct Entry {
    Source source;
    QStringView name;
    Command command;
    editions::Window window = editions::Window::Connection;  // for OpenWindow
    QStringView text = {};
    QStringView menu = {};
    int image = 0;         // toolbar picture
    QStringView tip = {};  // toolbar tooltip
};

using editions::Window;
inline constexpr Entry kEntries[] = {
    {Source::Tree, u"参数设置", Command::OpenWindow, Window::Connection},
    {Source::Tree, u"帐号设置", Command::OpenWindow, Window::Account},
    {Source::Tree, u"启动VPN", Command::StartEngine},
    {Source::Tree, u"停止VPN", Command::StopEngine},
    {Source::Tree, u"查询状态", Command::QueryEngine},
    {Source::Tree, u"最新日志", Command::ResetLog},

    {Source::Menu, u"gaimima", Command::OpenWindow, Window::PasswordChange, u"修改控制台密码",
     u"xitong"},
    {Source::Menu, u"tuicu", Command::Quit, {}, u"退出", u"xitong"},
    {Source::Menu, u"cansuo", Command::OpenWindow, Window::Connection, u"参数设置", u"vpncz"},
    {Source::Menu, u"zhanghao", Command::OpenWindow, Window::Account, u"帐号设置", u"vpncz"},
    {Source::Menu, u"kong", Command::Nothing, {}, u"-----------", u"vpncz"},
    {Source::Menu, u"start", Command::StartEngine, {}, u"启动VPN", u"vpncz"},
    {Source::Menu, u"tingzi", Command::StopEngine, {}, u"停止VPN", u"vpncz"},
    {Source::Menu, u"chaxun", Command::QueryEngine, {}, u"查询状态", u"vpncz"},
    {Source::Menu, u"beiyong", Command::OpenAdvanced, {}, {}, u"gaoji"},
    {Source::Menu, u"hardbind", Command::OpenWindow, Window::DiskInfo, u"硬件绑定", u"gaoji"},
    {Source::Menu, u"kaiji", Command::OpenWindow, Window::StartOnBoot, u"开机运行", u"gaoji"},
    {Source::Menu, u"gywm", Command::OpenWindow, Window::About, u"关于我们"},

    {Source::Toolbar, u"启动", Command::StartEngine, {}, {}, {}, 1, u"启动VPN"},
    {Source::Toolbar, u"停止", Command::StopEngine, {}, {}, {}, 2},
    {Source::Toolbar, u"配置", Command::OpenWindow, Window::Connection, {}, {}, 4},
    {Source::Toolbar, u"关于", Command::OpenWindow, Window::About, {}, {}, 3},
    {Source::Toolbar, u"帮助", Command::OpenHelp, {}, {}, {}, 6},
    {Source::Toolbar, u"退出", Command::Quit, {}, {}, {}, 5},
};

// The entry of a source by its name; nothing for an unknown name.
constexpr const Entry* findEntry(Source source, QStringView name) {
    for (const Entry& entry : kEntries)
        if (entry.source == source && entry.name == name) return &entry;
    return nullptr;
}

}  // namespace shell
