#include <QTest>

#include "profile/service_contract.h"
#include "service/engine_output.h"
#include "shell/log_problems.h"

class TestContract final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void problemsTheServiceLogsAreMarked();
};

// The service writes its problems with the contract's words, and the
// console marks every line that holds them as a problem row; what openvpn
// itself prints about a refusal is told in such a line.
void TestContract::problemsTheServiceLogsAreMarked() {
    for (const auto& [text, meaning] : contract::kProblemTexts)
        QVERIFY2(shell::isProblemMessage(contract::words(text)), meaning.data());
    using service::engine_output::Kind;
    for (const Kind kind : {Kind::LoginRefused, Kind::CipherRefused, Kind::NoDeviceRight}) {
        const QString line = service::engine_output::explanation({kind, {}});
        QVERIFY2(shell::isProblemMessage(line), qPrintable(line));
    }
    QVERIFY(!shell::isProblemMessage(service::engine_output::explanation({Kind::Connected, {}})));
}

QTEST_GUILESS_MAIN(TestContract)
#include "tst_contract.moc"
