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
    ImportProfile,  // asks for a profile, then opens the import
    ChooseGuard,    // a checkable item of the leak guard's choice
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
    QStringView tip = {};  // toolbar or menu tooltip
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
    {Source::Menu, u"import_profile", Command::ImportProfile, {}, u"导入配置文件...", u"vpncz"},
    {Source::Menu, u"kong", Command::Nothing, {}, u"-----------", u"vpncz"},
    {Source::Menu, u"start", Command::StartEngine, {}, u"启动VPN", u"vpncz"},
    {Source::Menu, u"tingzi", Command::StopEngine, {}, u"停止VPN", u"vpncz"},
    {Source::Menu, u"chaxun", Command::QueryEngine, {}, u"查询状态", u"vpncz"},
    {Source::Menu, u"beiyong", Command::OpenAdvanced, {}, {}, u"gaoji"},
    {Source::Menu, u"hardbind", Command::OpenWindow, Window::DiskInfo, u"硬件绑定", u"gaoji"},
    {Source::Menu, u"kaiji", Command::OpenWindow, Window::StartOnBoot, u"开机运行", u"gaoji"},
    {Source::Menu,
     u"leak_guard",
     Command::ChooseGuard,
     {},
     u"断网保护",
     u"gaoji",
     0,
     u"VPN启动后，在连接断开或重新连接时阻止本机所有不经过VPN隧道的网络流量，直到停止VPN。"},
    {Source::Menu,
     u"leak_guard_lan",
     Command::ChooseGuard,
     {},
     u"允许访问局域网",
     u"gaoji",
     0,
     u"断网保护阻止网络流量时，仍然可以访问本地局域网（打印机、共享文件夹等）。"},
    {Source::Menu, u"gywm", Command::OpenWindow, Window::About, u"关于我们"},

    {Source::Toolbar, u"启动", Command::StartEngine, {}, {}, {}, 1, u"启动VPN"},
    {Source::Toolbar, u"停止", Command::StopEngine, {}, {}, {}, 2},
    {Source::Toolbar, u"配置", Command::OpenWindow, Window::Connection, {}, {}, 4},
    {Source::Toolbar, u"关于", Command::OpenWindow, Window::About, {}, {}, 3},
    {Source::Toolbar, u"帮助", Command::OpenHelp, {}, {}, {}, 6},
    {Source::Toolbar, u"退出", Command::Quit, {}, {}, {}, 5},
};

// One node of the navigation tree. A node's key is the name of its tree entry
// above (empty: a node that only groups others); `parent` counts the nodes
// from 1 (0: a root).
struct TreeNode {
    QStringView text;
    QStringView key;
    int parent;
    int image;
    bool expanded;
    bool testTool = false;  // only in editions with test tool nodes
};

inline constexpr TreeNode kTreeNodes[] = {
    {u"VPN设置中心", u"", 0, 6, true},       {u"VPN配置", u"VPN配置", 1, 5, true},
    {u"参数设置", u"参数设置", 2, 2, false}, {u"帐号设置", u"帐号设置", 2, 3, false},
    {u"VPN操作", u"", 1, 7, true},           {u"启动VPN", u"启动VPN", 5, 11, false},
    {u"停止VPN", u"停止VPN", 5, 12, false},  {u"查询状态", u"查询状态", 5, 13, false},
    {u"查看日志", u"查看日志", 1, 1, true},  {u"最新日志", u"最新日志", 9, 4, false},
    {u"测试工具", u"", 1, 13, true, true},   {u"PING测试", u"PING测试", 11, 13, false, true},
};

// The tree is built in order and stops at the first test tool node.
constexpr bool testToolNodesLast() {
    bool seen = false;
    for (const TreeNode& node : kTreeNodes) {
        if (seen && !node.testTool) return false;
        seen = seen || node.testTool;
    }
    return true;
}
static_assert(testToolNodesLast());

// The entry of a source by its name; nothing for an unknown name.
constexpr const Entry* findEntry(Source source, QStringView name) {
    for (const Entry& entry : kEntries)
        if (entry.source == source && entry.name == name) return &entry;
    return nullptr;
}

}  // namespace shell
