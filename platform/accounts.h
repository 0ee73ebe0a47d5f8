#pragma once

#include <sys/types.h>

#include <QString>

namespace platform {

// Whether the user running the console belongs to a system group.
enum class Membership { NoSuchGroup, Member, NotMember };

// For the process's own user: a member by its primary or supplementary
// groups as the kernel has them now (a user added to the group must log in
// again); root counts as a member of every group that exists.
Membership groupMembership(const QString& group);

// The login name of the process's user, or its number when it has none.
QString userName();
// The login name of any user, or its number when it has none.
QString userName(uid_t user);

}  // namespace platform
