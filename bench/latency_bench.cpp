// What probing costs the downloads: the same test on loopback at full speed,
// with latency measured and without, runs interleaved, the median of each
// and the ratio printed (the target: at least 0.97).
//
//   latency_bench [--runs N] [--seconds S] [--connections C] [--server vsftpd|pyftpdlib]
//
// Each run starts a TSpeedTest against the same local server and file,
// waits for the first byte and a further second, then counts the bytes of
// the next S seconds. The load average before and after shows whether the
// machine was idle enough for the figures to mean anything.
#include "loadaverage.h"
#include "realftpserver.h"
#include "speedtest/speedtest.h"
#include "speedtest/testaddress.h"
#include "speedtest/testsummary.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr double MiB = 1024.0 * 1024.0;

qint64 totalBytes(const TSpeedTest &test)
{
    qint64 total = 0;
    for (const TTestSession *client : test.Sessions())
        total += client ? client->ByteCount() : 0;
    return total;
}

// Waits on the event loop until Done is true or Ms have passed.
template <typename F>
bool waitFor(F done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() >= ms)
            loop.quit();
    });
    poll.start(5);
    loop.exec();
    return done();
}

struct Run
{
    double mibPerSecond = 0;
    int loadedProbes = 0;
    bool ok = false;
};

Run runOnce(const RealFtpServer &server, int connections, int seconds, bool measure)
{
    TSpeedTest test;
    TTestSettings settings;
    settings.Address = TTestAddress::Read(server.url(), AnonymousPassword());
    settings.Connections = connections;
    settings.Rule.LimitBytes.reset();
    settings.MeasureLatency = measure;
    // The meter's tick runs as the views run it: the per-second latency and
    // the kernel's estimate are read there.
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &test, [&] { test.Tick(); });
    tick.start(1000);
    test.Start(settings);
    Run run;
    if (!waitFor([&] { return totalBytes(test) > 0; }, 10000))
        return run;
    waitFor([] { return false; }, 1000);
    const qint64 before = totalBytes(test);
    QElapsedTimer clock;
    clock.start();
    waitFor([] { return false; }, seconds * 1000);
    const qint64 after = totalBytes(test);
    run.mibPerSecond = (after - before) / MiB / (clock.nsecsElapsed() / 1e9);
    run.ok = test.AnyChainRunning(); // the downloads still run: the file outlasted the run
    test.Stop(TStopReason::Stopped);
    if (measure) {
        const TTestSummary summary = TTestSummary::Of(test);
        run.loadedProbes = summary.Latency ? summary.Latency->LoadedCount : 0;
    }
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each run shows when it ends, also into a file
    int runs = 5, seconds = 4, connections = 4;
    RealFtpServer::Kind kind = RealFtpServer::Kind::Vsftpd;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--connections"))
            connections = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--server"))
            kind = args[i + 1] == QLatin1String("pyftpdlib") ? RealFtpServer::Kind::Pyftpdlib : RealFtpServer::Kind::Vsftpd;
    }
    std::printf("load average before: %s\n", loadAverage().constData());
    RealFtpServer server(kind);
    server.setFileSize(qint64(1) << 40); // sparse: no run reaches its end
    if (!server.start()) {
        std::fprintf(stderr, "%s did not start: %s\n", qPrintable(server.kindName()), qPrintable(server.errorString()));
        return 1;
    }
    std::printf("%s on 127.0.0.1, %d connections, %d s per run, %d runs each, interleaved\n",
                qPrintable(server.kindName()), connections, seconds, runs);
    std::vector<double> on, off;
    bool ok = true;
    for (int i = 0; i < 2 * runs; ++i) {
        // Off first in one pair, on first in the next: neither side always
        // follows the other.
        const bool measure = (i % 4 == 1 || i % 4 == 2);
        const Run run = runOnce(server, connections, seconds, measure);
        ok = ok && run.ok;
        (measure ? on : off).push_back(run.mibPerSecond);
        std::printf("  run %2d probing %-3s %9.1f MiB/s%s", i + 1, measure ? "on" : "off", run.mibPerSecond,
                    run.ok ? "" : "  FAILED");
        if (measure)
            std::printf("  (%d loaded probes)", run.loadedProbes);
        std::printf("\n");
    }
    const double medianOn = median(on), medianOff = median(off);
    std::printf("median probing off %9.1f MiB/s\nmedian probing on  %9.1f MiB/s\nratio on/off %.3f\n", medianOff,
                medianOn, medianOff > 0 ? medianOn / medianOff : 0.0);
    std::printf("load average after: %s\n", loadAverage().constData());
    return ok ? 0 : 1;
}
