/*
 * Pairs each dialog in Window with the object name it carries, in one table that both lookups scan
 * from the start: objectNameOf goes from a window to its name and windowNamed goes from a name
 * back to its window.
 */
#pragma once

#include <QStringView>
#include <optional>

namespace editions {

// The console's dialogs. Each is known to tests, accessibility tools and the
// help pages by its object name, written once here.
enum class Window {
    Connection,
    Account,
    PasswordChange,
    Maintenance,
    DirectoryAddress,
    DiskInfo,
    StartOnBoot,
    About,
    OneTimePassword,
    ImportProfile,
};

struct WindowName {
    Window window;
    QStringView objectName;
};

// Both lookups return the first matching row, so a second row for the same window or the same name
// would never be reached.
inline constexpr WindowName kWindowNames[] = {
    {Window::Connection, u"form_cansu"},       {Window::Account, u"form_zhanghao"},
    {Window::PasswordChange, u"form_gaimima"}, {Window::Maintenance, u"form_weihu"},
    {Window::DirectoryAddress, u"form_xunzi"}, {Window::DiskInfo, u"form_hard"},
    {Window::StartOnBoot, u"form_kaiji"},      {Window::About, u"form_about"},
    {Window::OneTimePassword, u"form_otp"},    {Window::ImportProfile, u"form_import"},
};

constexpr QStringView objectNameOf(Window window) {
    for (const WindowName& entry : kWindowNames)
        if (entry.window == window) return entry.objectName;
    // A Window with no row in kWindowNames yields a default-constructed view.
    return {};
}

constexpr std::optional<Window> windowNamed(QStringView objectName) {
    for (const WindowName& entry : kWindowNames)
        if (entry.objectName == objectName) return entry.window;
    // Names are compared exactly, case included; a name not in the table gives nullopt.
    return std::nullopt;
}

}  // namespace editions
