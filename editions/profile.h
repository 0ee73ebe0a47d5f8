/*
 * Holds, as compile-time constants, everything that differs between the four editions, and finds
 * an edition's record by its letter. Each EditionProfile is a constexpr record of texts, flags and
 * the enums declared first. kAllEditions lists the four records in letter order, and isEdition and
 * profileOf search it linearly. The QStringView fields refer to string literals, so records own no
 * memory and are passed by reference.
 */
#pragma once

#include <QStringView>

namespace editions {

enum class AdvancedEntry { Maintenance, DirectoryAddress };
enum class StopCommand { ServiceStop, WrapperStop, WrapperRemove };
enum class Language { Chinese, English };
enum class ConfigTemplate { A, C, D };
enum class CredentialsLayout { Five, Three, Four };
enum class MonthNames { Short, Long };
enum class PasswordChangeLines { Two, One };

// Everything in which the four editions differ. Each program compiles in one
// of the constant records below and passes it down; nothing changes it.
struct EditionProfile {
    // The letter that isEdition and profileOf match; the four letters differ, so the first match
    // is the only one.
    char edition;
    // Folder under the settings root in settingsFilePath; A and B share one value, C and D the
    // other.
    QStringView deliverable;
    QStringView app_title;
    QStringView main_caption;
    QStringView status_product_text;
    QStringView status_hotline_label;
    // Only C allows several running copies.
    bool single_instance;
    bool test_tool_nodes;
    AdvancedEntry advanced_entry;
    QStringView about_caption;
    bool about_help_and_link;
    StopCommand stop_command;
    // Set only in A.
    bool hardware_binding;
    // Chooses the DialogTexts record through dialogTexts(); B and D use English.
    Language dialog_language;
    ConfigTemplate config_template;
    CredentialsLayout credentials_layout;
    // C keeps this one folder lower, under config/.
    QStringView account_file;   // below the install directory
    QStringView settings_file;  // below the settings folder; see settingsFilePath()
    // Whether the password boxes hide their text: txt_pwd of the parameter
    // and account dialogs shows it only while focused, txt_new and txt_renew
    // never. Without it all four show their text at all times.
    bool mask_passwords;
    // C alone uses one line.
    PasswordChangeLines password_change_lines;
    MonthNames month_names;

    // Vendor texts.
    QStringView tray_tip;
    QStringView rights_notice;
    QStringView hotline_number;
    QStringView web_address;
    QStringView link_text;
};

// The program's version, and as the status bar shows it.
inline constexpr QStringView kVersion = u"9.00.0002";
// Not derived from kVersion; changing one leaves the other as it is.
inline constexpr QStringView kVersionText = u"V9.02";

// The only record with the maintenance entry, the service-stop command, hardware binding and
// test-tool nodes.
inline constexpr EditionProfile kEditionA{
    .edition = 'A',
    .deliverable = u"halvex",
    .app_title = u"QuorvelVPN",
    .main_caption = u"VantrelVPN控制台",
    .status_product_text = u"VantrelVPN客户端",
    .status_hotline_label = u"服务热线：",
    .single_instance = true,
    .test_tool_nodes = true,
    .advanced_entry = AdvancedEntry::Maintenance,
    .about_caption = u"关于VantrelVPN",
    .about_help_and_link = false,
    .stop_command = StopCommand::ServiceStop,
    .hardware_binding = true,
    .dialog_language = Language::Chinese,
    .config_template = ConfigTemplate::A,
    .credentials_layout = CredentialsLayout::Five,
    .account_file = u"pwd.txt",
    .settings_file = u"kongzitai.txt",
    .mask_passwords = true,
    .password_change_lines = PasswordChangeLines::Two,
    .month_names = MonthNames::Short,
    .tray_tip = u"QuorvelVPN控制台",
    .rights_notice = u"版权所有 © 2020 Vantrel 网络技术有限公司",
    .hotline_number = u"400-800-9020",
    .web_address = u"https://www.vantrel.example/",
    .link_text = u"",
};

inline constexpr EditionProfile kEditionB{
    .edition = 'B',
    .deliverable = u"halvex",
    .app_title = u"QuorvelVPN",
    .main_caption = u"QuorvelVPN控制台",
    .status_product_text = u"QuorvelVPN软件客户端",
    .status_hotline_label = u"全国统一客户热线：",
    .single_instance = true,
    .test_tool_nodes = false,
    .advanced_entry = AdvancedEntry::DirectoryAddress,
    .about_caption = u"关于QuorvelVPN",
    .about_help_and_link = true,
    .stop_command = StopCommand::WrapperStop,
    .hardware_binding = false,
    .dialog_language = Language::English,
    .config_template = ConfigTemplate::A,
    .credentials_layout = CredentialsLayout::Three,
    .account_file = u"pwd.txt",
    .settings_file = u"kongzitai.txt",
    .mask_passwords = true,
    .password_change_lines = PasswordChangeLines::Two,
    .month_names = MonthNames::Short,
    .tray_tip = u"QuorvelVPN控制台",
    .rights_notice = u"版权所有 © 2015 Quorvel 软件有限公司",
    .hotline_number = u"400-600-1015",
    .web_address = u"https://www.quorvel.example/",
    .link_text = u"欢迎访问QuorvelVPN网站",
};

// The only record that shows passwords, allows several copies, uses long month names and removes
// the wrapper to stop.
inline constexpr EditionProfile kEditionC{
    .edition = 'C',
    .deliverable = u"dorrin",
    .app_title = u"QuorvelVPN",
    .main_caption = u"QuorvelVPN控制台",
    .status_product_text = u"QuorvelVPN软件客户端",
    .status_hotline_label = u"全国统一客户热线：",
    .single_instance = false,
    .test_tool_nodes = false,
    .advanced_entry = AdvancedEntry::DirectoryAddress,
    .about_caption = u"关于QuorvelVPN",
    .about_help_and_link = true,
    .stop_command = StopCommand::WrapperRemove,
    .hardware_binding = false,
    .dialog_language = Language::Chinese,
    .config_template = ConfigTemplate::C,
    .credentials_layout = CredentialsLayout::Four,
    .account_file = u"config/pwd.txt",
    .settings_file = u"system32/kongzitai.txt",
    .mask_passwords = false,
    .password_change_lines = PasswordChangeLines::One,
    .month_names = MonthNames::Long,
    .tray_tip = u"QuorvelVPN控制台",
    .rights_notice = u"版权所有 © 2021 Quorvel 软件有限公司",
    .hotline_number = u"400-600-1021",
    .web_address = u"https://www.quorvel.example/",
    .link_text = u"欢迎访问QuorvelVPN网站",
};

// The only record with ConfigTemplate::D.
inline constexpr EditionProfile kEditionD{
    .edition = 'D',
    .deliverable = u"dorrin",
    .app_title = u"halvex",
    .main_caption = u"QuorvelVPN控制台",
    .status_product_text = u"QuorvelVPN软件客户端",
    .status_hotline_label = u"全国统一客户热线：",
    .single_instance = true,
    .test_tool_nodes = false,
    .advanced_entry = AdvancedEntry::DirectoryAddress,
    .about_caption = u"关于QuorvelVPN",
    .about_help_and_link = true,
    .stop_command = StopCommand::WrapperStop,
    .hardware_binding = false,
    .dialog_language = Language::English,
    .config_template = ConfigTemplate::D,
    .credentials_layout = CredentialsLayout::Three,
    .account_file = u"pwd.txt",
    .settings_file = u"kongzitai.txt",
    .mask_passwords = true,
    .password_change_lines = PasswordChangeLines::Two,
    .month_names = MonthNames::Short,
    .tray_tip = u"QuorvelVPN控制台",
    .rights_notice = u"版权所有 © 2021 Quorvel 软件有限公司",
    .hotline_number = u"400-600-1021",
    .web_address = u"https://www.quorvel.example/",
    .link_text = u"欢迎访问QuorvelVPN网站",
};

// Order A to D; lookups stop at the first matching letter.
inline constexpr const EditionProfile* kAllEditions[] = {&kEditionA, &kEditionB, &kEditionC,
                                                         &kEditionD};

// constexpr, so a letter can be checked at compile time; 'E' gives false.
constexpr bool isEdition(char letter) {
    for (const EditionProfile* profile : kAllEditions)
        if (profile->edition == letter) return true;
    return false;
}

// The profile of an edition by its letter; nothing for an unknown letter.
constexpr const EditionProfile* profileOf(char letter) {
    // Returns nullptr for an unknown letter, so callers must test it before use.
    for (const EditionProfile* profile : kAllEditions)
        if (profile->edition == letter) return profile;
    return nullptr;
}

// The settings file: <root>/<deliverable>/<settings_file>, for example
// /etc/halvex/kongzitai.txt, or /etc/dorrin/system32/kongzitai.txt for the
// edition that keeps it one folder lower.
QString settingsFilePath(const EditionProfile& profile, const QString& root);

}  // namespace editions
