// Downloads through the program's own speed test against curl and against a
// plain poll() loop, on the same local server and the same file, in the same
// run, for vsftpd, pure-ftpd and pyftpdlib.
//
//   ftp_bench [--size MiB] [--counts 1,4,10] [--repeat R] [--pin 0|1]
//             [--servers vsftpd,pure-ftpd,pyftpdlib] [--curl 0|1] [--smoke 1] [--tls 1]
//
// --tls 1: FTPS against vsftpd alone (AUTH TLS, PROT P, a certificate of a
// CA made for the run): the program's ftpes:// test against curl --ssl-reqd
// trusting the same CA, both decrypting every byte with OpenSSL. There is no
// plain loop then (it would have to be a TLS client of its own).
//
// For every server and count N: a TSpeedTest with N connections runs the
// program's request chain on this thread's event loop (open, USER, PASS only
// when USER was answered 331, TYPE I, passive RETR into "nul", QUIT); then N
// curl processes download the file to /dev/null at the same time; then the
// plain loop: N FTP sessions with a blocking control dialogue (USER, PASS,
// TYPE I, PASV, RETR) and one single-threaded poll() over the N data sockets,
// each drained with recv(fd, NULL, 4 MiB, MSG_TRUNC) until EAGAIN, which is
// the least a receiver can do per byte. Printed for all three: aggregate
// throughput, and CPU seconds per GiB received (getrusage of this process for
// the components and the loop, of the reaped children for curl), then the
// ratios component / curl and component / loop, and the load average before
// and after, so
// that a figure taken on a busy machine shows itself. With --repeat the best
// of R alternating runs of each side is kept. --smoke 1 is a quick check that
// everything runs (a 4 MiB file unless --size says otherwise); its figures
// mean nothing.
//
// pure-ftpd runs from its unpacked Debian package (bench/pure-ftpd-unpacked,
// which fetches it on first use), since installing it would remove vsftpd.
//
// --pin 1 puts the receiving side on CPU 0 once the server
// runs: this process, and the curl processes, which inherit it. Both sides
// then have one core to receive with, whatever else the machine is doing,
// and the server has the other. Off by default: a receiver short of CPU reads
// bigger pieces per wake-up and so spends less per GiB, which flatters
// whichever side the scheduler starves (see bench/RESULTS.md).
#include "ftp/ftpclient.h"
#include "downloadruns.h"
#include "loadaverage.h"
#include "plainftp.h"
#include "plainloop.h"
#include "pureftpdserver.h"
#include "realftpserver.h"
#include "testca.h"
#include "speedtest/speedtest.h"
#include "speedtest/testaddress.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <vector>

namespace {

using namespace DownloadRuns;

// One FTP session of the plain loop: a blocking control connection, and a
// non-blocking data connection once the RETR has been sent.
class RawSession
{
public:
    ~RawSession()
    {
        if (m_data >= 0)
            ::close(m_data);
    }

    // The login, PASV, connect, RETR, 150 or 125. False on any failure.
    bool start(quint16 port, const QByteArray &path)
    {
        if (!m_control.logIn(port))
            return false;
        m_data = m_control.openPassive();
        if (m_data < 0)
            return false;
        // 125 where the data connection was already open (pyftpdlib), 150 otherwise.
        const QByteArray started = m_control.command("RETR " + path);
        if (!started.startsWith("150") && !started.startsWith("125"))
            return false;
        ::fcntl(m_data, F_SETFL, ::fcntl(m_data, F_GETFL) | O_NONBLOCK);
        return true;
    }

    int dataFd() const { return m_data; }

    // Everything the kernel holds now, dropped; false once the data has ended.
    bool drain(qint64 &bytes)
    {
        for (;;) {
            const ssize_t n = ::recv(m_data, nullptr, 4 << 20, MSG_TRUNC | MSG_DONTWAIT);
            if (n > 0) {
                bytes += n;
                continue;
            }
            if (n < 0 && (errno == EINTR))
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            ::close(m_data);
            m_data = -1;
            return false;
        }
    }

    // The 226 and QUIT.
    bool finish() { return m_control.reply().startsWith("226") && m_control.command("QUIT").startsWith("221"); }

private:
    PlainFtpControl m_control;
    int m_data = -1;
};

Sample runRawLoop(const auto &server, int count)
{
    Sample sample;
    const Cpu cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    const auto sessions = PlainLoop::startAll<RawSession>(
        count, "session", "did not start its download",
        [&](RawSession &session, int) { return session.start(server.port(), server.filePath().toUtf8()); });
    if (sessions.empty())
        return sample;
    std::vector<int> fds;
    for (const auto &session : sessions)
        fds.push_back(session->dataFd());
    bool finished =
        PlainLoop::pollUntilEnded(fds, wall, [&](size_t i) { return sessions[i]->drain(sample.bytes); });
    for (const auto &session : sessions)
        finished = session->finish() && finished;
    sample.seconds = wall.elapsed() / 1000.0;
    takeCpu(sample, cpuBefore, cpuSeconds(RUSAGE_SELF));
    sample.ok = finished && sample.bytes == qint64(count) * server.fileSize();
    return sample;
}

// Runs every count against one server (a RealFtpServer or a PureFtpdServer);
// false when a run failed. caFile: empty for plain FTP; else the run is FTPS,
// both sides trusting that CA.
bool benchServer(auto &server, qint64 sizeMiB, const QList<int> &counts, int repeat, bool pin, bool withCurl,
                 const QString &caFile)
{
    const bool withLoop = caFile.isEmpty();
    TTlsOptions tls;
    tls.CaFile = caFile;
    QStringList curlOptions;
    if (!caFile.isEmpty())
        curlOptions << QStringLiteral("--ssl-reqd") << QStringLiteral("--cacert") << caFile;
    server.setFileSize(sizeMiB * qint64(MiB));
    if (!server.start()) {
        std::fprintf(stderr, "%s did not start: %s\n", qPrintable(server.kindName()), qPrintable(server.errorString()));
        return false;
    }
    // Pinned only once the server runs, so that the server does not inherit
    // it and keeps both cores; undone at the end for the next server.
    cpu_set_t whole;
    sched_getaffinity(0, sizeof whole, &whole);
    struct Unpin {
        const cpu_set_t &whole;
        ~Unpin() { sched_setaffinity(0, sizeof whole, &whole); }
    } unpin{whole};
    if (pin) {
        cpu_set_t receiver;
        CPU_ZERO(&receiver);
        CPU_SET(0, &receiver);
        pin = sched_setaffinity(0, sizeof receiver, &receiver) == 0;
    }
    std::printf("%s on 127.0.0.1:%u, file %lld MiB, receivers %s\n", qPrintable(server.kindName()),
                unsigned(server.port()), sizeMiB, pin ? "on CPU 0" : "unpinned");

    // The first read of the file fills the server's page cache; neither side
    // should pay for that.
    if (!runCurl(server, 1, curlOptions).ok) {
        std::fprintf(stderr, "warm-up download with curl failed\n");
        return false;
    }

    // ftpes:// on the same port: AUTH TLS after the greeting.
    QString address = server.url();
    if (!caFile.isEmpty())
        address.replace(QLatin1String("ftp://"), QLatin1String("ftpes://"));
    bool allOk = true;
    for (int count : counts) {
        const QByteArray loadBefore = loadAverage();
        Sample ours;
        Sample curl;
        Sample raw;
        for (int r = 0; r < repeat; ++r) {
            ours = r == 0 ? runComponents(server, count, tls, address)
                          : best(ours, runComponents(server, count, tls, address));
            if (withCurl)
                curl = r == 0 ? runCurl(server, count, curlOptions) : best(curl, runCurl(server, count, curlOptions));
            if (withLoop)
                raw = r == 0 ? runRawLoop(server, count) : best(raw, runRawLoop(server, count));
        }
        print("TFtpClient", count, ours);
        if (withCurl)
            print("curl", count, curl);
        if (withLoop)
            print("poll loop", count, raw);
        const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
        if (withCurl)
            std::printf("  vs curl    N=%-2d throughput %.2f  CPU per GiB %.2f\n", count,
                        ratio(ours.mibPerSecond(), curl.mibPerSecond()), ratio(ours.cpuPerGiB(), curl.cpuPerGiB()));
        if (withLoop)
            std::printf("  vs loop    N=%-2d throughput %.2f  CPU per GiB %.2f\n", count,
                        ratio(ours.mibPerSecond(), raw.mibPerSecond()), ratio(ours.cpuPerGiB(), raw.cpuPerGiB()));
        std::printf("  load average before %s, after %s\n", loadBefore.constData(), loadAverage().constData());
        std::fflush(stdout);
        allOk = allOk && ours.ok && (curl.ok || !withCurl) && (raw.ok || !withLoop);
    }
    return allOk;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    const QStringList known{QStringLiteral("vsftpd"), QStringLiteral("pure-ftpd"), QStringLiteral("pyftpdlib")};
    QStringList servers = known;
    bool pin = false;
    bool withCurl = true;
    bool tls = false;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (options.take(args[i], args[i + 1]))
            continue;
        if (args[i] == QLatin1String("--pin")) {
            pin = args[i + 1].toInt() != 0;
        } else if (args[i] == QLatin1String("--curl")) {
            withCurl = args[i + 1].toInt() != 0;
        } else if (args[i] == QLatin1String("--tls")) {
            tls = args[i + 1].toInt() != 0;
        } else if (args[i] == QLatin1String("--servers")) {
            servers = args[i + 1].split(QLatin1Char(','));
            for (const QString &name : servers) {
                if (!known.contains(name)) {
                    std::fprintf(stderr, "unknown server %s (known: %s)\n", qPrintable(name),
                                 qPrintable(known.join(QLatin1Char(','))));
                    return 2;
                }
            }
        }
    }
    const qint64 sizeMiB = options.sizeMiB;
    const bool smoke = options.smoke;
    const QList<int> &counts = options.counts;
    const int repeat = options.repeat;

    std::printf("ftp_bench: passive, into the null device%s%s; load average at the start %s\n",
                tls ? ", FTPS (AUTH TLS, PROT P)" : "", smoke ? ", SMOKE RUN (figures mean nothing)" : "",
                loadAverage().constData());
    if (tls) {
        TestCa ca;
        if (!ca.create()) {
            std::fprintf(stderr, "%s\n", qPrintable(ca.errorString()));
            return 1;
        }
        RealFtpServer server(RealFtpServer::Kind::Vsftpd);
        server.setTls(ca.bundleFile(TestCa::Cert::Good), false);
        const bool ok = benchServer(server, sizeMiB, counts, repeat, pin, withCurl, ca.caFile());
        std::printf("load average at the end %s\n", loadAverage().constData());
        return ok ? 0 : 1;
    }
    bool allOk = true;
    for (const QString &name : servers) {
        if (name == QLatin1String("pure-ftpd")) {
            PureFtpdServer server;
            allOk = benchServer(server, sizeMiB, counts, repeat, pin, withCurl, QString()) && allOk;
        } else {
            RealFtpServer server(name == QLatin1String("pyftpdlib") ? RealFtpServer::Kind::Pyftpdlib
                                                                    : RealFtpServer::Kind::Vsftpd);
            allOk = benchServer(server, sizeMiB, counts, repeat, pin, withCurl, QString()) && allOk;
        }
    }
    std::printf("load average at the end %s\n", loadAverage().constData());
    return allOk ? 0 : 1;
}
