#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include "profile/service_contract.h"
#include "shell/log_problems.h"

namespace {

// Every text the service's sources put into QStringLiteral(...), adjacent
// literals joined, "%1" and the like left as they are.
QStringList serviceTexts() {
    const QString root = qEnvironmentVariable("CONSOLE_SOURCE_DIR") + QStringLiteral("/service");
    const QRegularExpression literal(
        QStringLiteral(R"re(QStringLiteral\(\s*((?:"(?:[^"\\]|\\.)*"\s*)+)\))re"));
    const QRegularExpression piece(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
    QStringList texts;
    for (const QString& name : QDir(root).entryList({QStringLiteral("*.cpp")})) {
        QFile file(root + u'/' + name);
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QString source = QString::fromUtf8(file.readAll());
        for (auto m = literal.globalMatch(source); m.hasNext();) {
            QString text;
            for (auto p = piece.globalMatch(m.next().captured(1)); p.hasNext();)
                text += p.next().captured(1);
            texts << text;
        }
    }
    return texts;
}

}  // namespace

class TestContract final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyProblemLineOfTheServiceIsMarked();
};

// A line where the service says the VPN did not start, could not do
// something or was refused is shown to the operator as a problem row. Whole
// lines end with "。"; the rest are parts of lines.
void TestContract::everyProblemLineOfTheServiceIsMarked() {
    const QStringList texts = serviceTexts();
    QVERIFY(texts.size() > 20);
    const QStringList problemWords{QStringLiteral("VPN未启动"), QStringLiteral("拒绝"),
                                   QStringLiteral("无法"),      QStringLiteral("找不到"),
                                   QStringLiteral("没有创建"),  QStringLiteral("超时"),
                                   QStringLiteral("未能")};
    int problems = 0;
    QStringList unmarked;
    for (const QString& text : texts) {
        if (!text.endsWith(u'。') ||
            std::none_of(problemWords.begin(), problemWords.end(),
                         [&](const QString& w) { return text.contains(w); }))
            continue;
        ++problems;
        if (!shell::isProblemMessage(text)) unmarked << text;
    }
    QVERIFY2(unmarked.isEmpty(), qPrintable(unmarked.join(u'\n')));
    QVERIFY(problems > 5);
    // And the contract's own texts are what the console marks.
    for (const auto& [text, meaning] : contract::kProblemTexts)
        QVERIFY(shell::isProblemMessage(
            QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))));
}

QTEST_MAIN(TestContract)
#include "tst_contract.moc"
