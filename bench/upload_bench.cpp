// Uploads through the program's own speed test against N `curl -T`
// processes and against a plain sendfile loop, to the same local servers, in
// the same run: vsftpd and nginx (WebDAV PUT and DELETE, no limit on a
// body), their upload folders on tmpfs, so that the disk never sets the pace.
//
//   upload_bench [--size MiB] [--counts 1,4,10] [--repeat R] [--smoke 1]
//                [--protocols ftp,http,ftps,https] [--storage /dev/shm]
//                [--only quindral|curl|loop]
//
// --size is what each side sends in one run, all N connections together
// (4096 MiB unless said; --smoke 1 makes it 4 MiB, a check that everything
// runs whose figures mean nothing). Each curl and each plain connection
// sends its share, size / N; the program's test is stopped once the server
// has acknowledged as much in all, and runs on until its files are
// confirmed and deleted, as it always does. Every side does that same whole
// job, and is timed until its last file is gone: the server's word that the
// upload is whole, then its word that the file is deleted (deleting a GiB on
// tmpfs takes the server some 50 ms, a tenth of a fast run at N = 1).
//
// For every count N and protocol, in turn: the program's test with N
// connections (vsftpd: STOR of a new file in the upload folder; nginx: a
// chunked PUT), then N `curl -sS --fail -T FILE` processes at once, each
// deleting its file after (-Q "-DELE name", or --next -X DELETE), FILE a file
// of the same random bytes on the same tmpfs; over http and https also N curl
// processes that send the same file in a chunked body, as the program does
// (nginx decodes such a body at a cost of its own); then, over ftp and http
// only, the plain loop: N blocking logins (ftp: USER, PASS, TYPE I, PASV,
// STOR; http: a PUT with its Content-Length), then one single-threaded poll()
// over the N non-blocking data sockets, each fed with sendfile() from one
// memfd of 4 MiB of random bytes until its share is out, then the shutdown
// and the server's word (226, 201), then every deletion asked for (DELE on
// the control connection, a DELETE on a connection of its own) before their
// answers (250, 204) are read. It is the least a sender can do per byte.
//
// ftps and https: vsftpd with TLS forced for the anonymous login and its
// data (the program's ftpes://, curl --ssl-reqd), and nginx with TLS, both
// with a certificate of a CA made for the run that both sides trust. There
// is no plain loop then (it would be a TLS client of its own).
//
// Printed for each side: aggregate throughput and CPU seconds per GiB sent
// (getrusage of this process for the program and the loop, of the reaped
// children for curl), then the ratios program / loop and program / curl, and
// the load average before and after each count, so that a figure taken on a
// busy machine shows itself. With --repeat the best of R alternating runs of
// each side is kept, each round begun by the next side in turn. After every
// run the upload folder is looked at: whatever a side left there fails its
// run, and is removed. The folders are empty at the end.
//
// --only runs that side alone and prints its figures: a process for a
// profiler or strace to watch, with nothing of the other sides in it.
//
// --storage: the tmpfs folder under which the servers' roots (and curl's
// file) are made; the benchmark refuses a folder that is not on tmpfs.
#include "downloadruns.h"
#include "loadaverage.h"
#include "plainftp.h"
#include "plainloop.h"
#include "realftpserver.h"
#include "realhttpserver.h"
#include "testca.h"

#include "speedtest/speedtest.h"
#include "speedtest/testaddress.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string_view>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/vfs.h>
#include <unistd.h>

using namespace DownloadRuns;

namespace {

// One protocol's upload folder and how each side reaches it.
struct TTarget
{
    const char *Name;         // "ftp", "http", "ftps", "https"
    bool Ftp = false;
    quint16 Port = 0;
    QString Address;          // the program's: the folder, ending in '/'
    QString CurlFolder;       // curl's: the folder, ending in '/'
    QString FolderPath;       // the folder on this machine's disk
    TTlsOptions Tls;
    QStringList CurlOptions;
    bool WithLoop = false;    // the plain loop speaks no TLS
};

// The random bytes the plain loop sends, in a memory file for sendfile().
class PlainPayload
{
public:
    static constexpr qint64 Bytes = 4 * 1024 * 1024;

    PlainPayload()
    {
        m_fd = ::memfd_create("upload-bench", MFD_CLOEXEC);
        m_data.resize(Bytes);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(m_data.data()), Bytes / 4);
        if (m_fd >= 0 && ::write(m_fd, m_data.constData(), size_t(Bytes)) != Bytes) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~PlainPayload()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PlainPayload(const PlainPayload &) = delete;
    PlainPayload &operator=(const PlainPayload &) = delete;

    int fd() const { return m_fd; }
    const QByteArray &bytes() const { return m_data; }

private:
    int m_fd = -1;
    QByteArray m_data;
};

// One connection's data socket of the plain loop, fed from the memfd until
// its share is out.
class PlainSender
{
public:
    ~PlainSender()
    {
        if (m_data >= 0)
            ::close(m_data);
    }

    // shutDown: the end of the data is the end of the file (ftp); an http
    // body ends at its Content-Length, and the connection stays up for the answer.
    void take(int fd, qint64 share, bool shutDown)
    {
        m_data = fd;
        m_left = share;
        m_shutDown = shutDown;
        ::fcntl(m_data, F_SETFL, ::fcntl(m_data, F_GETFL) | O_NONBLOCK);
    }

    int fd() const { return m_data; }
    bool sentAll() const { return m_left == 0 && !m_broken; }

    // What the kernel takes now; false once the share is out (the sending
    // side then shut down) or the connection broke.
    bool send(const PlainPayload &payload, qint64 &bytes)
    {
        while (m_left > 0) {
            const ssize_t n = ::sendfile(m_data, payload.fd(), &m_offset,
                                         size_t(qMin(m_left, PlainPayload::Bytes - qint64(m_offset))));
            if (n > 0) {
                m_left -= n;
                bytes += n;
                if (m_offset == PlainPayload::Bytes)
                    m_offset = 0;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            m_broken = true;
            return false;
        }
        if (m_shutDown)
            ::shutdown(m_data, SHUT_WR);
        return false;
    }

    // Blocking again, for the server's answer after the body.
    void block() { ::fcntl(m_data, F_SETFL, ::fcntl(m_data, F_GETFL) & ~O_NONBLOCK); }

private:
    int m_data = -1;
    qint64 m_left = 0;
    off_t m_offset = 0;
    bool m_broken = false;
    bool m_shutDown = false;
};

// The head of an http answer, read from a blocking socket; empty when the
// connection ends first.
QByteArray readAnswerHead(int fd)
{
    QByteArray head;
    while (!head.contains("\r\n\r\n") && head.size() < 65536) {
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        head.append(buffer, n);
    }
    return head;
}

// One upload of the plain loop: the control dialogue (ftp) or the request
// head (http), then the sender, then the file's deletion (DELE, or a DELETE
// on a connection of its own).
class PlainUpload
{
public:
    ~PlainUpload()
    {
        if (m_delete >= 0)
            ::close(m_delete);
    }

    // Everything up to the first payload byte; false on any failure.
    bool start(const TTarget &target, const QString &name, qint64 share)
    {
        m_port = target.Port;
        m_name = name.toUtf8();
        if (target.Ftp) {
            if (!m_control.logIn(target.Port))
                return false;
            const int data = m_control.openPassive();
            if (data < 0)
                return false;
            m_sender.take(data, share, true);
            const QByteArray started = m_control.command("STOR up/" + name.toUtf8());
            return started.startsWith("150") || started.startsWith("125");
        }
        const int fd = PlainLoop::connectLoopback(target.Port);
        if (fd < 0)
            return false;
        m_sender.take(fd, share, false);
        const QByteArray head = "PUT /up/" + m_name + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port)
                                + "\r\nContent-Length: " + QByteArray::number(share)
                                + "\r\nConnection: close\r\n\r\n";
        return ::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL) == head.size();
    }

    PlainSender &sender() { return m_sender; }

    // The server's word that it holds the whole file: 226 (ftp), a 201 head (http).
    bool confirmed(bool ftp)
    {
        if (!m_sender.sentAll())
            return false;
        if (ftp)
            return m_control.reply().startsWith("226");
        m_sender.block();
        return readAnswerHead(m_sender.fd()).startsWith("HTTP/1.1 201");
    }

    // The file's deletion asked for; every upload asks before any answer is
    // read, so that the server deletes them side by side, as it does the
    // program's.
    bool askDeletion(bool ftp)
    {
        const QByteArray request = ftp ? "DELE up/" + m_name + "\r\n"
                                       : "DELETE /up/" + m_name + " HTTP/1.1\r\nHost: 127.0.0.1:"
                                             + QByteArray::number(m_port) + "\r\nConnection: close\r\n\r\n";
        const int fd = ftp ? m_control.fd() : (m_delete = PlainLoop::connectLoopback(m_port));
        return fd >= 0 && ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size();
    }

    // The server's word that the file is gone: 250 and QUIT (ftp), a 204 head (http).
    bool deleted(bool ftp)
    {
        if (ftp)
            return m_control.reply().startsWith("250") && m_control.command("QUIT").startsWith("221");
        return readAnswerHead(m_delete).startsWith("HTTP/1.1 204");
    }

private:
    PlainFtpControl m_control;
    PlainSender m_sender;
    int m_delete = -1;
    quint16 m_port = 0;
    QByteArray m_name;
};

Sample runPlainLoop(const TTarget &target, int count, qint64 share, const PlainPayload &payload)
{
    Sample sample;
    const Cpu cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    const auto uploads =
        PlainLoop::startAll<PlainUpload>(count, "upload", "did not start", [&](PlainUpload &upload, int i) {
            return upload.start(target, QStringLiteral("plain-%1.bin").arg(i + 1), share);
        });
    if (uploads.empty())
        return sample;
    std::vector<int> fds;
    for (const auto &upload : uploads)
        fds.push_back(upload->sender().fd());
    bool whole = PlainLoop::pollUntilEnded(
        fds, wall, [&](size_t i) { return uploads[i]->sender().send(payload, sample.bytes); }, POLLOUT);
    for (const auto &upload : uploads)
        whole = upload->confirmed(target.Ftp) && upload->askDeletion(target.Ftp) && whole;
    for (const auto &upload : uploads)
        whole = whole && upload->deleted(target.Ftp);
    sample.seconds = wall.elapsed() / 1000.0;
    takeCpu(sample, cpuBefore, cpuSeconds(RUSAGE_SELF));
    sample.ok = whole && sample.bytes == qint64(count) * share;
    return sample;
}

// Each curl uploads its file and deletes it, as the program does: ftp with a
// DELE after the transfer (-Q -DELE), http with a DELETE on the same
// connection (--next). --fail makes a refusal a failed run. chunked: the
// body as the program sends it over http, in chunks with no length given
// beforehand (curl reads the file in pieces of 64 KiB then).
Sample runCurlUploads(const TTarget &target, int count, qint64 share, const QString &sourceFile, bool chunked)
{
    const QStringList quiet{QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("-o"),
                            QStringLiteral("/dev/null")};
    QList<QStringList> runs;
    for (int i = 1; i <= count; ++i) {
        const QString name = QStringLiteral("curl-%1.bin").arg(i);
        QStringList run = QStringList{QStringLiteral("curl")} + quiet + target.CurlOptions;
        if (chunked)
            run << QStringLiteral("-H") << QStringLiteral("Transfer-Encoding: chunked");
        run << QStringLiteral("-T") << sourceFile;
        if (target.Ftp)
            run << QStringLiteral("-Q") << QStringLiteral("-DELE ") + name << target.CurlFolder + name;
        else
            run << target.CurlFolder + name << QStringLiteral("--next") << quiet << target.CurlOptions
                << QStringLiteral("-X") << QStringLiteral("DELETE") << target.CurlFolder + name;
        runs << run;
    }
    Sample sample = runProcesses(runs);
    sample.bytes = qint64(count) * share;
    return sample;
}

// The program's test, stopped once the server has acknowledged `total` bytes
// in all, and timed until every file is confirmed and deleted. The byte
// limit is watched here every 10 ms rather than left to the test's rule,
// which an FTP upload checks only at the once-a-second tick; the bench runs
// no tick, so the test makes no samples.
Sample runProgram(const TTarget &target, int count, qint64 total)
{
    TSpeedTest test;
    QEventLoop loop;
    Sample sample;
    int errors = 0;
    std::optional<TStopReason> stopped;
    QObject::connect(&test, &TSpeedTest::LogLine, &loop, [&](const QString &line) {
        if (!line.contains(QLatin1String("ERRO")))
            return;
        ++errors;
        std::fprintf(stderr, "  %s\n", qPrintable(line));
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        qint64 acknowledged = 0;
        for (const TTestSession *session : test.Sessions())
            acknowledged += session ? session->ByteCount() : 0;
        if (acknowledged >= total)
            test.Stop(TStopReason::Limit);
    });
    // Every chain ended before the bytes were in: a failure.
    QObject::connect(&test, &TSpeedTest::AllChainsEnded, &loop, [&] { test.Stop(TStopReason::Failed); });
    QObject::connect(&test, &TSpeedTest::Finished, &loop, [&](TStopReason reason) {
        stopped = reason;
        sample.bytes = qint64(test.FinalTotal());
        watch.stop();
        if (!test.IsWindingUp())
            loop.quit();
    });
    QObject::connect(&test, &TSpeedTest::WoundUp, &loop, &QEventLoop::quit);

    TTestSettings settings;
    settings.Address = TTestAddress::Read(target.Address, AnonymousPassword());
    settings.Direction = TTransferDirection::Upload;
    settings.Connections = count;
    settings.Tls = target.Tls;
    settings.Rule.LimitBytes.reset();

    const Cpu cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    test.Start(settings);
    watch.start(10);
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    sample.seconds = wall.elapsed() / 1000.0;
    takeCpu(sample, cpuBefore, cpuSeconds(RUSAGE_SELF));
    if (!stopped || test.IsWindingUp())
        std::fprintf(stderr, "  the uploads did not end and wind up within the time limit\n");
    sample.ok = stopped == TStopReason::Limit && !test.IsWindingUp() && errors == 0 && sample.bytes >= total;
    test.Stop(TStopReason::Stopped);
    return sample;
}

// Every side deletes what it uploaded: anything left in the upload folder
// is a failure of that side's run, and is removed.
bool folderLeftEmpty(const QString &path, const char *side)
{
    const QFileInfoList left = QDir(path).entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries);
    for (const QFileInfo &file : left)
        QFile::remove(file.absoluteFilePath());
    if (!left.isEmpty())
        std::fprintf(stderr, "  %s left %lld files in the upload folder\n", side, qlonglong(left.size()));
    return left.isEmpty();
}

// A file of `bytes` random bytes (the plain loop's block, over and over) for curl to send.
bool writeSource(const QString &path, qint64 bytes, const PlainPayload &payload)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (qint64 left = bytes; left > 0; left -= PlainPayload::Bytes) {
        const qint64 piece = qMin(left, PlainPayload::Bytes);
        if (file.write(payload.bytes().constData(), piece) != piece)
            return false;
    }
    return true;
}

const char *targetText(bool tls)
{
    return tls ? "(targets >= 1.00, <= 0.90)" : "(targets >= 1.00, <= 0.50 at N 4 and 10)";
}

// Which sides run: all three, or one alone (--only) for a profiler to watch.
struct TSides
{
    bool Program = true;
    bool Curl = true;
    bool Loop = true;
    bool all() const { return Program && Curl && Loop; }
    bool operator==(const TSides &) const = default;
};

bool benchCount(int count, qint64 totalBytes, int repeat, const QList<TTarget> &targets, const PlainPayload &payload,
                const QString &sourceFile, const TSides &sides)
{
    // Every side sends the same: N shares of whole 64 KiB pieces.
    const qint64 share = totalBytes / count / 65536 * 65536;
    if (!writeSource(sourceFile, share, payload)) {
        std::fprintf(stderr, "cannot write curl's file %s\n", qPrintable(sourceFile));
        return false;
    }
    bool allOk = true;
    const QByteArray loadBefore = loadAverage();
    for (const TTarget &target : targets) {
        // The sides this target has, in the order they are printed.
        struct TSide
        {
            const char *Name;
            std::function<Sample()> Run;
            Sample Best;
        };
        const auto curlRun = [&](bool chunked) {
            return [&, chunked] { return runCurlUploads(target, count, share, sourceFile, chunked); };
        };
        std::vector<TSide> present;
        if (sides.Program)
            present.push_back({"Quindral", [&] { return runProgram(target, count, share * count); }, {}});
        if (sides.Curl)
            present.push_back({"curl -T", curlRun(false), {}});
        if (sides.Curl && !target.Ftp)
            present.push_back({"curl chunk", curlRun(true), {}});
        if (sides.Loop && target.WithLoop)
            present.push_back({"plain loop", [&] { return runPlainLoop(target, count, share, payload); }, {}});
        // Each round begins with another side: the server's pace drifts from
        // run to run (its writes into tmpfs most of all), and no side should
        // always be the one that meets it first.
        for (int r = 0; r < repeat; ++r) {
            for (size_t turn = 0; turn < present.size(); ++turn) {
                TSide &side = present[(size_t(r) + turn) % present.size()];
                Sample sample = side.Run();
                sample.ok = folderLeftEmpty(target.FolderPath, side.Name) && sample.ok;
                side.Best = r == 0 ? sample : best(side.Best, sample);
            }
        }
        std::printf("%s\n", target.Name);
        for (const TSide &side : present) {
            print(side.Name, count, side.Best);
            allOk = allOk && side.Best.ok;
        }
        if (!sides.all())
            continue;
        const auto bestOf = [&](std::string_view name) -> const Sample * {
            for (const TSide &side : present)
                if (side.Name == name)
                    return &side.Best;
            return nullptr;
        };
        const Sample &ours = *bestOf("Quindral");
        const Sample &curl = *bestOf("curl -T");
        const Sample *curlChunked = bestOf("curl chunk");
        const Sample *plain = bestOf("plain loop");
        const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
        if (plain)
            std::printf("  vs loop    N=%-2d throughput %.2f  CPU per GiB %.2f  (target >= 0.95)\n", count,
                        ratio(ours.mibPerSecond(), plain->mibPerSecond()), ratio(ours.cpuPerGiB(), plain->cpuPerGiB()));
        std::printf("  vs curl    N=%-2d throughput %.2f  CPU per GiB %.2f  %s\n", count,
                    ratio(ours.mibPerSecond(), curl.mibPerSecond()), ratio(ours.cpuPerGiB(), curl.cpuPerGiB()),
                    targetText(!target.WithLoop));
        if (curlChunked)
            std::printf("  vs curl, the same chunked body  N=%-2d throughput %.2f  CPU per GiB %.2f\n", count,
                        ratio(ours.mibPerSecond(), curlChunked->mibPerSecond()),
                        ratio(ours.cpuPerGiB(), curlChunked->cpuPerGiB()));
    }
    std::printf("  (load average before %s, after %s)\n", loadBefore.constData(), loadAverage().constData());
    std::fflush(stdout);
    return allOk;
}

bool onTmpfs(const QString &path)
{
    struct statfs info{};
    return ::statfs(QFile::encodeName(path).constData(), &info) == 0 && info.f_type == TMPFS_MAGIC;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    const QStringList known{QStringLiteral("ftp"), QStringLiteral("http"), QStringLiteral("ftps"),
                            QStringLiteral("https")};
    QStringList protocols = known;
    QString storage = QStringLiteral("/dev/shm");
    QString only;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (options.take(args[i], args[i + 1]))
            continue;
        if (args[i] == QLatin1String("--storage"))
            storage = args[i + 1];
        else if (args[i] == QLatin1String("--protocols"))
            protocols = args[i + 1].split(QLatin1Char(','));
        else if (args[i] == QLatin1String("--only"))
            only = args[i + 1];
    }
    TSides sides;
    if (!only.isEmpty()) {
        sides.Program = only == QLatin1String("quindral");
        sides.Curl = only == QLatin1String("curl");
        sides.Loop = only == QLatin1String("loop");
        if (sides == TSides{false, false, false}) {
            std::fprintf(stderr, "--only takes quindral, curl or loop\n");
            return 2;
        }
    }
    for (const QString &name : protocols) {
        if (!known.contains(name)) {
            std::fprintf(stderr, "unknown protocol %s (known: %s)\n", qPrintable(name),
                         qPrintable(known.join(QLatin1Char(','))));
            return 2;
        }
    }
    const qint64 totalMiB = options.sizeGiven || options.smoke ? options.sizeMiB : 4096;
    if (!onTmpfs(storage)) {
        std::fprintf(stderr, "%s is not on tmpfs: the servers would write to a disk\n", qPrintable(storage));
        return 2;
    }
    // Every temporary folder from here on (the servers' roots, the CA, curl's file) is on tmpfs.
    qputenv("TMPDIR", QFile::encodeName(storage));

    std::printf("upload_bench: %lld MiB a run, all connections together, to folders on tmpfs (%s)%s; "
                "load average at the start %s\n",
                totalMiB, qPrintable(storage), options.smoke ? ", SMOKE RUN (figures mean nothing)" : "",
                loadAverage().constData());

    TestCa ca;
    if (!ca.create()) {
        std::fprintf(stderr, "test CA: %s\n", qPrintable(ca.errorString()));
        return 1;
    }
    const QString folder = QStringLiteral("up");
    RealFtpServer ftp(RealFtpServer::Kind::Vsftpd);
    RealFtpServer ftps(RealFtpServer::Kind::Vsftpd);
    ftps.setTls(ca.bundleFile(TestCa::Cert::Good), false);
    RealHttpServer http;
    RealHttpServer https;
    https.setTls(ca.certFile(TestCa::Cert::Good), ca.keyFile(TestCa::Cert::Good));
    TTlsOptions trust;
    trust.CaFile = ca.caFile();

    QList<TTarget> targets;
    for (const char *name : {"ftp", "http", "ftps", "https"}) {
        if (!protocols.contains(QLatin1String(name)))
            continue;
        const QString scheme = QLatin1String(name);
        const bool isFtp = scheme.startsWith(QLatin1String("ftp"));
        const bool tls = scheme.endsWith(u's');
        RealFtpServer *ftpServer = tls ? &ftps : &ftp;
        RealHttpServer *httpServer = tls ? &https : &http;
        bool started = false;
        if (isFtp) {
            ftpServer->setUploadFolder(folder);
            started = ftpServer->start();
        } else {
            httpServer->setUploadFolder(folder);
            started = httpServer->start();
        }
        if (!started) {
            std::fprintf(stderr, "%s server did not start: %s\n", name,
                         qPrintable(isFtp ? ftpServer->errorString() : httpServer->errorString()));
            return 1;
        }
        TTarget target;
        target.Name = name;
        target.Ftp = isFtp;
        target.Port = isFtp ? ftpServer->port() : httpServer->port();
        target.FolderPath = isFtp ? ftpServer->uploadFolderPath() : httpServer->uploadFolderPath();
        // FTPS is explicit: AUTH TLS on the ordinary port, as vsftpd serves it here.
        const QString curlScheme = isFtp ? QStringLiteral("ftp") : scheme;
        const QString ourScheme = isFtp && tls ? QStringLiteral("ftpes") : scheme;
        const QString path = QStringLiteral("://127.0.0.1:%1/%2/").arg(target.Port).arg(folder);
        target.Address = ourScheme + path;
        target.CurlFolder = curlScheme + path;
        if (tls) {
            target.Tls = trust;
            target.CurlOptions << QStringLiteral("--cacert") << ca.caFile();
            // curl 7.88 over TLS 1.3 closes an upload's data connection with
            // the server's session ticket unread; the reset that follows cuts
            // the file short now and then (vsftpd answers 426). TLS 1.2 sends
            // no ticket after the handshake, and encrypts with AES-GCM as 1.3 does.
            if (isFtp)
                target.CurlOptions << QStringLiteral("--ssl-reqd") << QStringLiteral("--tls-max")
                                   << QStringLiteral("1.2");
        }
        target.WithLoop = !tls;
        targets << target;
    }

    const PlainPayload payload;
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/upload-bench-XXXXXX"));
    if (payload.fd() < 0 || !scratch.isValid()) {
        std::fprintf(stderr, "no memory file for the plain loop, or no scratch folder\n");
        return 1;
    }
    bool allOk = true;
    for (int count : options.counts)
        allOk = benchCount(count, totalMiB * qint64(MiB), options.repeat, targets, payload,
                           scratch.filePath(QStringLiteral("source.bin")), sides)
                && allOk;
    bool empty = true;
    for (const TTarget &target : targets)
        empty = QDir(target.FolderPath).isEmpty(QDir::NoDotAndDotDot | QDir::AllEntries) && empty;
    std::printf("upload folders empty at the end: %s\n", empty ? "yes" : "NO");
    std::printf("load average at the end %s\n", loadAverage().constData());
    return allOk && empty ? 0 : 1;
}
