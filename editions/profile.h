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
    char edition;
    QStringView deliverable;
    QStringView app_title;
    QStringView main_caption;
    QStringView status_product_text;
    QStringView status_hotline_label;
    bool single_instance;
    bool test_tool_nodes;
    AdvancedEntry advanced_entry;
    QStringView about_caption;
    bool about_help_and_link;
    StopCommand stop_command;
    bool hardware_binding;
    Language dialog_language;
    ConfigTemplate config_template;
    CredentialsLayout credentials_layout;
    QStringView account_file;  // tail after the install directory
    bool mask_passwords;
    QStringView settings_path;  // the Windows path; see settingsFilePath()
    PasswordChangeLines password_change_lines;
    MonthNames month_names;

    // Vendor texts and pictures.
    QStringView tray_tip;
    QStringView rights_notice;
    QStringView hotline_number;
    QStringView web_address;
    QStringView link_text;
    QStringView banner;  // resource path of the about box banner
};

inline constexpr QStringView kVersion = u"9.00.0002";

inline constexpr EditionProfile kEditionA{'A',
                                          u"halvex",
                                          u"QuorvelVPN",
                                          u"VantrelVPN控制台",
                                          u"VantrelVPN客户端",
                                          u"服务热线：",
                                          true,
                                          true,
                                          AdvancedEntry::Maintenance,
                                          u"关于VantrelVPN",
                                          false,
                                          StopCommand::ServiceStop,
                                          true,
                                          Language::Chinese,
                                          ConfigTemplate::A,
                                          CredentialsLayout::Five,
                                          u"\\pwd.txt",
                                          true,
                                          u"C:\\windows\\kongzitai.txt",
                                          PasswordChangeLines::Two,
                                          MonthNames::Short,
                                          u"QuorvelVPN控制台",
                                          u"版权所有 © 2020 Vantrel 网络技术有限公司",
                                          u"400-800-9020",
                                          u"https://www.vantrel.example/",
                                          u"",
                                          u":/images/banner_a.png"};

inline constexpr EditionProfile kEditionB{'B',
                                          u"halvex",
                                          u"QuorvelVPN",
                                          u"QuorvelVPN控制台",
                                          u"QuorvelVPN软件客户端",
                                          u"全国统一客户热线：",
                                          true,
                                          false,
                                          AdvancedEntry::DirectoryAddress,
                                          u"关于QuorvelVPN",
                                          true,
                                          StopCommand::WrapperStop,
                                          false,
                                          Language::English,
                                          ConfigTemplate::A,
                                          CredentialsLayout::Three,
                                          u"\\pwd.txt",
                                          true,
                                          u"C:\\windows\\kongzitai.txt",
                                          PasswordChangeLines::Two,
                                          MonthNames::Short,
                                          u"QuorvelVPN控制台",
                                          u"版权所有 © 2015 Quorvel 软件有限公司",
                                          u"400-600-1015",
                                          u"https://www.quorvel.example/",
                                          u"欢迎访问QuorvelVPN网站",
                                          u":/images/banner_q.png"};

inline constexpr EditionProfile kEditionC{'C',
                                          u"dorrin",
                                          u"QuorvelVPN",
                                          u"QuorvelVPN控制台",
                                          u"QuorvelVPN软件客户端",
                                          u"全国统一客户热线：",
                                          false,
                                          false,
                                          AdvancedEntry::DirectoryAddress,
                                          u"关于QuorvelVPN",
                                          true,
                                          StopCommand::WrapperRemove,
                                          false,
                                          Language::Chinese,
                                          ConfigTemplate::C,
                                          CredentialsLayout::Four,
                                          u"\\config\\pwd.txt",
                                          false,
                                          u"C:\\windows\\system32\\kongzitai.txt",
                                          PasswordChangeLines::One,
                                          MonthNames::Long,
                                          u"QuorvelVPN控制台",
                                          u"版权所有 © 2021 Quorvel 软件有限公司",
                                          u"400-600-1021",
                                          u"https://www.quorvel.example/",
                                          u"欢迎访问QuorvelVPN网站",
                                          u":/images/banner_q.png"};

inline constexpr EditionProfile kEditionD{'D',
                                          u"dorrin",
                                          u"halvex",
                                          u"QuorvelVPN控制台",
                                          u"QuorvelVPN软件客户端",
                                          u"全国统一客户热线：",
                                          true,
                                          false,
                                          AdvancedEntry::DirectoryAddress,
                                          u"关于QuorvelVPN",
                                          true,
                                          StopCommand::WrapperStop,
                                          false,
                                          Language::English,
                                          ConfigTemplate::D,
                                          CredentialsLayout::Three,
                                          u"\\pwd.txt",
                                          true,
                                          u"C:\\windows\\kongzitai.txt",
                                          PasswordChangeLines::Two,
                                          MonthNames::Short,
                                          u"QuorvelVPN控制台",
                                          u"版权所有 © 2021 Quorvel 软件有限公司",
                                          u"400-600-1021",
                                          u"https://www.quorvel.example/",
                                          u"欢迎访问QuorvelVPN网站",
                                          u":/images/banner_q.png"};

inline constexpr const EditionProfile* kAllEditions[] = {&kEditionA, &kEditionB, &kEditionC,
                                                         &kEditionD};

// The settings file on Linux: the Windows directory maps to
// <root>/<deliverable>, so "C:\windows\kongzitai.txt" becomes
// /etc/halvex/kongzitai.txt and "C:\windows\system32\kongzitai.txt" becomes
// /etc/dorrin/system32/kongzitai.txt.
QString settingsFilePath(const EditionProfile& profile, const QString& root);

}  // namespace editions
