// Whole-file HTTP and HTTPS downloads through the program's own speed test
// against N curl processes on the same local nginx, in the same run.
//
//   http_bench [--size MiB] [--counts 1,4,10] [--repeat R] [--smoke 1]
//
// For every count N, interleaved: the program's test with N connections over
// http, then N curl processes to /dev/null over http, then the same two over
// https (a CA made for the run, trusted by both sides, TLS 1.3). Printed for
// each: aggregate throughput and CPU seconds per GiB received (getrusage of
// this process for the program, of the reaped children for curl), the ratios
// program / curl, and the load average before and after each count, so that
// a figure taken on a busy machine shows itself. With --repeat the best of R
// alternating runs of each side is kept. --smoke 1 is a quick check that
// everything runs (a 4 MiB file unless --size says otherwise); its figures
// mean nothing.
#include "downloadruns.h"
#include "loadaverage.h"
#include "realhttpserver.h"
#include "testca.h"

#include <QCoreApplication>

using namespace DownloadRuns;

namespace {

struct TSide
{
    const char *Name;
    RealHttpServer *Server;
    TTlsOptions Tls;
    QStringList CurlOptions;
};

bool benchCount(int count, int repeat, const QList<TSide> &sides)
{
    bool allOk = true;
    const QByteArray loadBefore = loadAverage();
    for (const TSide &side : sides) {
        Sample ours;
        Sample curl;
        for (int r = 0; r < repeat; ++r) {
            ours = r == 0 ? runComponents(*side.Server, count, side.Tls)
                          : best(ours, runComponents(*side.Server, count, side.Tls));
            curl = r == 0 ? runCurl(*side.Server, count, side.CurlOptions)
                          : best(curl, runCurl(*side.Server, count, side.CurlOptions));
        }
        std::printf("%s\n", side.Name);
        print("Quindral", count, ours);
        print("curl", count, curl);
        const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
        std::printf("  vs curl    N=%-2d throughput %.2f  CPU per GiB %.2f\n", count,
                    ratio(ours.mibPerSecond(), curl.mibPerSecond()), ratio(ours.cpuPerGiB(), curl.cpuPerGiB()));
        allOk = allOk && ours.ok && curl.ok;
    }
    std::printf("  (load average before %s, after %s)\n", loadBefore.constData(), loadAverage().constData());
    std::fflush(stdout);
    return allOk;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2)
        options.take(args[i], args[i + 1]);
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
        {"http", &plain, {}, {}},
        {"https", &secure, trust, {QStringLiteral("--cacert"), ca.caFile()}},
    };
    // The first read of each server's file fills the page cache; neither side should pay for that.
    for (const TSide &side : sides) {
        if (!runCurl(*side.Server, 1, side.CurlOptions).ok) {
            std::fprintf(stderr, "warm-up download with curl from the %s server failed\n", side.Name);
            return 1;
        }
    }
    bool allOk = true;
    for (int count : options.counts)
        allOk = benchCount(count, options.repeat, sides) && allOk;
    std::printf("load average at the end %s\n", loadAverage().constData());
    return allOk ? 0 : 1;
}
