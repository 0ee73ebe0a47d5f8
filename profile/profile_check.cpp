/*
 * Decides whether the service runs a profile, and produces the canonical text of what it runs.
 * checkProfile() reads the profile and refuses it if group or others may write it. It then parses
 * it with ovpn::read() and hands the options to prepareClientConfig(). An AuthorReader reads the
 * files the profile names beneath its folder, as the profile file's owner. Finally the prepared
 * config is written back with ovpn::write(). Each failure becomes one Chinese sentence with the
 * reason, the service's refusal and, where it applies, the file to change.
 */
#include "profile/profile_check.h"

#include <sys/stat.h>

#include <QDir>

#include "platform/posix_file.h"
#include "profile/ovpn_config.h"
#include "profile/service_contract.h"

namespace ovpn {

namespace {

// Paths are bytes in the local 8-bit encoding; this makes them text for the messages.
QString local(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }

platform::Error refusal(platform::Failure why, const QString& sentence) {
    return platform::Error(why, sentence);
}

// The folder and the profile as the operator knows them.
std::string shownFolder(const ProfileSource& source) {
    // shownFolder, when set, replaces the folder only in messages; every read goes through
    // `folder`.
    return source.shownFolder.empty() ? source.folder : source.shownFolder;
}
QString shownProfile(const ProfileSource& source) {
    return local(shownFolder(source) + '/' + source.name);
}

// The sentence for a profile the service does not run: the reason, then
// what the operator can do about it, and in which file: the profile, unless
// the refusal is about a file it names (`about`, by its full path).
QString refusedSentence(const ProfileSource& source, const platform::Error& why) {
    // The detail comes first, so a reader detail gives "配置文件第3行：引号没有闭合，" followed by the service's
    // refusal and then the hint.
    QString sentence = QStringLiteral("配置文件%1，%2。")
                           .arg(why.detail, contract::words(contract::problem::kServiceRefuses));
    sentence += why.hint;
    if (why.path.isEmpty())
        sentence += QStringLiteral("要修改的文件：%1。").arg(shownProfile(source));
    return sentence;
}

// The profile's own bytes, and whose they are: a file only its author may
// change.
platform::Result<platform::OwnedBytes> readProfile(const ProfileSource& source) {
    auto file = platform::readFileBeneathAs(source.folder, source.name, kMaxProfileBytes, nullptr);
    const QString path = shownProfile(source);
    if (!file) {
        // A missing profile gives only its path as the sentence.
        if (file.why() == platform::Failure::NotFound)
            return refusal(platform::Failure::NotFound, path);
        return refusal(file.why(),
                       QStringLiteral("%1 %2（%3），%4。")
                           .arg(contract::words(contract::problem::kConfigUnreadable), path,
                                file.detail(), contract::words(contract::problem::kNotStarted)));
    }
    // The permission check comes before parsing. The profile's owner is later taken as the author
    // whose rights read every file it names, so a profile others may change is refused outright.
    if ((file->mode & (S_IWGRP | S_IWOTH)) != 0)
        return refusal(platform::Failure::Refused,
                       QStringLiteral("配置文件 %1 除了它的所有者，别人也能修改，%2。"
                                      "请在控制台的“参数设置”中重新保存，或执行 chmod go-w %1。")
                           .arg(path, contract::words(contract::problem::kServiceRefuses)));
    return file;
}

// Reads a file the profile names, as its author could.
struct AuthorReader {
    const ProfileSource& source;
    platform::Account author;

    platform::Result<QByteArray> operator()(const QByteArray& path) const {
        // An empty rest, or one still absolute, is refused as outside before any read happens.
        const std::string relative = below(path);
        if (relative.empty() || relative[0] == '/') return outside();
        auto file = platform::readFileBeneathAs(source.folder, relative, kMaxFileBytes, &author);
        if (!file) return unreadable(file.error());
        return std::move(file->bytes);
    }

    // The name below the folder, or the full path that leads elsewhere.
    std::string below(const QByteArray& path) const {
        std::string written = path.toStdString();
        // The first base that is a byte prefix wins. With base "/etc/x/", "/etc/x/ca.crt" gives
        // "ca.crt". A base without the trailing slash leaves "/ca.crt", which is refused. A
        // relative path is returned as written.
        for (const std::string& base : source.fullPaths)
            if (written.rfind(base, 0) == 0) return written.substr(base.size());
        return written;
    }

    // Where the operator finds a file the profile names.
    QString fullPath(const QByteArray& path) const {
        const std::string relative = below(path);
        // This path is only for messages. cleanPath folds "." and ".." in the relative path joined
        // to the shown folder.
        if (!relative.empty() && relative[0] == '/') return local(relative);
        return QDir::cleanPath(local(shownFolder(source) + '/' + relative));
    }

    platform::Error outside() const {
        const QString folder = local(shownFolder(source));
        platform::Error error(platform::Failure::Refused,
                              QStringLiteral("不在 %1 里，VPN服务不读取它").arg(folder));
        error.hint = QStringLiteral(
                         "请把该文件复制到 %1 里，在配置文件中写它的相对路径；或用控制台的"
                         "“导入配置文件...”导入原配置文件，它会把引用的文件一并导入。")
                         .arg(folder);
        return error;
    }

    static platform::Error unreadable(const platform::Error& why) {
        // Permission and missing-file failures get fixed wording, and others keep the platform's
        // detail. The Failure kind always passes through.
        const bool forbidden = why.why == platform::Failure::NoPermission;
        const bool missing =
            why.why == platform::Failure::NotFound || why.why == platform::Failure::NoFolder;
        platform::Error error(why.why,
                              QStringLiteral("无法读取：%1")
                                  .arg(forbidden ? QStringLiteral("配置文件的所有者无权读取它")
                                       : missing ? QStringLiteral("文件不存在")
                                                 : why.detail));
        if (forbidden)
            error.hint = QStringLiteral(
                "配置文件的所有者就是它的作者；请由能读取该文件的操作员在“参数设置”中保存配置，"
                "或把文件的读权限给配置文件的所有者。");
        return error;
    }
};

}  // namespace

platform::Result<CheckedProfile> checkProfile(const ProfileSource& source) {
    const auto file = readProfile(source);
    if (!file) return file.error();
    const auto read = ovpn::read(file->bytes);
    if (!read) return refusal(platform::Failure::Refused, refusedSentence(source, read.error()));
    // When accountOf() finds nothing, the author is an Account holding only the owner id.
    AuthorReader reader{
        source, platform::accountOf(file->owner).value_or(platform::Account{file->owner, {}})};
    // std::cref passes this reader by reference instead of copying it. The lambda gives
    // AuthorReader::fullPath for a named path.
    const auto prepared =
        prepareClientConfig(*read, std::cref(reader),
                            [&reader](const QByteArray& path) { return reader.fullPath(path); });
    if (!prepared)
        return refusal(platform::Failure::Refused, refusedSentence(source, prepared.error()));
    // The writer's detail names no line, so the sentence gives only its reason.
    const auto text = ovpn::write(prepared->config);
    if (!text)
        return refusal(
            platform::Failure::Refused,
            QStringLiteral("配置文件无法改写：%1，%2。")
                .arg(text.detail(), contract::words(contract::problem::kServiceRefuses)));
    return CheckedProfile{*prepared, *text, file->owner};
}

}  // namespace ovpn
