// Whole-file HTTP and HTTPS downloads through the program's own speed test
// against N curl processes on the same local nginx, in the same run.
//
//   http_bench [--size MiB] [--counts 1,4,10] [--repeat R] [--smoke 1] [--only quindral|loop]
//
// For every count N, interleaved: the program's test with N connections over
// http, then N curl processes to /dev/null over http (and the plain loop
// below), then the same two over
// https (a CA made for the run, trusted by both sides, TLS 1.3). Printed for
// each: aggregate throughput and CPU seconds per GiB received (getrusage of
// this process for the program, of the reaped children for curl), the ratios
// program / curl, and the load average before and after each count, so that
// a figure taken on a busy machine shows itself. With --repeat the best of R
// alternating runs of each side is kept. --smoke 1 is a quick check that
// everything runs (a 4 MiB file unless --size says otherwise); its figures
// mean nothing.
//
// Over plain http a third side runs beside them: a plain loop on POSIX
// sockets with N connections to the same nginx, each sending the program's
// own GET, reading the head with the least parsing that finds the body's
// length, and then dropping the body in the kernel with
// recv(fd, NULL, 1 MiB, MSG_TRUNC): blocking for one connection, one poll()
// over all of them otherwise, each drained until EAGAIN. It is the least a
// receiver can do per byte, the ceiling for the program's own data path;
// its ratios are printed beside curl's.
//
// --only quindral (or loop) runs that side alone, over plain http, and prints
// its figures: a process for a profiler or strace to watch, with nothing of
// the other sides in it.
#include "downloadruns.h"
#include "loadaverage.h"
#include "plainloop.h"
#include "realhttpserver.h"
#include "testca.h"

#include "http/httprequest.h"

#include <QCoreApplication>
#include <QUrl>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

using namespace DownloadRuns;

namespace {

// One download of the plain loop: a blocking connect, the request, and the
// head read until its blank line; then only the body's bytes are counted.
class RawDownload
{
public:
    ~RawDownload()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // False when the connection, the request or the head failed.
    bool start(quint16 port, const QByteArray &request)
    {
        m_fd = PlainLoop::connectLoopback(port);
        if (m_fd < 0)
            return false;
        if (::send(m_fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
            return false;
        return readHead();
    }

    int fd() const { return m_fd; }
    qint64 left() const { return m_left; }
    qint64 early() const { return m_early; } // body bytes that came with the head

    // Drops body bytes (waiting for them unless `wait` is false) until the
    // body is complete or, without waiting, nothing is queued. False once the
    // download has ended, whole or cut short.
    bool drain(qint64 &bytes, bool wait)
    {
        while (m_left > 0) {
            const ssize_t n = ::recv(m_fd, nullptr, 1 << 20, MSG_TRUNC | (wait ? 0 : MSG_DONTWAIT));
            if (n > 0) {
                m_left -= n;
                bytes += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            return false;
        }
        return false;
    }

private:
    // The head up to its blank line, and Content-Length from it; whatever
    // came after the blank line already counts as body.
    bool readHead()
    {
        QByteArray head;
        for (;;) {
            const qsizetype end = head.indexOf("\r\n\r\n");
            if (end >= 0) {
                const QByteArray lower = head.left(end + 2).toLower();
                const qsizetype field = lower.indexOf("\r\ncontent-length:");
                if (!lower.startsWith("http/1.1 200") || field < 0)
                    return false;
                const qsizetype from = field + 17;
                m_left = lower.mid(from, lower.indexOf('\r', from) - from).trimmed().toLongLong();
                m_early = head.size() - (end + 4);
                m_left -= m_early;
                return m_left >= 0;
            }
            if (head.size() > 65536)
                return false;
            char buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            head.append(buffer, n);
        }
    }

    int m_fd = -1;
    qint64 m_left = 0;
    qint64 m_early = 0;
};

Sample runRawLoop(const RealHttpServer &server, int count)
{
    Sample sample;
    const QByteArray request = HttpRequest("GET", QUrl(server.url()), QString(), false);
    const Cpu cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    const auto downloads = PlainLoop::startAll<RawDownload>(
        count, "download", "did not get a 200 head with a length",
        [&](RawDownload &download, int) { return download.start(server.port(), request); });
    if (downloads.empty())
        return sample;
    for (const auto &download : downloads)
        sample.bytes += download->early();
    if (count == 1) {
        downloads.front()->drain(sample.bytes, true);
    } else {
        std::vector<int> fds;
        for (const auto &download : downloads)
            fds.push_back(download->fd());
        PlainLoop::pollUntilEnded(fds, wall, [&](size_t i) { return downloads[i]->drain(sample.bytes, false); });
    }
    sample.seconds = wall.elapsed() / 1000.0;
    takeCpu(sample, cpuBefore, cpuSeconds(RUSAGE_SELF));
    bool whole = true;
    for (const auto &download : downloads)
        whole = whole && download->left() == 0;
    sample.ok = whole && sample.bytes == qint64(count) * server.fileSize();
    return sample;
}

struct TSide
{
    const char *Name;
    RealHttpServer *Server;
    TTlsOptions Tls;
    QStringList CurlOptions;
    bool WithLoop; // the plain loop speaks plain http only
};

bool benchCount(int count, int repeat, const QList<TSide> &sides)
{
    bool allOk = true;
    const QByteArray loadBefore = loadAverage();
    for (const TSide &side : sides) {
        Sample ours;
        Sample curl;
        Sample raw;
        for (int r = 0; r < repeat; ++r) {
            ours = r == 0 ? runComponents(*side.Server, count, side.Tls)
                          : best(ours, runComponents(*side.Server, count, side.Tls));
            curl = r == 0 ? runCurl(*side.Server, count, side.CurlOptions)
                          : best(curl, runCurl(*side.Server, count, side.CurlOptions));
            if (side.WithLoop)
                raw = r == 0 ? runRawLoop(*side.Server, count) : best(raw, runRawLoop(*side.Server, count));
        }
        std::printf("%s\n", side.Name);
        print("Quindral", count, ours);
        print("curl", count, curl);
        if (side.WithLoop)
            print("plain loop", count, raw);
        const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
        std::printf("  vs curl    N=%-2d throughput %.2f  CPU per GiB %.2f\n", count,
                    ratio(ours.mibPerSecond(), curl.mibPerSecond()), ratio(ours.cpuPerGiB(), curl.cpuPerGiB()));
        if (side.WithLoop)
            std::printf("  vs loop    N=%-2d throughput %.2f  CPU per GiB %.2f\n", count,
                        ratio(ours.mibPerSecond(), raw.mibPerSecond()), ratio(ours.cpuPerGiB(), raw.cpuPerGiB()));
        allOk = allOk && ours.ok && curl.ok && (raw.ok || !side.WithLoop);
    }
    std::printf("  (load average before %s, after %s)\n", loadBefore.constData(), loadAverage().constData());
    std::fflush(stdout);
    return allOk;
}

bool runOnly(const QString &side, const RealHttpServer &server, const Options &options)
{
    const bool loop = side == QLatin1String("loop");
    if (!loop && side != QLatin1String("quindral")) {
        std::fprintf(stderr, "--only takes quindral or loop\n");
        return false;
    }
    bool allOk = true;
    for (int count : options.counts) {
        for (int r = 0; r < options.repeat; ++r) {
            const Sample sample = loop ? runRawLoop(server, count) : runComponents(server, count);
            print(loop ? "plain loop" : "Quindral", count, sample);
            allOk = allOk && sample.ok;
        }
    }
    return allOk;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    const QStringList args = app.arguments();
    QString only;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--only"))
            only = args[i + 1];
        else
            options.take(args[i], args[i + 1]);
    }
    const qint64 sizeMiB = options.sizeMiB;
    const bool smoke = options.smoke;
    std::printf("http_bench: nginx on 127.0.0.1, file %lld MiB, into the null device%s; load average at the start %s\n",
                sizeMiB, smoke ? ", SMOKE RUN (figures mean nothing)" : "", loadAverage().constData());

    TestCa ca;
    if (!ca.create()) {
        std::fprintf(stderr, "test CA: %s\n", qPrintable(ca.errorString()));
        return 1;
    }
    RealHttpServer plain;
    RealHttpServer secure;
    secure.setTls(ca.certFile(TestCa::Cert::Good), ca.keyFile(TestCa::Cert::Good));
    for (RealHttpServer *server : {&plain, &secure}) {
        server->setFileSize(sizeMiB * qint64(MiB));
        if (!server->start()) {
            std::fprintf(stderr, "nginx did not start: %s\n", qPrintable(server->errorString()));
            return 1;
        }
    }
    TTlsOptions trust;
    trust.CaFile = ca.caFile();
    const QList<TSide> sides{
        {"http", &plain, {}, {}, true},
        {"https", &secure, trust, {QStringLiteral("--cacert"), ca.caFile()}, false},
    };
    // The first read of each server's file fills the page cache; neither side should pay for that.
    for (const TSide &side : sides) {
        if (!runCurl(*side.Server, 1, side.CurlOptions).ok) {
            std::fprintf(stderr, "warm-up download with curl from the %s server failed\n", side.Name);
            return 1;
        }
    }
    bool allOk = true;
    if (!only.isEmpty())
        return runOnly(only, plain, options) ? 0 : 1;
    for (int count : options.counts)
        allOk = benchCount(count, options.repeat, sides) && allOk;
    std::printf("load average at the end %s\n", loadAverage().constData());
    return allOk ? 0 : 1;
}
