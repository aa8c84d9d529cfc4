// Downloads through TFtpClient against curl, on the same local vsftpd and the
// same file, in the same run.
//
//   ftp_bench [--size MiB] [--counts 1,4,10] [--repeat R] [--pin 0|1]
//
// For every count N: N components download the file side by side on this
// thread's event loop (open to quit, passive, into "nul"); then N curl
// processes download it to /dev/null at the same time. Printed for both:
// aggregate throughput, and CPU seconds per GiB received (getrusage of this
// process for the components, of the reaped children for curl), then the
// ratios component / curl. With --repeat the best of R runs of each side is kept.
//
// --pin 1 puts the receiving side on CPU 0 once the server
// runs: this process, and the curl processes, which inherit it. Both sides
// then have one core to receive with, whatever else the machine is doing,
// and the server has the other. Off by default: a receiver short of CPU reads
// bigger pieces per wake-up and so spends less per GiB, which flatters
// whichever side the scheduler starves (see bench/RESULTS.md).
#include "ftp/ftpclient.h"
#include "realftpserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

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

Cpu cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), seconds(usage.ru_utime)};
}

void takeCpu(Sample &sample, const Cpu &before, const Cpu &after)
{
    sample.cpu = after.total - before.total;
    sample.user = after.user - before.user;
}

Sample runComponents(const RealFtpServer &server, int count)
{
    std::vector<std::unique_ptr<TFtpClient>> clients;
    int finished = 0;
    int failures = 0;
    QEventLoop loop;
    Sample sample;

    const Cpu cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < count; ++i) {
        auto client = std::make_unique<TFtpClient>();
        client->HostName = QStringLiteral("127.0.0.1");
        client->Port = QString::number(server.port());
        client->UserName = QStringLiteral("anonymous");
        client->PassWord = QStringLiteral("bench@example.com");
        client->HostFileName = server.filePath();
        client->LocalFileName = QStringLiteral("nul");
        client->SetPassive(true);
        client->SetBinary(true);
        client->OnRequestDone = [&, i](TCustomFtpCli *Sender, TFtpRequest, uint16_t ErrCode) {
            if (ErrCode != 0) {
                ++failures;
                std::fprintf(stderr, "  download %d failed with %u: %s | %s\n", i + 1, unsigned(ErrCode),
                             qPrintable(Sender->ErrorMessage()), qPrintable(Sender->LastResponse()));
            }
            if (++finished == count)
                loop.quit();
        };
        client->ReceiveAsync();
        clients.push_back(std::move(client));
    }
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    sample.seconds = wall.elapsed() / 1000.0;
    takeCpu(sample, cpuBefore, cpuSeconds(RUSAGE_SELF));
    for (const auto &client : clients)
        sample.bytes += client->ByteCount();
    sample.ok = finished == count && failures == 0 && sample.bytes == qint64(count) * server.fileSize();
    if (finished != count)
        std::fprintf(stderr, "  %d of %d downloads did not finish within the time limit\n", count - finished, count);
    for (int i = 0; i < count; ++i) {
        if (clients[i]->ByteCount() != server.fileSize())
            std::fprintf(stderr, "  download %d received %lld of %lld bytes\n", i + 1,
                         qlonglong(clients[i]->ByteCount()), qlonglong(server.fileSize()));
    }
    return sample;
}

Sample runCurl(const RealFtpServer &server, int count)
{
    std::vector<std::unique_ptr<QProcess>> processes;
    int finished = 0;
    int failures = 0;
    QEventLoop loop;
    Sample sample;

    const Cpu cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < count; ++i) {
        auto process = std::make_unique<QProcess>();
        QObject::connect(process.get(), &QProcess::finished, &loop, [&](int exitCode, QProcess::ExitStatus status) {
            failures += exitCode != 0 || status != QProcess::NormalExit ? 1 : 0;
            if (++finished == count)
                loop.quit();
        });
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel); // curl's reason for a failure
        process->start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-o"),
                                                QStringLiteral("/dev/null"), server.url()});
        processes.push_back(std::move(process));
    }
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    sample.seconds = wall.elapsed() / 1000.0;
    for (auto &process : processes)
        process->waitForFinished(1000); // reaped: their CPU time now counts as the children's
    takeCpu(sample, cpuBefore, cpuSeconds(RUSAGE_CHILDREN));
    sample.bytes = qint64(count) * server.fileSize();
    sample.ok = finished == count && failures == 0;
    return sample;
}

// The better of two samples: higher throughput, and the lower CPU cost seen.
Sample best(const Sample &a, const Sample &b)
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

void print(const char *who, int count, const Sample &s)
{
    std::printf("  %-10s N=%-2d %s %8.1f MiB/s  %6.3f CPU s/GiB (user %5.3f)  (%.2f s wall, %.2f CPU s)\n", who,
                count, s.ok ? "ok  " : "FAIL", s.mibPerSecond(), s.cpuPerGiB(),
                s.bytes > 0 ? s.user / (s.bytes / GiB) : 0.0, s.seconds, s.cpu);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qint64 sizeMiB = 1024;
    QList<int> counts{1, 4, 10};
    int repeat = 1;
    bool pin = false;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--size"))
            sizeMiB = args[i + 1].toLongLong();
        else if (args[i] == QLatin1String("--pin"))
            pin = args[i + 1].toInt() != 0;
        else if (args[i] == QLatin1String("--repeat"))
            repeat = qMax(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--counts")) {
            counts.clear();
            for (const QString &n : args[i + 1].split(QLatin1Char(',')))
                counts.append(n.toInt());
        }
    }

    RealFtpServer server(RealFtpServer::Kind::Vsftpd);
    server.setFileSize(sizeMiB * qint64(MiB));
    if (!server.start()) {
        std::fprintf(stderr, "vsftpd did not start: %s\n", qPrintable(server.errorString()));
        return 2;
    }
    if (pin) {
        cpu_set_t receiver;
        CPU_ZERO(&receiver);
        CPU_SET(0, &receiver);
        pin = sched_setaffinity(0, sizeof receiver, &receiver) == 0;
    }
    std::printf("ftp_bench: vsftpd on 127.0.0.1:%u, file %lld MiB, passive, into the null device, receivers %s\n",
                unsigned(server.port()), sizeMiB, pin ? "on CPU 0" : "unpinned");

    // The first read of the file fills the server's page cache; neither side
    // should pay for that.
    if (!runCurl(server, 1).ok) {
        std::fprintf(stderr, "warm-up download with curl failed\n");
        return 2;
    }

    bool allOk = true;
    for (int count : counts) {
        Sample ours;
        Sample curl;
        for (int r = 0; r < repeat; ++r) {
            ours = r == 0 ? runComponents(server, count) : best(ours, runComponents(server, count));
            curl = r == 0 ? runCurl(server, count) : best(curl, runCurl(server, count));
        }
        print("TFtpClient", count, ours);
        print("curl", count, curl);
        std::printf("  ratio      N=%-2d throughput %.2f  CPU per GiB %.2f\n", count,
                    curl.mibPerSecond() > 0 ? ours.mibPerSecond() / curl.mibPerSecond() : 0,
                    curl.cpuPerGiB() > 0 ? ours.cpuPerGiB() / curl.cpuPerGiB() : 0);
        std::fflush(stdout);
        allOk = allOk && ours.ok && curl.ok;
    }
    return allOk ? 0 : 1;
}
