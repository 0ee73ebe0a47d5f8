// The server's name servers and domains: read from openvpn's script
// environment, applied through resolvconf (a stand-in program here; the real
// systemd-resolved is exercised in a booted container, a stand-in on a bus of
// the test's own here), recorded in run/dns.txt and read back by the
// console.
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <memory>

#include "profile/tunnel_dns.h"
#include "service/hook_line.h"
#include "service/tunnel_dns_apply.h"
#include "support/private_bus.h"
#include "support/recorders.h"
#include "support/tap_device.h"

using namespace tunnel_dns;

using Env = QHash<QByteArray, QString>;
Q_DECLARE_METATYPE(Env)

namespace {

// Adapts an Env hash to the name lookup that fromEnvironment expects. A name that is missing gives
// an empty QString through QHash::value, and the "numbering ends at the first gap" row depends on
// that.
Settings fromEnv(const Env& env) {
    return fromEnvironment([&](const char* name) { return env.value(QByteArray(name)); });
}

// Builds the environment openvpn's scripts would see: "dev" plus foreign_option_N, numbered from 1
// in list order. For example, two options become foreign_option_1 and foreign_option_2, with the
// device defaulting to tap0.
Env pushed(const QStringList& options, const QString& device = QStringLiteral("tap0")) {
    Env env{{"dev", device}};
    for (int i = 0; i < options.size(); ++i)
        env.insert("foreign_option_" + QByteArray::number(i + 1), options[i]);
    return env;
}

// The second member of a Domain is the route-only flag, so search("a") is {a, false} and
// route("a") is {a, true}. FakeResolved::shown writes the true case with a leading "~".
Domain search(const char* name) { return {QString::fromLatin1(name), false}; }
Domain route(const char* name) { return {QString::fromLatin1(name), true}; }

// systemd-resolved's manager as far as the service uses it, in a thread of
// its own: it notes each call in short ("SetLinkDomains 7 lab.example
// ~corp.example") and answers it only after a while, refusing the method
// it is told to.
class FakeResolved final : public QDBusVirtualObject {
    Q_OBJECT
public:
    // Delay before each reply is sent. throughResolvedInTurnWithoutWaiting checks that apply and
    // revert both return sooner than this, which shows neither blocked on an answer.
    static constexpr int kAnswerMs = 300;
    // Clears the noted calls and names the one method to answer with an error. An empty name
    // matches no method call, because every D-Bus method call carries a member name.
    void reset(const QString& refused) {
        const QMutexLocker lock(&mutex_);
        calls_.clear();
        refused_ = refused;
    }
    // Returns a copy taken under the lock, because handleMessage appends from the resolved thread
    // while the test thread reads.
    QStringList calls() {
        const QMutexLocker lock(&mutex_);
        return calls_;
    }
    // Offers no introspection data; the tests only need the method calls to arrive and be
    // answered.
    QString introspect(const QString&) const override { return {}; }
    // Signals and other non-call messages return false and are left alone. For a call, the reply
    // or error is decided at once under the lock, and sending is deferred by kAnswerMs. Returning
    // true tells Qt the message is handled, so no automatic reply is produced.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.type() != QDBusMessage::MethodCallMessage) return false;
        QDBusMessage reply;
        {
            const QMutexLocker lock(&mutex_);
            // Calls are noted as they arrive, not as they are answered, so calls() lists them in
            // arrival order.
            calls_ << shown(message);
            reply =
                message.member() == refused_
                    ? message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                               QStringLiteral("refused"))
                    : message.createReply();
        }
        // With this object as the context, the timer's functor runs in the object's own thread.
        // The connection and reply are captured by value because the reference parameter does not
        // outlive this call.
        QTimer::singleShot(kAnswerMs, this,
                           [connection, reply] { QDBusConnection(connection).send(reply); });
        return true;
    }

private:
    static QString shown(const QDBusMessage& message) {
        const QVariantList arguments = message.arguments();
        // A missing argument gives an invalid QVariant, whose string is empty, rather than
        // failing.
        QStringList words{message.member(), arguments.value(0).toString()};
        if (message.member() == QLatin1String("SetLinkDefaultRoute"))
            words << arguments.value(1).toString();
        // Each server entry is a family and raw address bytes. Only a 4-byte AF_INET entry is
        // decoded; any other entry adds the text of a null QHostAddress.
        if (message.signature() == QLatin1String("ia(iay)")) {
            const auto servers = arguments.value(1).value<QDBusArgument>();
            servers.beginArray();
            while (!servers.atEnd()) {
                qint32 family = 0;
                QByteArray bytes;
                servers.beginStructure();
                servers >> family >> bytes;
                servers.endStructure();
                QHostAddress address;
                if (family == AF_INET && bytes.size() == 4)
                    address.setAddress(qFromBigEndian<quint32>(bytes.constData()));
                words << address.toString();
            }
            servers.endArray();
        }
        if (message.signature() == QLatin1String("ia(sb)")) {
            const auto domains = arguments.value(1).value<QDBusArgument>();
            domains.beginArray();
            while (!domains.atEnd()) {
                QString name;
                bool routeOnly = false;
                domains.beginStructure();
                domains >> name >> routeOnly;
                domains.endStructure();
                // A search domain lab.example followed by a route-only corp.example reads
                // "lab.example ~corp.example". The test rows compare against exactly this form.
                words << (routeOnly ? QStringLiteral("~") : QString()) + name;
            }
            domains.endArray();
        }
        return words.join(u' ');
    }

    // Guards calls_ and refused_, which are shared between the test thread (reset, calls) and the
    // thread where handleMessage runs.
    QMutex mutex_;
    QStringList calls_;
    QString refused_;
};

}  // namespace

class TestTunnelDns : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void pushedOptions_data();
    void pushedOptions();
    void resolvconfInputAndRecord();
    void recordFromAnotherProgram_data();
    void recordFromAnotherProgram();
    void recordFileThatIsNoFile();
    void appliedThroughResolvconfAndReverted();
    void failuresAreLoggedAndNothingIsRecorded_data();
    void failuresAreLoggedAndNothingIsRecorded();
    void aRecordOfTheMachinesOwnLinkIsNotReverted();
    void aFullTunnelThroughResolvconfSaysOthersMayBeAsked();
    void throughResolvedInTurnWithoutWaiting_data();
    void throughResolvedInTurnWithoutWaiting();
    void hookLines_data();
    void hookLines();

private:
    // Serves as the system bus for everything in this process, but only when a private bus can be
    // started at all.
    testing::PrivateBus bus_;
    QThread resolvedThread_;
    // Stays null when no private bus is available; throughResolvedInTurnWithoutWaiting checks this
    // to skip. Once moved, it is owned by resolvedThread_ and deleted there through deleteLater
    // when the thread finishes.
    FakeResolved* resolved_ = nullptr;
};

// Without a private bus the whole case still runs. Only the resolved row set is skipped later, so
// returning here is not a failure.
void TestTunnelDns::initTestCase() {
    if (!testing::PrivateBus::available()) return;
    QVERIFY(bus_.start());
    // The service's system bus is this one: set before its first use.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().toUtf8());
    QDBusConnection resolved = bus_.connect(QStringLiteral("resolved"));
    QVERIFY(resolved.isConnected());
    resolved_ = new FakeResolved;
    QVERIFY(resolved.registerVirtualObject(QStringLiteral("/org/freedesktop/resolve1"), resolved_));
    // Moving the object off the test thread lets its reply timers fire while the test thread sits
    // in its own waits.
    resolved_->moveToThread(&resolvedThread_);
    connect(&resolvedThread_, &QThread::finished, resolved_, &QObject::deleteLater);
    resolvedThread_.start();
    // The well-known name is claimed last, after the object is registered and its thread is
    // running. A caller that finds the name therefore finds the object ready to answer.
    QVERIFY(resolved.registerService(QStringLiteral("org.freedesktop.resolve1")));
}

// The named connection is dropped first so no further calls reach the object. The thread then
// quits, and its finished signal deletes the object.
void TestTunnelDns::cleanupTestCase() {
    QDBusConnection::disconnectFromBus(QStringLiteral("resolved"));
    resolvedThread_.quit();
    resolvedThread_.wait();
}

// Each row gives an environment and the expected Settings fields, including the exact text of
// every option that is refused.
void TestTunnelDns::pushedOptions_data() {
    QTest::addColumn<Env>("env");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QStringList>("servers");
    QTest::addColumn<QList<Domain>>("domains");
    QTest::addColumn<QStringList>("refused");
    const QString tap0 = QStringLiteral("tap0");
    QTest::newRow("the lab's push") << pushed({QStringLiteral("dhcp-option DNS 10.214.0.53"),
                                               QStringLiteral("dhcp-option DOMAIN lab.example")})
                                    << tap0 << QStringList{QStringLiteral("10.214.0.53")}
                                    << QList<Domain>{search("lab.example")} << QStringList{};
    Env everyName = pushed({QStringLiteral("dhcp-option DNS6 2001:DB8::35"),
                            QStringLiteral("dhcp-option DNS 10.0.0.1"),
                            QStringLiteral("dhcp-option DNS 10.0.0.1"),
                            QStringLiteral("dhcp-option DOMAIN-ROUTE corp.example."),
                            QStringLiteral("dhcp-option DOMAIN-ROUTE ."),
                            QStringLiteral("dhcp-option DOMAIN-SEARCH a.example"),
                            QStringLiteral("dhcp-option ADAPTER_DOMAIN_SUFFIX a.example")});
    // With redirect_gateway set, the "." route domain is accepted here. It is refused in the next
    // row, where this variable is absent.
    everyName.insert("redirect_gateway", QStringLiteral("1"));
    QTest::newRow("IPv6, routing domains, duplicates, a final dot")
        << everyName << tap0
        << QStringList{QStringLiteral("2001:db8::35"), QStringLiteral("10.0.0.1")}
        << QList<Domain>{route("corp.example"), route("."), search("a.example")} << QStringList{};
    // Every look-up of the machine goes to the tunnel only where all its
    // traffic does.
    QTest::newRow("every name without the default route")
        << pushed({QStringLiteral("dhcp-option DOMAIN-ROUTE ."),
                   QStringLiteral("dhcp-option DOMAIN-ROUTE corp.example")})
        << tap0 << QStringList{} << QList<Domain>{route("corp.example")}
        << QStringList{QStringLiteral("dhcp-option DOMAIN-ROUTE .")};
    // No server on the tunnel's far side has such an address; a loopback
    // one would hand the machine's look-ups to whatever listens locally.
    const QStringList unusable{QStringLiteral("dhcp-option DNS 127.0.0.1"),
                               QStringLiteral("dhcp-option DNS 127.0.0.53"),
                               QStringLiteral("dhcp-option DNS6 ::1"),
                               QStringLiteral("dhcp-option DNS 0.0.0.0"),
                               QStringLiteral("dhcp-option DNS6 ::"),
                               QStringLiteral("dhcp-option DNS 224.0.0.251"),
                               QStringLiteral("dhcp-option DNS6 ff02::fb"),
                               QStringLiteral("dhcp-option DNS 169.254.1.1"),
                               QStringLiteral("dhcp-option DNS6 fe80::1"),
                               QStringLiteral("dhcp-option DNS6 ::ffff:127.0.0.1")};
    // Every unusable address is refused and listed in pushed order, while the one ordinary server
    // after them is still taken.
    QTest::newRow("name servers no server could be")
        << pushed(unusable + QStringList{QStringLiteral("dhcp-option DNS 10.0.0.9")}) << tap0
        << QStringList{QStringLiteral("10.0.0.9")} << QList<Domain>{} << unusable;
    // Options other than name servers and domains are neither taken nor refused, which is why the
    // refused list stays empty.
    QTest::newRow("other options are not ours")
        << pushed({QStringLiteral("dhcp-option WINS 10.0.0.2"),
                   QStringLiteral("dhcp-option NTP 10.0.0.3"),
                   QStringLiteral("route-gateway 1.2.3.4"),
                   QStringLiteral("dhcp-option DNS 10.0.0.4")})
        << tap0 << QStringList{QStringLiteral("10.0.0.4")} << QList<Domain>{} << QStringList{};
    // A server is outside input: what could become a second line, a second
    // word or another file's text is refused and named.
    QTest::newRow("hostile values")
        << pushed({QStringLiteral("dhcp-option DNS 10.1"),
                   QStringLiteral("dhcp-option DNS 10.0.0.1\nnameserver 6.6.6.6"),
                   QStringLiteral("dhcp-option DNS 10.0.0.1%eth0"),
                   QStringLiteral("dhcp-option DOMAIN evil.example\nsearch x"),
                   QStringLiteral("dhcp-option DOMAIN a b"), QStringLiteral("dhcp-option DOMAIN ."),
                   QStringLiteral("dhcp-option DOMAIN -bad.example"),
                   QStringLiteral("dhcp-option DOMAIN b\u00fccher.example"),
                   QStringLiteral("dhcp-option DNS")})
        << tap0 << QStringList{} << QList<Domain>{}
        << QStringList{QStringLiteral("dhcp-option DNS 10.1"),
                       QStringLiteral("dhcp-option DNS 10.0.0.1?nameserver 6.6.6.6"),
                       QStringLiteral("dhcp-option DNS 10.0.0.1%eth0"),
                       QStringLiteral("dhcp-option DOMAIN evil.example?search x"),
                       QStringLiteral("dhcp-option DOMAIN a b"),
                       QStringLiteral("dhcp-option DOMAIN ."),
                       QStringLiteral("dhcp-option DOMAIN -bad.example"),
                       QStringLiteral("dhcp-option DOMAIN b\u00fccher.example"),
                       QStringLiteral("dhcp-option DNS")};
    // Only options 1 and 3 exist, so option 3 is never read once option 2 is found missing.
    Env gap = pushed({QStringLiteral("dhcp-option DNS 10.0.0.1")});
    gap.insert("foreign_option_3", QStringLiteral("dhcp-option DNS 10.0.0.3"));
    QTest::newRow("numbering ends at the first gap")
        << gap << tap0 << QStringList{QStringLiteral("10.0.0.1")} << QList<Domain>{}
        << QStringList{};
    // A device value that names no interface gives an empty device, but the servers are still
    // taken.
    QTest::newRow("a device name that is no interface's")
        << pushed({QStringLiteral("dhcp-option DNS 10.0.0.1")}, QStringLiteral("../../etc"))
        << QString() << QStringList{QStringLiteral("10.0.0.1")} << QList<Domain>{} << QStringList{};
}

// Each Settings field is compared separately so that a failure names the field that differs.
void TestTunnelDns::pushedOptions() {
    QFETCH(Env, env);
    QFETCH(QString, device);
    QFETCH(QStringList, servers);
    QFETCH(QList<Domain>, domains);
    QFETCH(QStringList, refused);
    const Settings settings = fromEnv(env);
    QCOMPARE(settings.device, device);
    QCOMPARE(settings.servers, servers);
    QCOMPARE(settings.domains, domains);
    QCOMPARE(settings.refused, refused);
}

// Builds Settings by hand, then checks the resolvconf input, the record text and a round trip of
// that record through parseRecord.
void TestTunnelDns::resolvconfInputAndRecord() {
    Settings settings;
    settings.device = QStringLiteral("tap0");
    settings.servers = {QStringLiteral("10.214.0.53"), QStringLiteral("2001:db8::35")};
    settings.domains = {search("lab.example"), route("corp.example"), route("."),
                        search("b.example")};
    // resolvconf knows no routing domains.
    QCOMPARE(resolvconfInput(settings),
             QByteArray("nameserver 10.214.0.53\nnameserver 2001:db8::35\nsearch lab.example "
                        "b.example\n"));
    // Record lines end in CRLF: the device, the method, each server, then the domains in their
    // original order. Search and route domains are written as "domain" and "route-domain" lines.
    const QByteArray record = recordText(settings, Method::Resolved);
    QCOMPARE(record, QByteArray("dev tap0\r\nvia systemd-resolved\r\nnameserver 10.214.0.53\r\n"
                                "nameserver 2001:db8::35\r\ndomain lab.example\r\n"
                                "route-domain corp.example\r\nroute-domain .\r\n"
                                "domain b.example\r\n"));
    // The round trip must give back the same device, method, servers and domains, including "."
    // and the mix of search and route domains.
    const std::optional<Record> back = parseRecord(record);
    QVERIFY(back);
    QCOMPARE(back->device, settings.device);
    QCOMPARE(back->method, std::optional<Method>(Method::Resolved));
    QCOMPARE(back->servers, settings.servers);
    QCOMPARE(back->domains, settings.domains);
}

void TestTunnelDns::recordFromAnotherProgram_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QStringList>("servers");
    // Records with LF-only lines are accepted. Unknown, blank and badly valued lines are skipped
    // rather than invalidating the record. "::1", which pushedOptions refuses from a server, is
    // kept when read from a record.
    QTest::newRow("LF only, unknown lines, bad values")
        << QByteArray(
               "dev tap1\nwhat ever\nnameserver 1.2.3\nnameserver ::1\nnameserver "
               "<b>x</b>\n\n \nvia nothing\n")
        << true << QStringList{QStringLiteral("::1")};
    // A record with no dev line is invalid even if its servers are fine.
    QTest::newRow("no device") << QByteArray("nameserver 10.0.0.1\r\n") << false << QStringList{};
    QTest::newRow("a device that is no interface")
        << QByteArray("dev a/b\r\nnameserver 10.0.0.1\r\n") << false << QStringList{};
    // The explicit size keeps the embedded NUL bytes, which the plain const char* constructor
    // would stop at.
    QTest::newRow("binary") << QByteArray("\xff\xfe\0dev\0tap0\r\n", 14) << false << QStringList{};
    // A hundred server lines are written, but only the first 16 are expected back, in file order.
    QByteArray many = "dev tap0\r\n";
    for (int i = 0; i < 100; ++i) many += "nameserver 10.0.0." + QByteArray::number(i) + "\r\n";
    QStringList first16;
    for (int i = 0; i < 16; ++i) first16 << QStringLiteral("10.0.0.%1").arg(i);
    QTest::newRow("a hundred servers") << many << true << first16;
    // The 70000-byte line pushes the nameserver line past 65536 bytes. The dev line still makes
    // the record valid, but no server is read.
    QTest::newRow("beyond 64 KiB is not read")
        << QByteArray("dev tap0\r\n") + QByteArray(70000, 'x') + "\r\nnameserver 10.0.0.1\r\n"
        << true << QStringList{};
}

// Servers are only compared when the text was accepted; a rejected row checks validity alone.
void TestTunnelDns::recordFromAnotherProgram() {
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(QStringList, servers);
    const std::optional<Record> record = parseRecord(text);
    QCOMPARE(bool(record), valid);
    if (record) QCOMPARE(record->servers, servers);
}

void TestTunnelDns::recordFileThatIsNoFile() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("dns.txt"));
    // The record's path is dns.txt in the same directory as the given path.
    QCOMPARE(recordPathBeside(dir.filePath(QStringLiteral("management.sock"))), file);
    // An absent file gives no record.
    QVERIFY(!readRecord(file));
    // A FIFO in its place: nobody writes it, the reader must not wait.
    QCOMPARE(mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    // Opening a FIFO for reading blocks until a writer appears, so this call returning at all is
    // part of what is checked.
    QVERIFY(!readRecord(file));
    QFile::remove(file);
    // A directory in the record's place is also refused.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("dns.txt")));
    QVERIFY(!readRecord(file));
    // A link, or a second name, to a record elsewhere is not followed.
    QVERIFY(QDir(dir.path()).rmdir(QStringLiteral("dns.txt")));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.txt"));
    testing::writeBytes(elsewhere, "dev tun0\r\nvia systemd-resolved\r\nnameserver 10.8.0.1\r\n");
    // The target itself reads fine, so the refusals below come from the symbolic link and the hard
    // link, not from the file's content.
    QVERIFY(readRecord(elsewhere));
    QVERIFY(QFile::link(elsewhere, file));
    QVERIFY(!readRecord(file));
    QFile::remove(file);
    QCOMPARE(::link(QFile::encodeName(elsewhere).constData(), QFile::encodeName(file).constData()),
             0);
    QVERIFY(!readRecord(file));
}

namespace {

// A stand-in for resolvconf that notes its arguments and input, and exits
// with the given code, saying something on its error output.
QString fakeResolvconf(const QTemporaryDir& dir, int exitCode = 0) {
    // The script appends an "args:" line and then whatever it reads on its input to the calls
    // file. It also writes one error line to stderr and exits with exitCode, so each run leaves
    // its arguments and input in order.
    QString program = dir.filePath(QStringLiteral("resolvconf"));
    testing::writeBytes(program, "#!/bin/sh\necho \"args: $*\" >> " +
                                     QFile::encodeName(dir.filePath(QStringLiteral("calls"))) +
                                     "\ncat >> " +
                                     QFile::encodeName(dir.filePath(QStringLiteral("calls"))) +
                                     "\necho 'resolvconf: Error: something' >&2\nexit " +
                                     QByteArray::number(exitCode) + "\n");
    // Owner-only permissions that include execute, so the program can be started directly by path.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return program;
}

// The change carried out: the loop runs until it is done (false: it never was).
bool applied(const Settings& settings, const std::string& record, const service::dns::Tools& tools,
             const service::dns::Log& log, bool fullTunnel = false) {
    // The flag lives on the heap and is held by the callback. If the callback fires after qWaitFor
    // has given up and this frame is gone, it still writes to valid memory.
    const auto done = std::make_shared<bool>(false);
    service::dns::apply(settings, record, tools, log, fullTunnel, [done] { *done = true; });
    // qWaitFor keeps the event loop running for up to 15 s, so the service's processes, timers and
    // replies can finish. It returns false only if the callback never ran in that time.
    return QTest::qWaitFor([&] { return *done; }, 15000);
}

bool reverted(const std::string& record, const service::dns::Tools& tools,
              const service::dns::Log& log) {
    // Kept on the heap for the same reason as in applied.
    const auto done = std::make_shared<bool>(false);
    service::dns::revert(record, tools, log, [done] { *done = true; });
    return QTest::qWaitFor([&] { return *done; }, 15000);
}

// One server, one search domain and one route-only domain on tap9. Several tests reuse these
// settings and compare them against expected log and resolvconf text.
Settings labSettings() {
    Settings settings;
    settings.device = QStringLiteral("tap9");
    settings.servers = {QStringLiteral("10.214.0.53")};
    settings.domains = {search("lab.example"), route("corp.example")};
    return settings;
}

}  // namespace

void TestTunnelDns::appliedThroughResolvconfAndReverted() {
    QTemporaryDir dir;
    // Tools set up with resolved turned off and resolvconf pointing at the script, so every change
    // in this test goes through the script.
    const service::dns::Tools tools{.useResolved = false, .resolvconf = {fakeResolvconf(dir)}};
    const std::string record = dir.filePath(QStringLiteral("dns.txt")).toStdString();
    QStringList log;
    const service::dns::Log toLog = [&](const QString& line) { log << line; };
    QVERIFY(applied(labSettings(), record, tools, toLog));
    // The script was called with -a tap9.openvpn, and its input has only the server and the search
    // domain; the route-only corp.example is absent.
    QCOMPARE(testing::fileBytes(dir.filePath(QStringLiteral("calls"))),
             QByteArray("args: -a tap9.openvpn\nnameserver 10.214.0.53\nsearch lab.example\n"));
    // A single log line is expected, naming the device, the server, the search domain and
    // resolvconf as the method.
    QCOMPARE(log, QStringList{QStringLiteral(
                      "已为虚拟网卡 tap9 设置服务器推送的DNS：服务器 10.214.0.53；搜索域 "
                      "lab.example（resolvconf）。")});
    const std::optional<Record> kept = readRecord(QString::fromStdString(record));
    QVERIFY(kept);
    // The record keeps the method actually used, so a later revert knows which tool to run.
    QCOMPARE(kept->method, std::optional<Method>(Method::Resolvconf));
    QCOMPARE(kept->servers, labSettings().servers);

    log.clear();
    // The calls file is cleared so the next comparison sees only what the revert passed to the
    // script.
    QFile::remove(dir.filePath(QStringLiteral("calls")));
    QVERIFY(reverted(record, tools, toLog));
    // The revert runs the script with -d, the same interface name and -f, and passes no input.
    QCOMPARE(testing::fileBytes(dir.filePath(QStringLiteral("calls"))),
             QByteArray("args: -d tap9.openvpn -f\n"));
    QCOMPARE(log, QStringList{QStringLiteral("已撤销虚拟网卡 tap9 的DNS设置（resolvconf）。")});
    // A successful revert also deletes the record.
    QVERIFY(!QFile::exists(QString::fromStdString(record)));
    // Nothing on file: nothing to take back, and nothing said.
    log.clear();
    QFile::remove(dir.filePath(QStringLiteral("calls")));
    // A second revert finds no record: the script is not run and nothing is logged.
    QVERIFY(reverted(record, tools, toLog));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("calls"))));
    QVERIFY(log.isEmpty());
}

void TestTunnelDns::failuresAreLoggedAndNothingIsRecorded_data() {
    // "failing" is the script exiting with code 3, "hanging" is a script that sleeps, and "none"
    // is a path where no program exists.
    QTest::addColumn<QString>("tool");  // "failing", "hanging", "none"
    QTest::addColumn<bool>("withDevice");
    QTest::addColumn<QString>("logged");
    QTest::newRow("resolvconf fails")
        << "failing" << true
        << "未能应用服务器推送的DNS设置（服务器 10.214.0.53；搜索域 lab.example；路由域 "
           "corp.example）：resolvconf 失败（退出码 3：resolvconf: Error: something），"
           "域名解析仍使用本机原有的设置。";
    // Killed once its time is up; the service never waits on it.
    QTest::newRow("resolvconf never ends")
        << "hanging" << true
        << "未能应用服务器推送的DNS设置（服务器 10.214.0.53；搜索域 lab.example；路由域 "
           "corp.example）：resolvconf 失败（1 秒内没有结束），域名解析仍使用本机原有的设置。";
    QTest::newRow("neither resolved nor resolvconf")
        << "none" << true
        << "未能应用服务器推送的DNS设置（服务器 10.214.0.53；搜索域 lab.example；路由域 "
           "corp.example）：本机既没有运行 systemd-resolved，也没有安装 resolvconf，"
           "域名解析仍使用本机原有的设置。";
    QTest::newRow("no device named")
        << "none" << false
        << "未能应用服务器推送的DNS设置（服务器 10.214.0.53；搜索域 lab.example；路由域 "
           "corp.example）：openvpn 没有给出虚拟网卡的名称，域名解析仍使用本机原有的设置。";
}

// Each row expects exactly two log lines: first the refused option, then the failure. No record
// may be created.
void TestTunnelDns::failuresAreLoggedAndNothingIsRecorded() {
    QFETCH(QString, tool);
    QFETCH(bool, withDevice);
    QFETCH(QString, logged);
    QTemporaryDir dir;
    service::dns::Tools tools{.useResolved = false, .resolvconf = {}};
    if (tool == u"failing") {
        tools.resolvconf = {fakeResolvconf(dir, 3)};
    } else if (tool == u"hanging") {
        // The hanging script execs sleep 30, but programBoundMs of 1000 makes the service end it
        // after one second. That is far inside applied's 15 s wait, and the one-second bound
        // appears in the expected message.
        tools.resolvconf = {dir.filePath(QStringLiteral("resolvconf"))};
        testing::writeBytes(tools.resolvconf.constFirst(), "#!/bin/sh\nexec sleep 30\n");
        QFile::setPermissions(tools.resolvconf.constFirst(), QFile::ReadOwner | QFile::ExeOwner);
        tools.programBoundMs = 1000;
    } else {
        // Nothing is ever written at this path, so no resolvconf can be found, and resolved is
        // turned off in tools.
        tools.resolvconf = {dir.filePath(QStringLiteral("absent"))};
    }
    Settings settings = labSettings();
    // With the device cleared, the row expects a message about the missing device name instead of
    // a tool failure.
    if (!withDevice) settings.device.clear();
    // Setting a refused option here makes the ignored-option line come before the failure line in
    // the log.
    settings.refused = {QStringLiteral("dhcp-option DNS 10.1")};
    const std::string record = dir.filePath(QStringLiteral("dns.txt")).toStdString();
    QStringList log;
    QVERIFY(applied(settings, record, tools, [&](const QString& line) { log << line; }));
    QCOMPARE(log,
             (QStringList{QStringLiteral("服务器推送的DNS设置“dhcp-option DNS 10.1”无效，已忽略。"),
                          logged}));
    QVERIFY(!QFile::exists(QString::fromStdString(record)));
}

// A record that names a link of the machine's own (no tun or tap device),
// whoever wrote it, takes nothing back from it.
void TestTunnelDns::aRecordOfTheMachinesOwnLinkIsNotReverted() {
    // The record is written with recordText for "lo" using the resolvconf method, so only the
    // device keeps it from being taken back.
    QTemporaryDir dir;
    const service::dns::Tools tools{.useResolved = false, .resolvconf = {fakeResolvconf(dir)}};
    const std::string record = dir.filePath(QStringLiteral("dns.txt")).toStdString();
    Settings settings = labSettings();
    settings.device = QStringLiteral("lo");
    testing::writeBytes(QString::fromStdString(record), recordText(settings, Method::Resolvconf));
    QStringList log;
    QVERIFY(reverted(record, tools, [&](const QString& line) { log << line; }));
    // The script never ran, nothing was logged, and the record was still deleted.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("calls"))));
    QVERIFY(log.isEmpty());
    QVERIFY(!QFile::exists(QString::fromStdString(record)));
}

void TestTunnelDns::aFullTunnelThroughResolvconfSaysOthersMayBeAsked() {
    QTemporaryDir dir;
    const service::dns::Tools tools{.useResolved = false, .resolvconf = {fakeResolvconf(dir)}};
    const std::string record = dir.filePath(QStringLiteral("dns.txt")).toStdString();
    QStringList log;
    // The last argument turns the full-tunnel case on for the resolvconf path.
    QVERIFY(applied(
        labSettings(), record, tools, [&](const QString& line) { log << line; }, true));
    // The warning is not a separate line; it must be appended to the same single log line after
    // the method name.
    QCOMPARE(log.size(), 1);
    QVERIFY2(log.first().endsWith(QStringLiteral("（resolvconf）。resolvconf 不能让所有域名只经由"
                                                 "VPN解析：本机原有的DNS服务器仍可能被查询。")),
             qPrintable(log.first()));
}

// Through resolved, an apply and the revert asked right after it: neither
// waits for an answer, the record is on file before the first call, and
// the revert takes back only once the apply's answers have arrived.
void TestTunnelDns::throughResolvedInTurnWithoutWaiting_data() {
    QTest::addColumn<bool>("fullTunnel");
    QTest::addColumn<QString>("refused");  // the method resolved refuses
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("logged");
    // %1 is replaced with the link's interface index at run time, and %2 with the device name in
    // the log lines.
    const QString dns = QStringLiteral("SetLinkDNS %1 10.214.0.53");
    const QString taken = QStringLiteral("已撤销虚拟网卡 %2 的DNS设置（systemd-resolved）。");
    // The expected calls are SetLinkDNS, SetLinkDomains, and SetLinkDefaultRoute false from apply,
    // then RevertLink from revert.
    QTest::newRow("split tunnel")
        << false << QString()
        << QStringList{dns, QStringLiteral("SetLinkDomains %1 lab.example ~corp.example"),
                       QStringLiteral("SetLinkDefaultRoute %1 false"),
                       QStringLiteral("RevertLink %1")}
        << QStringList{
               QStringLiteral("已为虚拟网卡 %2 设置服务器推送的DNS：服务器 10.214.0.53；"
                              "搜索域 lab.example；路由域 corp.example（systemd-resolved）。"
                              "只有上述域名经由VPN隧道解析。"),
               taken};
    // Full tunnel adds the route-only "." domain and sets the default route to true. The log also
    // says that all look-ups go through the tunnel.
    QTest::newRow("full tunnel")
        << true << QString()
        << QStringList{dns, QStringLiteral("SetLinkDomains %1 lab.example ~corp.example ~."),
                       QStringLiteral("SetLinkDefaultRoute %1 true"),
                       QStringLiteral("RevertLink %1")}
        << QStringList{
               QStringLiteral("已为虚拟网卡 %2 设置服务器推送的DNS：服务器 10.214.0.53；"
                              "搜索域 lab.example；路由域 corp.example（systemd-resolved）。"
                              "本机所有域名解析都经由VPN隧道。"),
               taken};
    // What went through is taken back at once, and nothing is left on file
    // for the revert.
    QTest::newRow("domains refused")
        << false << QStringLiteral("SetLinkDomains")
        << QStringList{dns, QStringLiteral("SetLinkDomains %1 lab.example ~corp.example"),
                       QStringLiteral("RevertLink %1")}
        << QStringList{QStringLiteral("未能应用服务器推送的DNS设置（服务器 10.214.0.53；搜索域 "
                                      "lab.example；路由域 corp.example）：systemd-resolved "
                                      "拒绝了设置（refused），域名解析仍使用本机原有的设置。")};
}

void TestTunnelDns::throughResolvedInTurnWithoutWaiting() {
    if (!resolved_) QSKIP("dbus-daemon is not installed");
    // Only a tun or tap device's settings are taken back: a real one.
    if (geteuid() != 0) QSKIP("making a tap device needs root");
    QFETCH(bool, fullTunnel);
    QFETCH(QString, refused);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, logged);
    // A real tap device is needed, because only a tun or tap link's settings are taken back and
    // the calls carry the link's index.
    const testing::TapDevice tap(QStringLiteral("ovdn"));
    QVERIFY(tap.made());
    const QString& device = tap.name();
    // The index put into each expected call, since the service addresses links by index.
    const QString index = QString::number(if_nametoindex(device.toLatin1().constData()));
    // Called before each row so the calls of earlier rows are cleared and the refused method is
    // set.
    resolved_->reset(refused);
    QTemporaryDir dir;
    const std::string record = dir.filePath(QStringLiteral("dns.txt")).toStdString();
    Settings settings = labSettings();
    settings.device = device;
    QStringList log;
    const service::dns::Log toLog = [&](const QString& line) { log << line; };
    bool applied = false;
    bool reverted = false;
    QElapsedTimer took;
    took.start();
    // Apply and revert are started one after the other without running the event loop between
    // them. Tools is default-constructed.
    service::dns::apply(settings, record, {}, toLog, fullTunnel, [&] { applied = true; });
    service::dns::revert(record, {}, toLog, [&] { reverted = true; });
    // Both calls returned before any reply could arrive, which shows neither waited for an answer.
    QVERIFY2(took.elapsed() < FakeResolved::kAnswerMs, qPrintable(QString::number(took.elapsed())));
    // The apply's completion callback cannot have run yet, because the event loop has not turned.
    QVERIFY(!applied);
    QTRY_VERIFY(!resolved_->calls().isEmpty());
    // Once the first call has reached resolved, the record is already on file.
    QVERIFY(QFile::exists(QString::fromStdString(record)));
    QTRY_VERIFY_WITH_TIMEOUT(reverted, 10000);
    // Because the revert finished after the apply, the revert waited for the apply's answers
    // before acting.
    QVERIFY(applied);
    QStringList expected;
    for (const QString& call : calls) expected << call.arg(index);
    // In the "domains refused" row, the RevertLink comes from the apply undoing its own changes.
    // The revert then finds no record and makes no call, so one RevertLink and one log line are
    // expected.
    QCOMPARE(resolved_->calls(), expected);
    QStringList said;
    // The line is copied because replace changes its string in place and the loop variable is
    // const.
    for (const QString& line : logged) said << QString(line).replace(QStringLiteral("%2"), device);
    QCOMPARE(log, said);
    // In every row, the record is gone once the revert has finished.
    QVERIFY(!QFile::exists(QString::fromStdString(record)));
}

// The hook's line is taken only whole, and only with the run's word.
void TestTunnelDns::hookLines_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("taken");
    // The run's word is 32 hex characters; rows that build lines with a different word must be
    // rejected.
    const QByteArray word = "00112233445566778899aabbccddeeff";
    const Env vars{{"dev", QStringLiteral("tun0")},
                   {"foreign_option_1", QStringLiteral("dhcp-option DNS 10.8.0.1")}};
    // Built with hook::line, so it carries the type and the variables in the hook's own format.
    const QByteArray good = service::hook::line(word, "route-up", vars);
    QTest::newRow("the hook's own") << good << true;
    QTest::newRow("no variables") << service::hook::line(word, "down", {}) << true;
    QTest::newRow("another word") << service::hook::line("ffeeddccbbaa99887766554433221100",
                                                         "route-up", vars)
                                  << false;
    // Two spaces leave an empty word field between the marker and the type.
    QTest::newRow("no word") << QByteArray("OPENVPNSERV-HOOK  route-up") << false;
    // A valid line embedded inside other text is rejected; the hook's text must be the whole line.
    QTest::newRow("in a server's text")
        << QByteArray("PUSH: Received control message: '") + good + "'" << false;
    // Variables are written as name=value with the value encoded; "%%%" cannot be decoded.
    QTest::newRow("not base64") << QByteArray("OPENVPNSERV-HOOK " + word + " route-up dev=%%%")
                                << false;
    // A variable with an empty name is rejected.
    QTest::newRow("a name with a blank or '='")
        << QByteArray("OPENVPNSERV-HOOK " + word + " route-up =dGFw") << false;
    QTest::newRow("a type that is no name")
        << QByteArray("OPENVPNSERV-HOOK " + word + " ROUTE/UP") << false;
}

void TestTunnelDns::hookLines() {
    QFETCH(QByteArray, line);
    QFETCH(bool, taken);
    // Parsed against the same word that built the accepted lines.
    const auto news = service::hook::parse(line, "00112233445566778899aabbccddeeff");
    QCOMPARE(news.has_value(), taken);
    // Variables are only checked for accepted lines that carry them; the "no variables" row stops
    // here.
    if (!taken || !line.contains("dev=")) return;
    QCOMPARE(news->type, QByteArray("route-up"));
    QCOMPARE(news->variables.value("dev"), QStringLiteral("tun0"));
    QCOMPARE(news->variables.value("foreign_option_1"), QStringLiteral("dhcp-option DNS 10.8.0.1"));
    // Nothing but the run's word opens it: no word at all is never one.
    QVERIFY(!service::hook::parse(line, ""));
}

// A QCoreApplication event loop is enough for the D-Bus replies, timers and processes these tests
// wait on.
QTEST_GUILESS_MAIN(TestTunnelDns)
#include "tst_tunnel_dns.moc"
