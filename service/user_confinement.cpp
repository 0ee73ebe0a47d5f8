/*
 * Builds a seccomp filter that lets every system call through except the ones that change user or
 * group ids. It loads that filter for the process. `confineUserChanges` creates the filter with
 * "allow" as its default, asks for it to cover all threads, adds the rules through `addRules`, and
 * then loads it. A failure at any step skips the steps after it and comes back as an errno error.
 * `Filter` releases the context through `seccomp_release` on every return.
 */
#include "user_confinement.h"

#include <seccomp.h>

#include <QString>
#include <cerrno>
#include <cstring>
#include <memory>

namespace service {

namespace {

using Filter = std::unique_ptr<void, void (*)(scmp_filter_ctx)>;

// Every call to `call` fails with EPERM, whatever its arguments; false when libseccomp rejects the
// rule.
bool refuse(scmp_filter_ctx filter, int call) {
    return seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 0) == 0;
}

// Refused when the argument is anything but `value`.
bool refuseUnless(scmp_filter_ctx filter, int call, unsigned argument, scmp_datum_t value) {
    // The rule matches when the argument differs from `value`. For example, setgroups with a size
    // of 3 against a value of 0 fails with EPERM.
    const scmp_arg_cmp other{.arg = argument, .op = SCMP_CMP_NE, .datum_a = value, .datum_b = 0};
    return seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(EPERM), call, 1, &other) == 0;
}

// Refused unless each of the three ids is `id`.
bool onlyTo(scmp_filter_ctx filter, int call, unsigned id) {
    // Each of the three ids is checked by its own rule. So setresuid(65534, 65534, 0) is refused
    // when `id` is 65534, because the third id differs.
    return refuseUnless(filter, call, 0, id) && refuseUnless(filter, call, 1, id) &&
           refuseUnless(filter, call, 2, id);
}

// setuid and its kin are refused outright, so only the set-all-three calls can change ids.
// setgroups passes only with a size of 0, which empties the supplementary list.
bool addRules(scmp_filter_ctx filter, uid_t user, gid_t group) {
    for (const int call : {SCMP_SYS(setuid), SCMP_SYS(setreuid), SCMP_SYS(setfsuid),
                           SCMP_SYS(setgid), SCMP_SYS(setregid), SCMP_SYS(setfsgid)})
        if (!refuse(filter, call)) return false;
    return onlyTo(filter, SCMP_SYS(setresuid), user) &&
           onlyTo(filter, SCMP_SYS(setresgid), group) &&
           refuseUnless(filter, SCMP_SYS(setgroups), 0, 0);
}

}  // namespace

platform::Result<void> confineUserChanges(uid_t user, gid_t group) {
    const Filter filter(seccomp_init(SCMP_ACT_ALLOW), seccomp_release);
    if (!filter)
        return platform::Result<void>::failure(platform::Failure::Other,
                                               QStringLiteral("seccomp_init"));
    // Every thread of the service at once (Qt's D-Bus thread among them).
    int result = seccomp_attr_set(filter.get(), SCMP_FLTATR_CTL_TSYNC, 1);
    if (result == 0) result = addRules(filter.get(), user, group) ? 0 : -EINVAL;
    if (result == 0) result = seccomp_load(filter.get());
    // libseccomp reports failure as a negative errno, so it is negated for `ofErrno` and
    // `strerror`. The `-EINVAL` from `addRules` takes the same path.
    if (result != 0)
        return platform::Error::ofErrno(
            -result, QStringLiteral("seccomp：%1").arg(QString::fromLocal8Bit(strerror(-result))));
    return {};
}

}  // namespace service
