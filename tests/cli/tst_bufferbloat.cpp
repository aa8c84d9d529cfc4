// Latency under load through a real queue: quindral-cli in a client
// namespace downloads from vsftpd or pyftpdlib in a server namespace through
// a router whose token-bucket queue is the bottleneck. The queue's backlog,
// read from tc while the test runs, is the truth the figures are held to.
// Needs root and iproute2: without them the tests fail and say why.

#include "bottleneck.h"
#include "clirun.h"
#include "realftpserver.h"
#include "speedtest/latencyfigures.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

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

    // Four connections for `Seconds` through a queue of `QueueMs`.
    static void RunThrough(int QueueMs, RealFtpServer::Kind Kind, int Seconds, TRun *Result)
    {
        Bottleneck Net(QueueMs);
        if (!Net.setUp())
            QFAIL(qPrintable(Net.errorString()));
        RealFtpServer Server(Kind);
        Server.setNetworkNamespace(Net.serverNamespace());
        Server.setAddress(QString::fromLatin1(Bottleneck::ServerAddress));
        Server.setFileSize(qint64(8) << 30); // sparse: more than 50 Mbit/s can fetch in the time
        if (!Server.start())
            QFAIL(qPrintable(Server.errorString()));
        double DelaySum = 0;
        const TCliResult R = RunCliIn(
            QProcessEnvironment::systemEnvironment(),
            {QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("--no-history"), QStringLiteral("-n"),
             QStringLiteral("4"), QStringLiteral("--limit"), QStringLiteral("100GiB"), QStringLiteral("--duration"),
             QString::number(Seconds), Server.url()},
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
        RunThrough(300, RealFtpServer::Kind::Vsftpd, 8, &Run);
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

    // A short queue: little to wait for, a good grade.
    void shortQueue()
    {
        TRun Run;
        RunThrough(5, RealFtpServer::Kind::Pyftpdlib, 6, &Run);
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
