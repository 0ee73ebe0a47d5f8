/*
 * Generates the HTML help pages of one edition from templates. helpValues and helpConditions
 * collect that edition's substitution texts (including menu, tree and status-light HTML built from
 * the shell's tables) and its yes-or-no conditions. fillTemplate expands {{name}}, {{#if cond}},
 * {{#if !cond}}, {{else}} and {{/if}} tags against them. pageHtml wraps the filled text into a
 * complete page, taking its first line as the title. writeHelp first checks that every template
 * belongs to a known page, clears the old .html output, then reads, fills and writes each of the
 * edition's pages from "<page>.html.in"; kPages decides which pages an edition has.
 */
#include "helpgen/help_pages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <vector>

#include "connection/config_file.h"
#include "connection/credentials.h"
#include "editions/dialog_texts.h"
#include "editions/windows.h"
#include "shell/commands.h"
#include "shell/tunnel_status.h"
#include "shell/tunnel_texts.h"

namespace helpgen {

namespace {

using editions::EditionProfile;
using engine::management::TunnelState;
using platform::Result;

// Copies the view into an owned QString.
QString text(QStringView view) { return view.toString(); }

// "密   码" as a page names it: the padding that lines up the dialog's
// labels goes.
QString label(QStringView view) {
    // Removes every run of two or more whitespace characters and keeps single spaces: "A   B"
    // becomes "AB", while "A B" stays as it is.
    return view.toString().replace(QRegularExpression(QStringLiteral("\\s{2,}")), QString());
}

bool maintenance(const EditionProfile& profile) {
    return profile.advanced_entry == editions::AdvancedEntry::Maintenance;
}

QString advancedMenuText(const EditionProfile& profile) {
    return maintenance(profile) ? QStringLiteral("高级维护") : QStringLiteral("备用寻址");
}

// The page of a menu entry, where it has one.
QString pageOfEntry(const shell::Entry& entry, const EditionProfile& profile) {
    // Menu entries without a page of their own get an empty name, so linked() prints their words
    // unlinked.
    switch (entry.command) {
        case shell::Command::OpenWindow:
            // The window's object name, with its first five characters dropped, is the page name.
            return editions::objectNameOf(entry.window).mid(5).toString();
        case shell::Command::OpenAdvanced:
            return maintenance(profile) ? QStringLiteral("weihu") : QStringLiteral("xunzi");
        case shell::Command::ImportProfile:
            return QStringLiteral("import");
        case shell::Command::ChooseGuard:
            return QStringLiteral("duanwang");
        default:
            return {};
    }
}

// An empty page name gives the plain words with no link.
QString linked(const QString& words, const QString& page) {
    return page.isEmpty() ? words : QStringLiteral("<a href=\"%1.html\">%2</a>").arg(page, words);
}

// The menu bar as the edition builds it, each item linked to its page.
QString menusHtml(const EditionProfile& profile) {
    struct Menu {
        QStringView name;
        QStringView title;
    };
    // The entry with the empty name gathers entries whose menu field is empty; these become
    // separate top-level list items instead of items under a bold title. The page follows kMenus
    // order, and the items inside each menu follow kEntries order.
    static constexpr Menu kMenus[] = {
        {u"xitong", u"系统设置"}, {u"vpncz", u"VPN操作"}, {u"gaoji", u"高级设置"}, {u"", u""}};
    QString html = QStringLiteral("<ul>\n");
    for (const Menu& menu : kMenus) {
        QStringList items;
        for (const shell::Entry& entry : shell::kEntries) {
            if (entry.source != shell::Source::Menu || entry.menu != menu.name) continue;
            if (entry.command == shell::Command::Nothing) continue;
            // The advanced entry's words depend on the edition rather than on its table text.
            const QString words = entry.command == shell::Command::OpenAdvanced
                                      ? advancedMenuText(profile)
                                      : text(entry.text);
            items << QStringLiteral("“%1”").arg(linked(words, pageOfEntry(entry, profile)));
        }
        // A named menu with no items still gets its line, with an empty item list.
        if (menu.name.isEmpty())
            for (const QString& item : items) html += QStringLiteral("<li>%1</li>\n").arg(item);
        else
            html += QStringLiteral("<li><b>%1</b>：%2</li>\n")
                        .arg(text(menu.title), items.join(QStringLiteral("、")));
    }
    return html + QStringLiteral("</ul>");
}

// The navigation tree below node `parent` (counted from 1; 0: the roots).
QString treeHtml(const EditionProfile& profile, int parent) {
    QString html;
    int number = 0;
    // number is the node's 1-based position in kTreeNodes, which the parent fields refer to. It is
    // counted before any skip, so the numbering stays the same whatever is filtered.
    for (const shell::TreeNode& node : shell::kTreeNodes) {
        ++number;
        // This is break, not continue: without test tool nodes the scan stops at the first
        // test-tool node, so every later node is dropped as well.
        if (node.testTool && !profile.test_tool_nodes) break;
        if (node.parent != parent) continue;
        // Depth-first recursion: for node 1 with parent 0 and node 2 with parent 1, node 2's item
        // is nested in a <ul> inside node 1's <li>.
        const QString below = treeHtml(profile, number);
        html += QStringLiteral("<li>“%1”%2</li>\n").arg(text(node.text), below);
    }
    // A node without children gets an empty string, so leaf items carry no empty list.
    return html.isEmpty() ? QString() : QStringLiteral("\n<ul>\n%1</ul>").arg(html);
}

QString colourName(shell::StateColour colour) {
    // Grey, and any value not listed, fall through to the grey name.
    switch (colour) {
        case shell::StateColour::Yellow:
            return QStringLiteral("黄色");
        case shell::StateColour::Green:
            return QStringLiteral("绿色");
        case shell::StateColour::Red:
            return QStringLiteral("红色");
        case shell::StateColour::Grey:
            break;
    }
    return QStringLiteral("灰色");
}

QString lightRow(shell::StateColour colour, const QString& words, const QString& meaning) {
    // A row holds a dot coloured as the status panel colours that state, the colour's name, the
    // words the panel shows and their meaning.
    return QStringLiteral(
               "<tr><td><span style=\"color:%1\">●</span> %2</td><td>%3</td><td>%4</td></tr>\n")
        .arg(shell::TunnelStatus::colourOf(colour).name(), colourName(colour), words, meaning);
}

// Panel 2's light: each state with its colour and the words beside it.
QString lightTable(const EditionProfile& profile) {
    struct Row {
        TunnelState state;
        QStringView meaning;
    };
    // Rows appear in this order. Each state's words come from stateText with a sample address, so
    // the Connected row shows one.
    static constexpr Row kRows[] = {
        {TunnelState::Disconnected, u"VPN没有启动，或控制台还没有连上VPN服务。"},
        {TunnelState::Connecting, u"VPN服务正在连接服务器。"},
        {TunnelState::Connected, u"已经连上，后面是本机在VPN中的地址。"},
        {TunnelState::Reconnecting, u"连接断了，VPN服务正在自动重新连接，不用操作。"},
        {TunnelState::AuthFailed, u"服务器不接受用户名或密码。"},
        {TunnelState::Exited, u"VPN引擎已经结束。"},
    };
    QString html = QStringLiteral(
        "<table border=\"1\" cellpadding=\"4\" cellspacing=\"0\">\n"
        "<tr><th>颜色</th><th>文字</th><th>意思</th></tr>\n");
    for (const Row& row : kRows) {
        const QString words = shell::stateText(row.state, QStringLiteral("10.8.0.6"));
        html += lightRow(shell::colourOf(row.state), words, text(row.meaning));
    }
    // Two extra rows do not come from a TunnelState: "unresponsive" with a sample of 45 seconds in
    // yellow, and the login refusal in red, whose text names the dialog that sets the engine's
    // account.
    html += lightRow(shell::StateColour::Yellow, shell::unresponsiveText(45),
                     QStringLiteral("看起来已连接，但很久没有收到服务器的数据，秒数每秒增加。"));
    html += lightRow(shell::StateColour::Red,
                     shell::loginRefusedText(connection::engineAccountDialog(profile)),
                     QStringLiteral("登录失败后VPN已经停止，需要改正帐号。"));
    return html + QStringLiteral("</table>");
}

void addDialogValues(Values& values, const EditionProfile& profile) {
    // Field labels lose their alignment padding through label(); frames, captions, buttons and
    // messages are used as they stand.
    const editions::DialogTexts& t = editions::dialogTexts(profile);
    values[QStringLiteral("connection_caption")] = text(t.connectionCaption);
    values[QStringLiteral("params_frame")] = text(t.parametersFrame);
    values[QStringLiteral("server_label")] = label(t.serverLabel);
    values[QStringLiteral("server_hint")] = text(t.serverHint);
    values[QStringLiteral("port_label")] = label(t.portLabel);
    values[QStringLiteral("proto_label")] = label(t.protoLabel);
    values[QStringLiteral("cipher_label")] = label(t.cipherLabel);
    values[QStringLiteral("account_frame")] = text(t.accountFrame);
    values[QStringLiteral("user_label")] = label(t.userLabel);
    values[QStringLiteral("password_label")] = label(t.passwordLabel);
    values[QStringLiteral("account_caption")] = text(t.accountCaption);
    values[QStringLiteral("account_user_label")] = label(t.accountUserLabel);
    values[QStringLiteral("account_password_label")] = label(t.accountPasswordLabel);
    values[QStringLiteral("ok")] = text(t.ok);
    values[QStringLiteral("cancel")] = text(t.cancel);
    values[QStringLiteral("connection_saved")] = text(t.connectionSaved);
    values[QStringLiteral("account_saved")] = text(t.accountSaved);
    // The join string closes one quote and opens the next, so the items A and B become “A”、“B”.
    values[QStringLiteral("ciphers")] =
        QStringLiteral("“%1”").arg(connection::cipherItems(profile).join(QStringLiteral("”、“")));
}

}  // namespace

Values helpValues(const EditionProfile& profile) {
    Values values{
        {QStringLiteral("product"), text(profile.main_caption)},
        {QStringLiteral("app_title"), text(profile.app_title)},
        {QStringLiteral("deliverable"), text(profile.deliverable)},
        {QStringLiteral("about_caption"), text(profile.about_caption)},
        {QStringLiteral("hotline"), text(profile.hotline_number)},
        {QStringLiteral("web_address"), text(profile.web_address)},
        {QStringLiteral("link_text"), text(profile.link_text)},
        {QStringLiteral("account_file"), text(profile.account_file)},
        {QStringLiteral("settings_file"),
         editions::settingsFilePath(profile, QStringLiteral(CONSOLE_SETTINGS_ROOT))},
        {QStringLiteral("advanced_menu"), advancedMenuText(profile)},
        {QStringLiteral("menus"), menusHtml(profile)},
        {QStringLiteral("tree"), treeHtml(profile, 0)},
        {QStringLiteral("light_table"), lightTable(profile)},
        {QStringLiteral("reconnecting"), shell::stateText(TunnelState::Reconnecting)},
        {QStringLiteral("connecting"), shell::stateText(TunnelState::Connecting)},
        {QStringLiteral("auth_failed"), shell::stateText(TunnelState::AuthFailed)},
        {QStringLiteral("unresponsive"), shell::unresponsiveText(45)},
        {QStringLiteral("login_refused"),
         shell::loginRefusedText(connection::engineAccountDialog(profile))},
        // The dialog that sets the engine's account, and its page.
        {QStringLiteral("engine_account_dialog"), connection::engineAccountDialog(profile)},
        {QStringLiteral("engine_account_page"), connection::accountDialogSetsEngineAccount(profile)
                                                    ? QStringLiteral("zhanghao")
                                                    : QStringLiteral("cansu")},
        {QStringLiteral("guard_holding"), shell::guardHoldingText()},
        {QStringLiteral("restart_example"), shell::restartReasonText(u"ping-restart")},
        {QStringLiteral("connected_example"),
         shell::stateText(TunnelState::Connected, QStringLiteral("10.8.0.6"))},
    };
    addDialogValues(values, profile);
    return values;
}

// These are the names a template may test with {{#if}}. "maintenance" and "directory_address" are
// complements, so exactly one of them holds for each edition.
Conditions helpConditions(const EditionProfile& profile) {
    const editions::DialogTexts& t = editions::dialogTexts(profile);
    return {
        {QStringLiteral("hardware_binding"), profile.hardware_binding},
        {QStringLiteral("maintenance"), maintenance(profile)},
        {QStringLiteral("directory_address"), !maintenance(profile)},
        {QStringLiteral("test_tools"), profile.test_tool_nodes},
        {QStringLiteral("english_dialogs"), profile.dialog_language == editions::Language::English},
        {QStringLiteral("server_hint"), !t.serverHint.isEmpty()},
        {QStringLiteral("masked_passwords"), profile.mask_passwords},
        {QStringLiteral("stop_removes_service"),
         profile.stop_command == editions::StopCommand::WrapperRemove},
        {QStringLiteral("about_manual"), profile.about_help_and_link},
        {QStringLiteral("single_instance"), profile.single_instance},
        {QStringLiteral("account_dialog_sets_engine"),
         connection::accountDialogSetsEngineAccount(profile)},
    };
}

namespace {

// One {{#if}} block being read: whether its words are kept.
struct Block {
    // keep says whether the current branch's text is kept on its own; elseSeen refuses a second
    // {{else}} in the same block.
    bool keep;
    bool elseSeen = false;
};

// With nested blocks, text is kept only when every open block keeps it; with no block open,
// everything is kept.
bool keeping(const std::vector<Block>& blocks) {
    for (const Block& block : blocks)
        if (!block.keep) return false;
    return true;
}

// A leading "!" inverts the condition: "!maintenance" with maintenance false pushes keep = (false
// != true) = true. An unknown name is refused even inside a dropped block.
Result<void> openBlock(QStringView condition, const Conditions& conditions,
                       std::vector<Block>& blocks) {
    const bool negated = condition.startsWith(u'!');
    const auto known = conditions.find(condition.mid(negated ? 1 : 0).toString());
    if (known == conditions.end())
        return platform::refused(QStringLiteral("unknown condition: %1").arg(condition));
    blocks.push_back({known->second != negated});
    return {};
}

// One {{...}}: a value into `out`, or a change of the open blocks.
Result<void> applyTag(QStringView tag, const Values& values, const Conditions& conditions,
                      std::vector<Block>& blocks, QString& out) {
    // "#if" needs a space before its condition; a bare "#if" falls through to the name lookup and
    // is refused as an unknown name.
    if (tag.startsWith(u"#if ")) return openBlock(tag.mid(4).trimmed(), conditions, blocks);
    if (tag == u"else") {
        if (blocks.empty() || blocks.back().elseSeen)
            return platform::refused(QStringLiteral("{{else}} without its {{#if}}"));
        // Only the innermost block flips; an outer block that drops its text still drops the else
        // branch through keeping().
        blocks.back().keep = !blocks.back().keep;
        blocks.back().elseSeen = true;
        return {};
    }
    if (tag == u"/if") {
        if (blocks.empty()) return platform::refused(QStringLiteral("{{/if}} without its {{#if}}"));
        blocks.pop_back();
        return {};
    }
    // Names are looked up even in dropped text, so a misspelt name fails for every edition, not
    // only for the ones that show it.
    const auto value = values.find(tag.toString());
    if (value == values.end())
        return platform::refused(QStringLiteral("unknown name: %1").arg(tag));
    if (keeping(blocks)) out += value->second;
    return {};
}

}  // namespace

// Text is copied up to each "{{", and the trimmed tag up to the next "}}" is applied. Example: "a
// {{#if maintenance}}b{{else}}c{{/if}}" with maintenance false yields "a c". When no "{{" remains,
// the rest of the text is copied and the loop ends.
Result<QString> fillTemplate(QStringView text, const Values& values, const Conditions& conditions) {
    QString out;
    std::vector<Block> blocks;
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype open = text.indexOf(u"{{", at);
        const qsizetype end = open < 0 ? text.size() : open;
        if (keeping(blocks)) out += text.mid(at, end - at);
        if (open < 0) break;
        const qsizetype close = text.indexOf(u"}}", open);
        if (close < 0)
            return Result<QString>::failure(platform::Failure::Refused,
                                            QStringLiteral("a {{ without its }}"));
        const QStringView tag = text.mid(open + 2, close - open - 2).trimmed();
        if (auto applied = applyTag(tag, values, conditions, blocks, out); !applied)
            return applied.error();
        at = close + 2;
    }
    // Reaching the end with a block still open is refused, so a missing {{/if}} cannot silently
    // drop the rest of a page.
    if (!blocks.empty())
        return Result<QString>::failure(platform::Failure::Refused,
                                        QStringLiteral("an {{#if}} without its {{/if}}"));
    return out;
}

namespace {

struct PageRule {
    QStringView name;
    // has decides whether an edition includes the page.
    bool (*has)(const EditionProfile&);
};

bool always(const EditionProfile&) { return true; }
// The complement of maintenance, so each edition gets exactly one of weihu and xunzi.
bool directoryAddress(const EditionProfile& profile) { return !maintenance(profile); }

// The first page is the main page.
constexpr PageRule kPages[] = {
    {u"index", always},   {u"cansu", always},      {u"zhanghao", always},
    {u"import", always},  {u"zhuangtai", always},  {u"tongzhi", always},
    {u"otp", always},     {u"tuopan", always},     {u"paicuo", always},
    {u"gaimima", always}, {u"kaiji", always},      {u"duanwang", always},
    {u"hard", always},    {u"weihu", maintenance}, {u"xunzi", directoryAddress},
    {u"about", always},
};

constexpr QStringView kStyle =
    u"body{font-family:\"WenQuanYi Micro Hei\",\"Noto Sans CJK SC\",sans-serif;margin:1.5em;"
    u"line-height:1.6}h1{color:#1a4fa0}td,th{text-align:left}";

}  // namespace

// Lists the edition's pages in kPages order.
QStringList pagesOf(const EditionProfile& profile) {
    QStringList pages;
    for (const PageRule& page : kPages)
        if (page.has(profile)) pages << text(page.name);
    return pages;
}

// Includes every edition's pages, so checkTemplates accepts templates for both weihu and xunzi.
QStringList allPages() {
    QStringList pages;
    for (const PageRule& page : kPages) pages << text(page.name);
    return pages;
}

Result<QString> pageHtml(const QString& name, QStringView templateText,
                         const EditionProfile& profile) {
    // The title is taken after filling, so the first line may itself hold names and conditions.
    auto filled = fillTemplate(templateText, helpValues(profile), helpConditions(profile));
    if (!filled)
        return Result<QString>::failure(platform::Failure::Refused,
                                        name + QStringLiteral(": ") + filled.error().detail);
    // The first line becomes the title, used in both <title> and <h1>, and the rest is the body. A
    // filled text without a newline, or with a blank first line, is refused.
    const qsizetype lineEnd = filled->indexOf(u'\n');
    const QString title = lineEnd < 0 ? QString() : filled->first(lineEnd).trimmed();
    if (title.isEmpty())
        return Result<QString>::failure(platform::Failure::Refused,
                                        QStringLiteral("%1: no title line").arg(name));
    QString html = QStringLiteral(
                       "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                       "<title>%1</title>\n<style>%2</style>\n</head><body><h1>%1</h1>\n")
                       .arg(title, kStyle) +
                   filled->mid(lineEnd + 1);
    // Every page except the main page ends with a link back to it.
    if (name != text(kPages[0].name))
        html += QStringLiteral("<p><a href=\"%1.html\">返回帮助首页</a></p>\n").arg(kPages[0].name);
    return html + QStringLiteral("</body></html>\n");
}

namespace {

Result<QString> readTemplate(const QString& path) {
    QFile file(path);
    // Any failure to open counts as NotFound; the content is read as UTF-8.
    if (!file.open(QIODevice::ReadOnly))
        return Result<QString>::failure(platform::Failure::NotFound,
                                        path + QStringLiteral(": ") + file.errorString());
    return QString::fromUtf8(file.readAll());
}

Result<void> writePage(const QString& path, const QString& html) {
    // QSaveFile writes to a temporary file and replaces the target only on commit, so each page
    // appears whole or not at all.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(html.toUtf8()) < 0 || !file.commit())
        return Result<void>::failure(platform::Failure::Other,
                                     path + QStringLiteral(": ") + file.errorString());
    return {};
}

// Every template belongs to a page of some edition.
Result<void> checkTemplates(const QString& templateDir) {
    const QStringList known = allPages();
    for (const QString& file :
         QDir(templateDir).entryList({QStringLiteral("*.html.in")}, QDir::Files)) {
        // chopped(8) drops ".html.in": "cansu.html.in" becomes "cansu".
        const QString page = file.chopped(8);
        if (!known.contains(page))
            return platform::refused(QStringLiteral("%1: a template of no page").arg(file));
    }
    return {};
}

}  // namespace

Result<void> writeHelp(const EditionProfile& profile, const QString& templateDir,
                       const QString& outDir) {
    // The check runs before the output folder is touched, so a stray template leaves the existing
    // pages as they were.
    if (auto checked = checkTemplates(templateDir); !checked) return checked;
    QDir out(outDir);
    if (!out.mkpath(QStringLiteral(".")))
        return Result<void>::failure(platform::Failure::NoFolder, outDir);
    // Old pages are removed, so pages that this edition lacks do not stay behind from an earlier
    // run.
    for (const QString& old : out.entryList({QStringLiteral("*.html")}, QDir::Files))
        out.remove(old);
    // The first failure stops the run; pages written before it remain.
    for (const QString& page : pagesOf(profile)) {
        auto source = readTemplate(QDir(templateDir).filePath(page + QStringLiteral(".html.in")));
        if (!source) return source.error();
        auto html = pageHtml(page, *source, profile);
        if (!html) return html.error();
        if (auto written = writePage(out.filePath(page + QStringLiteral(".html")), *html); !written)
            return written;
    }
    return {};
}

}  // namespace helpgen
