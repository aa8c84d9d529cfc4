#pragma once

// What the download benchmarks share: a sample of one side's run (wall time,
// CPU, bytes), the program's own speed test and N curl processes on the same
// server, the better of two samples, and one line of figures. A server is
// anything with url() and fileSize() (RealFtpServer, PureFtpdServer,
// RealHttpServer). The upload benchmark takes the samples, the processes,
// the figures and the options from here too.
#include "speedtest/speedtest.h"
#include "speedtest/testaddress.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace DownloadRuns {

constexpr double MiB = 1024.0 * 1024.0;
constexpr double GiB = 1024.0 * MiB;

struct Sample
{
    double seconds = 0;   // wall time, first start to last end
    double cpu = 0;       // user + system seconds
    double user = 0;      // of which in user space
    qint64 bytes = 0;     // received, all downloads together
    bool ok = false;

    double mibPerSecond() const { return seconds > 0 ? bytes / MiB / seconds : 0; }
    double cpuPerGiB() const { return bytes > 0 ? cpu / (bytes / GiB) : 0; }
};

struct Cpu
{
    double total = 0;
    double user = 0;
};

inline Cpu cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), seconds(usage.ru_utime)};
}

inline void takeCpu(Sample &sample, const Cpu &before, const Cpu &after)
{
    sample.cpu = after.total - before.total;
    sample.user = after.user - before.user;
}

// address: the test's address, empty for the server's own url().
Sample runComponents(const auto &server, int count, const TTlsOptions &tls = {}, const QString &address = {})
{
    TSpeedTest test;
    QEventLoop loop;
    Sample sample;
    QObject::connect(&test, &TSpeedTest::AllChainsEnded, &loop, &QEventLoop::quit);
    QObject::connect(&test, &TSpeedTest::LogLine, &loop, [](const QString &line) {
        if (line.contains(QLatin1String("ERRO")))
            std::fprintf(stderr, "  %s\n", qPrintable(line));
    });
    TTestSettings settings;
    settings.Address = TTestAddress::Read(address.isEmpty() ? server.url() : address, AnonymousPassword());
    settings.Connections = count;
    settings.Tls = tls;
    settings.Rule.LimitBytes.reset(); // no meter tick runs here anyway; the downloads end by themselves

    const Cpu cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    test.Start(settings);
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    sample.seconds = wall.elapsed() / 1000.0;
    takeCpu(sample, cpuBefore, cpuSeconds(RUSAGE_SELF));
    int done = 0;
    for (int i = 0; i < count; ++i) {
        const qint64 bytes = test.Sessions()[i]->ByteCount();
        sample.bytes += bytes;
        done += test.Records()[i].State == TConnectionState::Done ? 1 : 0;
        if (bytes != server.fileSize())
            std::fprintf(stderr, "  download %d received %lld of %lld bytes\n", i + 1, qlonglong(bytes),
                         qlonglong(server.fileSize()));
    }
    sample.ok = done == count && sample.bytes == qint64(count) * server.fileSize();
    if (test.AnyChainRunning())
        std::fprintf(stderr, "  some downloads did not finish within the time limit\n");
    test.Stop(TStopReason::Stopped);
    return sample;
}

// The programs of `runs` (a program and its arguments each), all started at
// once: the wall time from the first start to the last end, and their CPU
// (the reaped children's); ok when every one exited with 0. The bytes are the
// caller's to fill in.
inline Sample runProcesses(const QList<QStringList> &runs)
{
    std::vector<std::unique_ptr<QProcess>> processes;
    int finished = 0;
    int failures = 0;
    QEventLoop loop;
    Sample sample;

    const Cpu cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer wall;
    wall.start();
    for (const QStringList &run : runs) {
        auto process = std::make_unique<QProcess>();
        QObject::connect(process.get(), &QProcess::finished, &loop, [&](int exitCode, QProcess::ExitStatus status) {
            failures += exitCode != 0 || status != QProcess::NormalExit ? 1 : 0;
            if (++finished == runs.size())
                loop.quit();
        });
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel); // the program's reason for a failure
        process->start(run.first(), run.mid(1));
        processes.push_back(std::move(process));
    }
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    sample.seconds = wall.elapsed() / 1000.0;
    for (auto &process : processes)
        process->waitForFinished(1000); // reaped: their CPU time now counts as the children's
    takeCpu(sample, cpuBefore, cpuSeconds(RUSAGE_CHILDREN));
    sample.ok = finished == runs.size() && failures == 0;
    return sample;
}

Sample runCurl(const auto &server, int count, const QStringList &curlOptions = {})
{
    const QStringList run = QStringList{QStringLiteral("curl"), QStringLiteral("-sS"), QStringLiteral("-o"),
                                        QStringLiteral("/dev/null")}
                            + curlOptions + QStringList{server.url()};
    Sample sample = runProcesses(QList<QStringList>(count, run));
    sample.bytes = qint64(count) * server.fileSize();
    return sample;
}

// The better of two samples: higher throughput, and the lower CPU cost seen.
inline Sample best(const Sample &a, const Sample &b)
{
    if (!a.ok)
        return b;
    if (!b.ok)
        return a;
    Sample result = a.mibPerSecond() >= b.mibPerSecond() ? a : b;
    const Sample &cheaper = a.cpuPerGiB() <= b.cpuPerGiB() ? a : b;
    result.cpu = cheaper.cpu * result.bytes / cheaper.bytes;
    result.user = cheaper.user * result.bytes / cheaper.bytes;
    return result;
}

inline void print(const char *who, int count, const Sample &s)
{
    std::printf("  %-10s N=%-2d %s %8.1f MiB/s  %6.3f CPU s/GiB (user %5.3f)  (%.2f s wall, %.2f CPU s)\n", who,
                count, s.ok ? "ok  " : "FAIL", s.mibPerSecond(), s.cpuPerGiB(),
                s.bytes > 0 ? s.user / (s.bytes / GiB) : 0.0, s.seconds, s.cpu);
}

// The options every download benchmark reads: --size MiB, --counts 1,4,10,
// --repeat R and --smoke 1 (a 4 MiB file unless --size says otherwise).
struct Options
{
    qint64 sizeMiB = 1024;
    QList<int> counts{1, 4, 10};
    int repeat = 1;
    bool smoke = false;
    bool sizeGiven = false;

    // Takes one "--name value" pair; false when the name is not one of these.
    bool take(const QString &name, const QString &value)
    {
        if (name == QLatin1String("--size")) {
            sizeMiB = value.toLongLong();
            sizeGiven = true;
        } else if (name == QLatin1String("--repeat")) {
            repeat = qMax(1, value.toInt());
        } else if (name == QLatin1String("--smoke")) {
            smoke = value.toInt() != 0;
        } else if (name == QLatin1String("--counts")) {
            counts.clear();
            for (const QString &n : value.split(QLatin1Char(',')))
                counts.append(qBound(1, n.toInt(), 10)); // a test has 1 to 10 connections
        } else {
            return false;
        }
        if (smoke && !sizeGiven)
            sizeMiB = 4;
        return true;
    }
};

} // namespace DownloadRuns
