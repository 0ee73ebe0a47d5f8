// Which install directories the package's systemd unit takes over: only
// /opt/<deliverable> with that deliverable's unit installed, so a build tree
// or another deliverable never starts the package's engine.
#include <QTemporaryDir>
#include <QTest>

#include "service/systemd_bus.h"

class TestSystemdBus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void packageUnit_data();
    void packageUnit();
};

void TestSystemdBus::packageUnit_data() {
    QTest::addColumn<QString>("installDir");
    QTest::addColumn<QString>("deliverable");
    QTest::newRow("package") << QStringLiteral("/opt/halvex") << QStringLiteral("halvex");
    QTest::newRow("other deliverable") << QStringLiteral("/opt/dorrin") << QStringLiteral("dorrin");
    QTest::newRow("no unit for it") << QStringLiteral("/opt/quorvel") << QString();
    QTest::newRow("build tree") << QStringLiteral("/work/build/editions/A/halvex") << QString();
    QTest::newRow("below opt") << QStringLiteral("/opt/x/halvex") << QString();
    QTest::newRow("opt itself") << QStringLiteral("/opt/") << QString();
    QTest::newRow("dot dot") << QStringLiteral("/opt/..") << QString();
    QTest::newRow("root") << QStringLiteral("/") << QString();
}

void TestSystemdBus::packageUnit() {
    QFETCH(QString, installDir);
    QFETCH(QString, deliverable);
    QTemporaryDir units;
    for (const char* name : {"halvex-engine.service", "dorrin-engine.service", "-engine.service",
                             "..-engine.service"}) {
        QFile file(units.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const systemd_bus::PackageUnit unit =
        systemd_bus::packageUnit(installDir.toStdString(), units.path().toStdString());
    QCOMPARE(unit.deliverable, deliverable);
    if (deliverable.isEmpty()) return;
    QCOMPARE(unit.engineUnit, deliverable + QStringLiteral("-engine.service"));
    QCOMPARE(unit.bootFlag, QStringLiteral("/var/lib/%1/start-on-boot").arg(deliverable));
}

QTEST_GUILESS_MAIN(TestSystemdBus)
#include "tst_systemd_bus.moc"
