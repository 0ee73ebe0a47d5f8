// One refresh of the log grid, against two baselines measured in the same run:
//   (a) the pass into the grid's model, with a view attached;
//   (b) the floor: reading the same lines and decoding them from GBK, nothing else;
//   (c) a straightforward port: each stamp split into a list of fields, every
//       cell written into a QTableWidget.
// Then a log that grows by 10 lines per tick from 12000 lines, the view at its
// top rows, against (b); a pass over a 200 MB log against the pass over the
// 12000-line one; and the longest stall of the event loop while a 200 MB log
// is saved.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "platform/textfile.h"
#include "shell/date_text.h"
#include "shell/log_delegate.h"
#include "shell/log_model.h"
#include "shell/log_save.h"

namespace {

QByteArray logLines(qint64 count) {
    static const char* messages[] = {
        "OpenVPN 2.6.14 x86_64-pc-linux-gnu [SSL (OpenSSL)] [LZO] [LZ4] [EPOLL] [PKCS11] "
        "[MH/PKTINFO] [AEAD] [DCO]",
        "TCP/UDP: Preserving recently used remote address: [AF_INET]10.213.0.1:1194",
        "UDPv4 link remote: [AF_INET]10.213.0.1:1194",
        "[server] Peer Connection Initiated with [AF_INET]10.213.0.1:1194",
        "TUN/TAP device tap0 opened",
        "Initialization Sequence Completed",
        "Data Channel: cipher 'AES-256-GCM', peer-id: 0, compression: 'lzo'",
    };
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    QByteArray out =
        "openvpnserv: service started\r\nopenvpnserv: config config.ovpn\r\n"
        "openvpnserv: log of openvpn follows\r\n";
    out.reserve(out.size() + count * 100);
    char stamp[32];
    for (qint64 i = 0; i < count; ++i) {
        std::snprintf(stamp, sizeof stamp, "Thu %s %02d %02d:%02d:%02d 2026 ", months[i % 12],
                      int(i % 28 + 1), int(i / 3600 % 24), int(i / 60 % 60), int(i % 60));
        out += stamp;
        out += messages[i % 7];
        out += "\r\n";
    }
    return out;
}

double medianMs(int reps, const std::function<void()>& run) {
    std::vector<double> times;
    for (int i = 0; i < reps; ++i) {
        QElapsedTimer clock;
        clock.start();
        run();
        times.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void floorPass(const QString& path) {
    platform::LineReader reader(path);
    for (int i = 0; i < 3; ++i) reader.skip();
    QString line;
    qsizetype total = 0;
    for (int n = 1; n <= 9999 && reader.next(&line); ++n) total += line.size();
    if (total < 0) std::puts("");
}

void portedPass(QTableWidget& table, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    QStringDecoder decoder("GBK");
    for (int i = 0; i < 3; ++i) file.readLine();
    auto set = [&](int r, int c, const QString& text) {
        if (QTableWidgetItem* item = table.item(r, c))
            item->setText(text);
        else
            table.setItem(r, c, new QTableWidgetItem(text));
    };
    for (int n = 1; n <= 9999; ++n) {
        QByteArray bytes = file.readLine();
        if (bytes.isEmpty()) break;
        while (bytes.endsWith('\n') || bytes.endsWith('\r')) bytes.chop(1);
        const QString line = decoder.decode(bytes);
        set(n - 1, 0, QStringLiteral("提示"));
        const QStringList fields = line.left(24).split(u' ');
        if (fields.size() < 5) break;
        const QString month = shell::monthNumber(fields[1], editions::MonthNames::Short).toString();
        set(n - 1, 1,
            fields[4] + QStringLiteral("年") + month + QStringLiteral("月") + fields[2] +
                QStringLiteral("日"));
        set(n - 1, 2, line.mid(10, 9));
        set(n - 1, 3, line.mid(24));
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString small = dir.filePath(QStringLiteral("small.log"));
    {
        QFile f(small);
        f.open(QIODevice::WriteOnly);
        f.write(logLines(12000));
    }
    const int reps = 9;

    shell::LogModel model;
    QTableView view;
    view.setModel(&model);
    view.setWordWrap(false);      // as the console's grid
    shell::LogDelegate delegate;  // and its delegate
    view.setItemDelegate(&delegate);
    view.resize(1200, 800);
    view.show();
    QTableWidget table(9999, 5);
    table.setWordWrap(false);
    table.resize(1200, 800);
    table.show();
    app.processEvents();

    // Every pass of (a) meets a log whose visible rows all changed since the
    // last tick (two logs in turn), so each pass also repaints the view.
    const QString other = dir.filePath(QStringLiteral("other.log"));
    {
        QFile f(other);
        f.open(QIODevice::WriteOnly);
        f.write(logLines(12001).replace("Thu ", "Fri "));
    }
    bool flip = false;
    const double a = medianMs(reps, [&] {
        model.refreshFrom((flip = !flip) ? other : small, editions::MonthNames::Short);
        app.processEvents();
    });
    // The usual tick: the log has not changed since the last one.
    model.refreshFrom(small, editions::MonthNames::Short);
    app.processEvents();
    const double steady = medianMs(reps, [&] {
        model.refreshFrom(small, editions::MonthNames::Short);
        app.processEvents();
    });
    const double aNoPaint = medianMs(reps, [&] {
        model.refreshFrom((flip = !flip) ? other : small, editions::MonthNames::Short);
    });
    const double b = medianMs(reps, [&] { floorPass(small); });
    const double c = medianMs(reps, [&] {
        portedPass(table, small);
        app.processEvents();
    });
    // A growing log: each tick appends 10 lines to what the last pass read.
    const QString growing = dir.filePath(QStringLiteral("growing.log"));
    {
        QFile f(growing);
        f.open(QIODevice::WriteOnly);
        f.write(logLines(12000));
    }
    const QByteArray tenLines = logLines(10).mid(logLines(0).size());
    view.scrollToTop();
    model.refreshFrom(growing, editions::MonthNames::Short);
    app.processEvents();
    std::vector<double> growTimes;
    for (int i = 0; i < reps; ++i) {
        {
            QFile f(growing);
            f.open(QIODevice::Append);
            f.write(tenLines);
        }
        QElapsedTimer clock;
        clock.start();
        model.refreshFrom(growing, editions::MonthNames::Short);
        app.processEvents();
        growTimes.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(growTimes.begin(), growTimes.end());
    const double grow = growTimes[growTimes.size() / 2];
    const double bGrow = medianMs(reps, [&] { floorPass(growing); });

    std::printf("12000-line log, medians of %d passes\n", reps);
    std::printf("  (a) pass into the model, view attached : %8.2f ms\n", a);
    std::printf("      of which the pass alone, no repaint: %8.2f ms\n", aNoPaint);
    std::printf("  (a') pass over an unchanged log        : %8.2f ms\n", steady);
    std::printf("  (b) floor: read + GBK decode           : %8.2f ms\n", b);
    std::printf("  (c) straightforward port (QTableWidget): %8.2f ms\n", c);
    std::printf(
        "  a/b = %.2f (target <= 2)  a'/b = %.2f (target <= 1.3)  c/a = %.2f (target >= 2)\n",
        a / b, steady / b, c / a);
    std::printf("Growing log, 10 lines per tick from 12000, view at the top: %.2f ms\n", grow);
    std::printf("  against its floor (b) %.2f ms: %.2f (target <= 1.3, moonshot 1.1)\n", bGrow,
                grow / bGrow);

    const QString big = dir.filePath(QStringLiteral("big.log"));
    {
        QFile f(big);
        f.open(QIODevice::WriteOnly);
        const QByteArray chunk = logLines(100000);
        while (f.size() < 200LL * 1024 * 1024) f.write(chunk);
    }
    const double bigPass = medianMs(reps, [&] {
        model.refreshFrom((flip = !flip) ? other : big, editions::MonthNames::Short);
        app.processEvents();
    });
    std::printf("200 MB log: %.2f ms, %.2f x the 12000-line pass (target <= 1.2)\n", bigPass,
                bigPass / a);
    // Saving the 200 MB log while the event loop runs: the longest gap
    // between two turns of a 1 ms timer is the longest stall the window sees.
    {
        shell::LogSaver saver;
        QTimer ticker;
        QElapsedTimer sinceTick;
        double longest = 0;
        QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
            longest = std::max(longest, sinceTick.nsecsElapsed() / 1e6);
            sinceTick.restart();
        });
        bool done = false;
        QObject::connect(&saver, &shell::LogSaver::finished, &saver, [&] { done = true; });
        QElapsedTimer total;
        total.start();
        ticker.start(1);
        sinceTick.start();
        if (!saver.start(big, dir.filePath(QStringLiteral("saved.log")))) return 1;
        while (!done) app.processEvents(QEventLoop::WaitForMoreEvents);
        const double took = total.nsecsElapsed() / 1e6;
        longest = std::max(longest, sinceTick.nsecsElapsed() / 1e6);
        std::printf(
            "Saving the 200 MB log: %.0f ms in all, longest event-loop stall %.2f ms "
            "(%s)\n",
            took, longest,
            saver.result() && saver.result()->outcome == shell::LogCopyResult::Outcome::Copied
                ? "copied"
                : "FAILED");
    }
    return 0;
}
