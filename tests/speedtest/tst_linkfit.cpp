// Tests that fit the link, held against what a paced server really sent and
// when: the first second and the average of a 15-second test at 1 Gbit/s and
// at loopback speed, and the stability rule on a rate that steps up and on
// one that never settles. The run is ticked as quindral-cli ticks it.

#include "pacedftpserver.h"
#include "platform/tick.h"
#include "speedtest/speedtest.h"
#include "speedtest/testsummary.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <chrono>

namespace {

struct TFinishedRun
{
    QList<TMeterSample> Samples; // those that took a current-speed sample
    uint32_t StartTick = 0;
    uint32_t AverageStartTick = 0;
    uint32_t LastAverageTick = 0; // the tick of the average the summary keeps
    TTestSummary Summary;
};

// The monotonic clock in milliseconds at the moment the tick read `Tick`:
// the clock the server's log is written in.
double MonotonicMs(uint32_t Tick)
{
    using namespace std::chrono;
    const double Now = duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
    return Now - double(uint32_t(GetTickCount() - Tick));
}

TFinishedRun RunAgainst(const PacedFtpServer &Server, const TStopRule &Rule, int TimeoutMs)
{
    TSpeedTest Run;
    TFinishedRun Result;
    QTimer Tick;
    Tick.setTimerType(Qt::PreciseTimer);
    Tick.setSingleShot(true);
    QObject::connect(&Tick, &QTimer::timeout, &Run, [&] {
        Run.Tick();
        if (Run.IsRunning())
            Tick.start(int(Run.MsUntilNextTick()));
    });
    QObject::connect(&Run, &TSpeedTest::Sampled, &Run, [&](const TMeterSample &S) {
        if (S.Sampled)
            Result.Samples << S;
        if (S.AverageRate)
            Result.LastAverageTick = S.Tick;
        if (Result.AverageStartTick == 0)
            Result.AverageStartTick = Run.Meter().AverageStartTick;
    });
    TTestSettings Settings;
    Settings.Address = TTestAddress::Read(Server.url(), AnonymousPassword());
    Settings.Rule = Rule;
    Run.Start(Settings);
    Result.StartTick = Run.StartTick();
    Tick.start(int(TThroughputMeter::SampleSpanMs));
    if (!QTest::qWaitFor([&Run] { return !Run.IsRunning(); }, TimeoutMs))
        Run.Stop(TStopReason::Stopped);
    Result.Summary = TTestSummary::Of(Run);
    return Result;
}

} // namespace

class TstLinkFit : public QObject
{
    Q_OBJECT

private slots:
    void init() { ResetTickCount(); }

    void figuresMatchWhatTheServerSent_data()
    {
        QTest::addColumn<double>("rate"); // bytes per second, all connections; 0: unthrottled
        QTest::newRow("1 Gbit/s") << 125000000.0;
        QTest::newRow("loopback, unthrottled") << 0.0;
    }

    void figuresMatchWhatTheServerSent()
    {
        QFETCH(double, rate);
        PacedFtpServer Server;
        Server.setRate(rate);
        if (!Server.start())
            QFAIL(qPrintable(Server.errorString()));
        const TFinishedRun Run = RunAgainst(Server, TStopRule::AfterSeconds(15), 30000);
        Server.stop();

        QCOMPARE(Run.Summary.StopReason, TStopReason::Duration);
        QVERIFY2(Run.Summary.Seconds >= 15 && Run.Summary.Seconds <= 15.1, qPrintable(QString::number(Run.Summary.Seconds)));
        // One sample a second; on a busy machine the last one may come too
        // late to be waited for.
        QVERIFY2(Run.Samples.size() == 15 || Run.Samples.size() == 14, qPrintable(QString::number(Run.Samples.size())));
        QVERIFY(Run.Summary.AverageRate);

        // The first second, from the start of the test.
        const TMeterSample &First = Run.Samples.first();
        const double FirstSent = double(Server.sentBetween(MonotonicMs(Run.StartTick), MonotonicMs(First.Tick)));
        const double FirstTruth = FirstSent * 1000 / double(uint32_t(First.Tick - Run.StartTick));
        QVERIFY2(std::abs(double(First.CurrentRate) / FirstTruth - 1) < 0.05,
                 qPrintable(QStringLiteral("first second %1 B/s, server %2 B/s").arg(First.CurrentRate).arg(FirstTruth)));

        // The average, over the same window as the server's log.
        const double Sent =
            double(Server.sentBetween(MonotonicMs(Run.AverageStartTick), MonotonicMs(Run.LastAverageTick)));
        const double Truth = Sent * 1000 / double(uint32_t(Run.LastAverageTick - Run.AverageStartTick));
        qInfo("first second %llu B/s against %.0f sent; average %llu B/s against %.0f sent",
              (unsigned long long)First.CurrentRate, FirstTruth, (unsigned long long)*Run.Summary.AverageRate, Truth);
        QVERIFY2(std::abs(double(*Run.Summary.AverageRate) / Truth - 1) < 0.01,
                 qPrintable(QStringLiteral("average %1 B/s, server %2 B/s").arg(*Run.Summary.AverageRate).arg(Truth)));
    }

    // "Quando estabilizar": a rate that swings for twelve seconds and then
    // doubles is judged on the second plateau alone, four whole seconds of
    // it; a rate that never settles runs to the cap of 30 seconds.
    void stabilityRule_data()
    {
        QTest::addColumn<double>("wobbleUntil"); // 0: for ever
        QTest::addColumn<bool>("settles");
        QTest::newRow("doubles after 12 s") << 12.0 << true;
        QTest::newRow("never settles") << 0.0 << false;
    }

    void stabilityRule()
    {
        QFETCH(double, wobbleUntil);
        QFETCH(bool, settles);
        PacedFtpServer Server;
        Server.setRate(8000000);
        Server.setWobble(25, wobbleUntil);
        if (settles)
            Server.setStep(12, 2);
        if (!Server.start())
            QFAIL(qPrintable(Server.errorString()));
        const TFinishedRun Run = RunAgainst(Server, TStopRule::WhenStable(), 40000);
        const TTestSummary &S = Run.Summary;
        QCOMPARE(S.Steadiness.Stable, settles);
        QVERIFY(S.Steadiness.SpreadPct);
        if (settles) {
            QCOMPARE(S.StopReason, TStopReason::Stable);
            QVERIFY2(S.Seconds >= 16 && S.Seconds < 20, qPrintable(QString::number(S.Seconds)));
            QVERIFY(*S.Steadiness.SpreadPct <= 10);
        } else {
            QCOMPARE(S.StopReason, TStopReason::Duration);
            QVERIFY2(S.Seconds >= 30 && S.Seconds <= 30.1, qPrintable(QString::number(S.Seconds)));
            QVERIFY(*S.Steadiness.SpreadPct > 10);
        }
    }
};

QTEST_GUILESS_MAIN(TstLinkFit)
#include "tst_linkfit.moc"
