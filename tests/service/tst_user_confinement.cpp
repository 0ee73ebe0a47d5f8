// After the filter, the process may become the one user and group it names
// and no other: each call is made in a child of its own.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>
#include <cerrno>
#include <functional>

#include "service/user_confinement.h"

using Call = std::function<int(uid_t, gid_t)>;
// Registers the callable type with Qt's meta-type system so a QTest data column can carry one call
// per row.
Q_DECLARE_METATYPE(Call)

class TestUserConfinement : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void onlyTheNamedUserAndGroup_data();
    void onlyTheNamedUserAndGroup();
};

// Each row pairs an identity call with the errno that the confined child must exit with. Only the
// first two rows may succeed. Every other form is refused, even when it targets the named user or
// keeps the current ids: setuid, setreuid, setgid, setgroups, a root saved id, or -1 throughout.
void TestUserConfinement::onlyTheNamedUserAndGroup_data() {
    QTest::addColumn<Call>("call");
    QTest::addColumn<int>("error");  // 0: allowed
    // setresuid treats -1 as leaving that id unchanged.
    const uid_t none = static_cast<uid_t>(-1);
    QTest::newRow("the group") << Call([](uid_t, gid_t g) { return setresgid(g, g, g); }) << 0;
    QTest::newRow("the user") << Call([](uid_t u, gid_t) { return setresuid(u, u, u); }) << 0;
    QTest::newRow("root") << Call([](uid_t, gid_t) { return setresuid(0, 0, 0); }) << EPERM;
    QTest::newRow("root as the saved id")
        << Call([](uid_t u, gid_t) { return setresuid(u, u, 0); }) << EPERM;
    QTest::newRow("ids left as they are")
        << Call([none](uid_t, gid_t) { return setresuid(none, none, none); }) << EPERM;
    QTest::newRow("setuid at all") << Call([](uid_t u, gid_t) { return setuid(u); }) << EPERM;
    QTest::newRow("setreuid") << Call([](uid_t u, gid_t) { return setreuid(u, u); }) << EPERM;
    QTest::newRow("setgid at all") << Call([](uid_t, gid_t g) { return setgid(g); }) << EPERM;
    QTest::newRow("root's group") << Call([](uid_t, gid_t) { return setresgid(0, 0, 0); }) << EPERM;
    QTest::newRow("a supplementary group")
        << Call([](uid_t, gid_t g) { return setgroups(1, &g); }) << EPERM;
}

void TestUserConfinement::onlyTheNamedUserAndGroup() {
    QFETCH(Call, call);
    QFETCH(int, error);
    // Root names another user, so that root itself is one the filter refuses.
    const uid_t user = getuid() == 0 ? 65534 : getuid();
    // The group follows the same rule as the user, so a non-root run confines the process to its
    // own uid and gid.
    const gid_t group = getuid() == 0 ? 65534 : getgid();
    // Confinement happens in a forked child, so the restriction never reaches the test process or
    // the rows that follow.
    const pid_t child = fork();
    if (child == 0) {
        // Exit code 100 marks a failed confinement; it differs from 0 and from EPERM, so the final
        // comparison fails on it.
        if (!service::confineUserChanges(user, group)) _exit(100);
        // _exit skips the exit handlers the child inherited from the parent. The status carries
        // errno, so a refused call reports EPERM.
        _exit(call(user, group) == 0 ? 0 : errno);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    // The child must have exited normally rather than been killed by a signal, and its status must
    // equal the row's expected errno.
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), error);
}

QTEST_GUILESS_MAIN(TestUserConfinement)
#include "tst_user_confinement.moc"
