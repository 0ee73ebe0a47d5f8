/*
 * Turns a client profile the operator picked into the text the service will run. importProfile
 * reads the file through readProfile, parses it with ovpn::read, and lets takeAccounts take out
 * top-level auth-user-pass accounts and refuse proxy accounts. checkAsTheService then runs
 * ovpn::prepareClientConfig with a reader that resolves names against the profile's folder.
 * nameAccountFile points a bare auth-user-pass at the credentials file, the result is written and
 * size-checked again, and notes from the check, copied-in files and static challenges are merged
 * in line order. Each refusal carries a Chinese sentence for the operator.
 */
#include "connection/profile_import.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>
#include <algorithm>

#include "platform/posix_file.h"
#include "platform/textfile.h"
#include "profile/accounts.h"
#include "profile/client_options.h"
#include "profile/ovpn_config.h"
#include "profile/service_contract.h"

namespace connection {

namespace {

using platform::Failure;
template <class T>
using Result = platform::Result<T>;

// Maps a read failure to a short reason that callers splice into their sentences; NotFound and
// NoFolder share one wording, and unlisted kinds fall back to the error's own detail.
QString whyUnreadable(const platform::Error& error) {
    switch (error.why) {
        case Failure::NotFound:
        case Failure::NoFolder:
            return QStringLiteral("找不到这个文件");
        case Failure::NoPermission:
            return QStringLiteral("您没有读取它的权限");
        case Failure::TooLarge:
            return QStringLiteral("超过1 MB");
        case Failure::IsFolder:
            return QStringLiteral("它是一个文件夹");
        case Failure::WrongKind:
            return QStringLiteral("它不是普通文件");
        default:
            return error.detail;
    }
}

// A file as the operator may read it: a regular file of at most 1 MiB.
Result<QByteArray> readAsOperator(const QString& path) {
    // The path is passed in the file system's encoding, with the same kProfileLimit that the
    // written result is checked against.
    auto bytes = platform::readRegularFile(QFile::encodeName(path).toStdString(), kProfileLimit);
    // Keeps the failure kind but puts whyUnreadable's reason in the detail and records the path.
    if (!bytes) return platform::Error{bytes.why(), whyUnreadable(bytes.error()), 0, path};
    return bytes;
}

QString resolved(const QDir& folder, const QByteArray& name) {
    // Relative names are taken against the profile's folder, absolute ones stay; e.g. folder
    // /home/op/vpn with ../keys/ca.crt gives /home/op/keys/ca.crt after cleanPath.
    return QDir::cleanPath(folder.absoluteFilePath(QFile::decodeName(name)));
}

// What the operator can do from the import window about a profile it
// refuses.
const QString kAdvice = QStringLiteral(
    "可以按“另选文件...”选择别的配置文件，或请提供这个配置文件的管理员改正后再选择它。");

platform::Error refusal(const QString& sentence) {
    return platform::Error{Failure::Refused, sentence};
}

// One line of the report, by the profile's line it is about.
using Note = ovpn::Prepared::Notice;

// What the service does with the profile, checked with its own code.
struct Checked {
    ovpn::Config config;
    QList<Note> notes;  // left out, changed, weak
};
// A profile the service's own preparation rejects is refused here; each option it leaves out
// becomes a note at that option's line, after the notices it already gives.
Result<Checked> checkAsTheService(const ovpn::Config& profile, const ovpn::FileReader& readFile) {
    auto prepared = ovpn::prepareClientConfig(profile, readFile);
    if (!prepared) return prepared.error();
    Checked checked{std::move(prepared->config), prepared->notices};
    for (const ovpn::LeftOut& left : prepared->leftOut)
        checked.notes << Note{left.line, ovpn::leftOutText(left)};
    return checked;
}

// A profile with a static challenge asks for a code at every connection.
QList<Note> challengeNotes(const ovpn::Config& config) {
    QList<Note> notes;
    // Only top-level options are scanned, and the note quotes at most the first 64 bytes of the
    // challenge text.
    for (const ovpn::Option& option : config.options)
        if (option.name == "static-challenge" && !option.args.isEmpty())
            notes << Note{option.line,
                          QStringLiteral("配置文件第%1行的“static-challenge”：每次连接时服务器都"
                                         "要求输入一个口令（“%2”）。点击“启动VPN”后，控制台会"
                                         "弹出窗口请您输入。")
                              .arg(option.line)
                              .arg(QString::fromUtf8(option.args[0].left(64)))};
    return notes;
}

// The notes in the order of the profile's lines.
QStringList inLineOrder(QList<Note> notes) {
    std::stable_sort(notes.begin(), notes.end(),
                     [](const Note& a, const Note& b) { return a.line < b.line; });
    QStringList lines;
    for (const Note& note : notes) lines << note.text;
    return lines;
}

// Set by takeAccounts: uses when a top-level auth-user-pass was taken, account only when its block
// or file could be read.
struct AccountTaken {
    bool uses = false;
    std::optional<Credentials> account;
};

// Takes the accounts out of the options before anything is copied in:
// auth-user-pass keeps no file and no block (the account it held is kept
// for the prompt), and a proxy's account refuses the import.
Result<void> takeAccounts(QList<ovpn::Option>& options, const QDir& folder, AccountTaken& taken,
                          bool inConnection) {
    for (ovpn::Option& option : options) {
        if (option.isConnection()) {
            // Recursion with inConnection true still refuses proxy accounts inside connection
            // blocks, but leaves their auth-user-pass alone.
            if (auto inner = takeAccounts(option.block, folder, taken, true); !inner) return inner;
            continue;
        }
        // Tested before auth-user-pass, so a proxy account anywhere refuses the whole import.
        if (ovpn::bringsProxyAccount(option))
            return refusal(QStringLiteral("配置文件第%1行的“%2”带有代理服务器的帐号。导入后的配"
                                          "置文件操作员组的成员都能读取，帐号不能写进去，因此不能"
                                          "导入。%3")
                               .arg(option.line)
                               .arg(QString::fromUtf8(option.name), kAdvice));
        // Skips other options, auth-user-pass inside a block, and a file form with more than one
        // argument, leaving them for the check to judge.
        if (option.name != "auth-user-pass" || inConnection ||
            (!option.inlined && option.args.size() > 1))
            continue;  // the check says what is wrong with it
        taken.uses = true;
        if (option.inlined) {
            taken.account = accountOf(option.body);
        } else if (!option.args.isEmpty()) {
            // An unreadable account file is no error: uses stays true with no account, so the
            // operator is asked instead.
            if (auto bytes = readAsOperator(resolved(folder, option.args[0])))
                taken.account = accountOf(*bytes);
        }
        // Called whether or not the account could be read.
        ovpn::askForAccount(option);
    }
    return {};
}

// The service reads the account from pwd.txt beside config.ovpn.
void nameAccountFile(QList<ovpn::Option>& options) {
    // Only a top-level file-form auth-user-pass without an argument gets the name; one naming a
    // file keeps it.
    for (ovpn::Option& option : options)
        if (option.name == "auth-user-pass" && !option.inlined && option.args.isEmpty())
            option.args = {QByteArray(contract::kCredentialsFile.data(),
                                      static_cast<qsizetype>(contract::kCredentialsFile.size()))};
}

// The lines whose file went in as an inline block.
QList<Note> copiedIn(const ovpn::Config& profile, const ovpn::Config& result) {
    // Blocks already inline in the read profile, at top level and one level into connection
    // blocks, so only files the check copied in are reported.
    QSet<int> inlinedBefore;
    for (const ovpn::Option& option : profile.options) {
        if (option.inlined) inlinedBefore << option.line;
        for (const ovpn::Option& inner : option.block)
            if (inner.inlined) inlinedBefore << inner.line;
    }
    QList<Note> notes;
    for (const ovpn::Option& option : result.options)
        if (option.inlined && !option.isConnection() && !inlinedBefore.contains(option.line))
            notes << Note{option.line,
                          QStringLiteral("配置文件第%1行的“%2”所指的文件已复制进配置文件。")
                              .arg(option.line)
                              .arg(QString::fromUtf8(option.name))};
    return notes;
}

Result<QByteArray> readProfile(const QString& path) {
    auto bytes = readAsOperator(path);
    // The caller sees the reading failure's own kind, not Refused.
    if (!bytes)
        return platform::Error{
            bytes.why(),
            QStringLiteral("无法读取配置文件 %1：%2。%3").arg(path, bytes.detail(), kAdvice)};
    return bytes;
}

}  // namespace

Credentials accountOf(const QByteArray& bytes) {
    // Missing lines give empty strings through value(); a one-line file yields that user and an
    // empty password.
    const QByteArrayList lines = ovpn::accountLines(bytes);
    auto line = [&](qsizetype i) {
        const QByteArray text = lines.value(i);
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString decoded = utf8(text);
        // Each line is decoded on its own, so a UTF-8 user may come with a password from the ANSI
        // decoder.
        return utf8.hasError() ? platform::decodeAnsi(text) : decoded;
    };
    Credentials account;
    account.user = line(0);
    account.password = line(1);
    return account;
}

Result<ImportedProfile> importProfile(const QString& path) {
    const auto bytes = readProfile(path);
    if (!bytes) return bytes.error();
    auto profile = ovpn::read(*bytes);
    if (!profile)
        return refusal(QStringLiteral("配置文件%1。VPN服务无法照原样读取它，不能导入。%2")
                           .arg(profile.detail(), kAdvice));
    // Used both for the account file and for every file the check reads.
    const QDir folder = QFileInfo(path).absoluteDir();
    AccountTaken taken;
    // Before the check, so a proxy account refuses before any named file is read.
    if (auto accounts = takeAccounts(profile->options, folder, taken, false); !accounts)
        return accounts.error();
    // Holds folder by reference; it is only called within checkAsTheService below.
    const ovpn::FileReader readFile = [&folder](const QByteArray& name) -> Result<QByteArray> {
        const QString file = resolved(folder, name);
        auto read = readAsOperator(file);
        if (!read)
            return platform::Error{read.why(),
                                   QStringLiteral("无法读取（%1：%2）").arg(file, read.detail())};
        return read;
    };
    auto checked = checkAsTheService(*profile, readFile);
    if (!checked)
        return refusal(QStringLiteral("配置文件%1。VPN服务不会运行这个配置文件，因此不能导入。%2")
                           .arg(checked.detail(), kAdvice));
    // After the check, so this name is never read through readFile.
    nameAccountFile(checked->config.options);
    auto text = ovpn::write(checked->config);
    if (!text) return refusal(QStringLiteral("配置文件无法改写：%1。").arg(text.detail()));
    // Copied-in files count here: each read may pass the limit and the sum still fail, e.g. a 600
    // KB profile with a 500 KB key.
    if (text->size() > kProfileLimit)
        return refusal(
            QStringLiteral("配置文件连同它所指的文件超过1 MB，VPN服务不会读取这么大的配置"
                           "文件。请检查它所指的文件是否正确。"));
    const QList<Note> notes =
        checked->notes + copiedIn(*profile, checked->config) + challengeNotes(checked->config);
    return ImportedProfile{*text, taken.uses, taken.account, inLineOrder(notes)};
}

}  // namespace connection
