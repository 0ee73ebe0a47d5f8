/*
 * Answers questions about the process's own account from the system user and group databases:
 * whether it belongs to a named group, and login names by user number.
 */
#include "platform/accounts.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace platform {

Membership groupMembership(const QString& group) {
    const QByteArray name = group.toLocal8Bit();
    const struct group* entry = ::getgrnam(name.constData());
    if (!entry) return Membership::NoSuchGroup;
    const gid_t wanted = entry->gr_gid;
    if (::geteuid() == 0 || ::getegid() == wanted || ::getgid() == wanted)
        return Membership::Member;
    // The first call only counts the supplementary groups; the list is then fetched and only the
    // `got` entries are read, so a shorter second answer, or -1, reads nothing past it.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return Membership::NotMember;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<size_t>(i)] == wanted) return Membership::Member;
    return Membership::NotMember;
}

QString userName() { return userName(::getuid()); }

QString userName(uid_t user) {
    if (const struct passwd* entry = ::getpwuid(user))
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::number(user);
}

}  // namespace platform
