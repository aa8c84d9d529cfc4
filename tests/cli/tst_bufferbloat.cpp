// Latency under load through a real queue: quindral-cli in a client
// namespace downloads from vsftpd, pyftpdlib or nginx in a server namespace through
// a router whose token-bucket queue is the bottleneck. The queue's backlog,
// read from tc while the test runs, is the truth the figures are held to.
// Needs root and iproute2: without them the tests fail and say why.

#include "bottleneck.h"
#include "clirun.h"
#include "latency/latencyfigures.h"
#include "realftpserver.h"
#include "realhttpserver.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>

namespace {

// When the loaded probes count: the idle phase (a second at most) and one
// second after the first byte are over by then.
const qint64 LoadedFromMs = 2500;

QJsonObject LastLine(const TCliResult &R)
{
    const QStringList Lines = R.OutLines();
    return Lines.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(Lines.last().toUtf8()).object();
}

} // namespace

class TstBufferbloat : public QObject
{
    Q_OBJECT

private:
    struct TRun
    {
        QJsonObject Latency;
        double QueueDelayMs = 0; // the mean of the backlog's delay over the loaded part
        int QueueSamples = 0;
    };

    enum class TServer { Vsftpd, Pyftpdlib, Nginx };

    // Four connections for `Seconds` through a queue of `QueueMs`.
    static void RunThrough(int QueueMs, TServer Kind, int Seconds, TRun *Result)
    {
        Bottleneck Net(QueueMs);
        if (!Net.setUp())
            QFAIL(qPrintable(Net.errorString()));
        std::unique_ptr<RealFtpServer> Ftp;
        std::unique_ptr<RealHttpServer> Http;
        bool Started = false;
        QString Url;
        QString Problem;
        const QString Namespace = Net.serverNamespace();
        const QString Address = QString::fromLatin1(Bottleneck::ServerAddress);
        const qint64 Size = qint64(8) << 30; // sparse: more than 50 Mbit/s can fetch in the time
        if (Kind == TServer::Nginx) {
            Http = std::make_unique<RealHttpServer>();
            Http->setNetworkNamespace(Namespace);
            Http->setAddress(Address);
            Http->setFileSize(Size);
            Started = Http->start();
            Url = Http->url();
            Problem = Http->errorString();
        } else {
            Ftp = std::make_unique<RealFtpServer>(Kind == TServer::Vsftpd ? RealFtpServer::Kind::Vsftpd
                                                                          : RealFtpServer::Kind::Pyftpdlib);
            Ftp->setNetworkNamespace(Namespace);
            Ftp->setAddress(Address);
            Ftp->setFileSize(Size);
            Started = Ftp->start();
            Url = Ftp->url();
            Problem = Ftp->errorString();
        }
        if (!Started)
            QFAIL(qPrintable(Problem));
        double DelaySum = 0;
        const TCliResult R = RunCliIn(
            QProcessEnvironment::systemEnvironment(),
            {QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("--no-history"), QStringLiteral("-n"),
             QStringLiteral("4"), QStringLiteral("--limit"), QStringLiteral("100GiB"), QStringLiteral("--duration"),
             QString::number(Seconds), Url},
            [&](QProcess &Process) {
                QElapsedTimer Clock;
                Clock.start();
                while (Process.state() != QProcess::NotRunning) {
                    const std::optional<qint64> Backlog = Net.backlogBytes();
                    // Only while the probes count, and not after the downloads ended.
                    if (Backlog && Clock.elapsed() >= LoadedFromMs && Clock.elapsed() < (Seconds + 0.5) * 1000) {
                        DelaySum += Bottleneck::queueDelayMs(*Backlog);
                        ++Result->QueueSamples;
                    }
                    Process.waitForFinished(100);
                }
            });
        QVERIFY2(R.ExitCode == 0, R.Err.constData());
        const QJsonObject Summary = LastLine(R);
        QVERIFY2(Summary.contains(QLatin1String("latency")), R.Out.constData());
        Result->Latency = Summary.value(QLatin1String("latency")).toObject();
        QVERIFY(Result->QueueSamples >= 10);
        Result->QueueDelayMs = DelaySum / Result->QueueSamples;
        qInfo("queue %d ms: loaded %.1f ms (%d probes), idle %.3f ms, kernel %.1f ms, grade %s; the queue's own delay %.1f ms",
              QueueMs, Result->Latency[QLatin1String("loaded_ms")].toDouble(),
              Result->Latency[QLatin1String("loaded_count")].toInt(), Result->Latency[QLatin1String("idle_ms")].toDouble(),
              Result->Latency[QLatin1String("kernel")][QLatin1String("median_ms")].toDouble(),
              qPrintable(Result->Latency[QLatin1String("grade")].toString()), Result->QueueDelayMs);
    }

private slots:
    // A deep queue: the probes see what the queue holds.
    void deepQueue()
    {
        TRun Run;
        RunThrough(300, TServer::Vsftpd, 8, &Run);
        if (QTest::currentTestFailed())
            return;
        const QJsonObject &L = Run.Latency;
        const double Loaded = L[QLatin1String("loaded_ms")].toDouble();
        QVERIFY2(Loaded >= 30, qPrintable(QString::number(Loaded)));
        QVERIFY2(qAbs(Loaded - Run.QueueDelayMs) <= 0.25 * Run.QueueDelayMs,
                 qPrintable(QStringLiteral("loaded %1 ms, queue %2 ms").arg(Loaded).arg(Run.QueueDelayMs)));
        // The grade the queue's delay gives; within the same 25% when that
        // delay lies near a boundary.
        const QString Grade = L[QLatin1String("grade")].toString();
        QVERIFY2(Grade == TLatencyFigures::GradeName(TLatencyFigures::GradeOf(Run.QueueDelayMs))
                     || Grade == TLatencyFigures::GradeName(TLatencyFigures::GradeOf(Run.QueueDelayMs * 0.75))
                     || Grade == TLatencyFigures::GradeName(TLatencyFigures::GradeOf(Run.QueueDelayMs * 1.25)),
                 qPrintable(QStringLiteral("grade %1, queue %2 ms").arg(Grade).arg(Run.QueueDelayMs)));
        QVERIFY(L[QLatin1String("kernel")][QLatin1String("median_ms")].toDouble() >= 30);
        QVERIFY(L[QLatin1String("idle_ms")].toDouble(99) < 3);
        QVERIFY(L[QLatin1String("loaded_count")].toInt() >= 10);
        QVERIFY(L[QLatin1String("ended_because")].isNull());
    }

    // The same deep queue under HTTP (nginx, HEAD as the application probe)
    // gives the same figures as under FTP, within 25%. The queue is built the
    // same for both, but how full TCP keeps it differs from run to run (the
    // mean delay has been seen anywhere from 170 to 280 ms), so each figure is
    // taken against its own run's queue: loaded, kernel and application
    // probe over the queue's delay, HTTP's against FTP's.
    void deepQueueHttpAsFtp()
    {
        TRun Ftp;
        RunThrough(300, TServer::Vsftpd, 8, &Ftp);
        if (QTest::currentTestFailed())
            return;
        TRun Http;
        RunThrough(300, TServer::Nginx, 8, &Http);
        if (QTest::currentTestFailed())
            return;
        const auto Relative = [](const TRun &Run, const QJsonValue &Figure) { return Figure.toDouble() / Run.QueueDelayMs; };
        const struct
        {
            const char *Name;
            QJsonValue Ftp, Http;
        } Figures[] = {
            {"loaded", Ftp.Latency[QLatin1String("loaded_ms")], Http.Latency[QLatin1String("loaded_ms")]},
            {"kernel", Ftp.Latency[QLatin1String("kernel")][QLatin1String("median_ms")],
             Http.Latency[QLatin1String("kernel")][QLatin1String("median_ms")]},
            {"NOOP / HEAD", Ftp.Latency[QLatin1String("noop")][QLatin1String("median_ms")],
             Http.Latency[QLatin1String("noop")][QLatin1String("median_ms")]},
        };
        for (const auto &F : Figures) {
            const double FtpShare = Relative(Ftp, F.Ftp);
            const double HttpShare = Relative(Http, F.Http);
            QVERIFY2(F.Http.isDouble() && qAbs(HttpShare - FtpShare) <= 0.25 * FtpShare,
                     qPrintable(QStringLiteral("%1: http %2 ms of a %3 ms queue, ftp %4 ms of a %5 ms queue")
                                    .arg(QLatin1String(F.Name)).arg(F.Http.toDouble()).arg(Http.QueueDelayMs)
                                    .arg(F.Ftp.toDouble()).arg(Ftp.QueueDelayMs)));
        }
        const double HttpLoaded = Http.Latency[QLatin1String("loaded_ms")].toDouble();
        QVERIFY2(qAbs(HttpLoaded - Http.QueueDelayMs) <= 0.25 * Http.QueueDelayMs,
                 qPrintable(QStringLiteral("http %1 ms, queue %2 ms").arg(HttpLoaded).arg(Http.QueueDelayMs)));
        QVERIFY(Http.Latency[QLatin1String("loaded_count")].toInt() >= 10);
        QVERIFY(Http.Latency[QLatin1String("ended_because")].isNull());
    }

    // A short queue: little to wait for, a good grade.
    void shortQueue()
    {
        TRun Run;
        RunThrough(5, TServer::Pyftpdlib, 6, &Run);
        if (QTest::currentTestFailed())
            return;
        const QJsonObject &L = Run.Latency;
        const double Loaded = L[QLatin1String("loaded_ms")].toDouble(99);
        QVERIFY2(Loaded <= 15, qPrintable(QString::number(Loaded)));
        const QString Grade = L[QLatin1String("grade")].toString();
        QVERIFY2(Grade == QLatin1String("A+") || Grade == QLatin1String("A"), qPrintable(Grade));
        QVERIFY(L[QLatin1String("loaded_count")].toInt() >= 10);
    }
};

QTEST_MAIN(TstBufferbloat)
#include "tst_bufferbloat.moc"
