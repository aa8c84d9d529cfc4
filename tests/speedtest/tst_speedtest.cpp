// The speed test without a window: the meter's arithmetic with literal
// figures, and whole runs against the scripted server driven tick by tick.

#include "floodserver.h"
#include "platform/tick.h"
#include "probeftpclient.h"
#include "speedtest/ftptestsession.h"
#include "scriptedftpserver.h"
#include "scriptedhttpserver.h"
#include "speedtest/quantityformat.h"
#include "speedtest/speedtest.h"
#include "speedtest/summarytext.h"
#include "speedtest/testsummary.h"
#include "speedtest/throughputmeter.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using Step = ScriptedFtpServer::Step;

Q_DECLARE_METATYPE(TStopRule)


namespace {

const int ChainTimeoutMs = 10000;

TTestSettings SettingsFor(const QString &Address, int Connections)
{
    TTestSettings Settings;
    Settings.Address = TTestAddress::Read(Address, AnonymousPassword());
    Settings.Connections = Connections;
    return Settings;
}

// Connection N of a test made on probe clients.
TFtpTestSession *FtpSession(const TSpeedTest &Test, int N)
{
    return static_cast<TFtpTestSession *>(Test.Sessions().at(N - 1));
}

TStopRule RuleOf(std::optional<uint64_t> LimitBytes, std::optional<uint32_t> DurationMs, bool UntilStable)
{
    TStopRule Rule;
    Rule.LimitBytes = LimitBytes;
    Rule.DurationMs = DurationMs;
    Rule.UntilStable = UntilStable;
    return Rule;
}

// A run of one connection that goes nowhere, its bytes set by hand, under
// `Rule`, ticked once a second (the tick stands still between) with the
// bytes each second brings, until it stops or the rates run out.
struct THandRun
{
    TSpeedTest Test;
    TProbeFtpClient *Client = nullptr;

    explicit THandRun(const TStopRule &Rule)
    {
        SetTickCount(5000000, true);
        Test.SetSessionFactory([this] { return new TFtpTestSession(Client = new TProbeFtpClient); });
        TTestSettings Settings = SettingsFor(QStringLiteral("ftp://127.0.0.1/f"), 1);
        Settings.Rule = Rule;
        Test.Start(Settings);
    }

    void Second(int64_t Bytes)
    {
        Client->SetByteCount(Client->ByteCount() + Bytes);
        AdvanceTickCount(1000);
        Test.Tick();
        Test.CheckDeadline();
    }

    int Seconds(const QList<int64_t> &Rates)
    {
        for (int64_t Bytes : Rates) {
            if (!Test.IsRunning())
                break;
            Second(Bytes);
        }
        return int(Test.Rates().size());
    }
};

} // namespace

class TstSpeedTest : public QObject
{
    Q_OBJECT

private:
    // The meter reset for a test that starts at `Now`, ticked once per entry
    // of `Steps` (milliseconds to advance, then the counts seen).
    struct TStep
    {
        uint32_t AdvanceMs;
        QList<int64_t> Counts;
    };
    static QList<TMeterSample> Run(TThroughputMeter &Meter, uint32_t Now, const QList<TStep> &Steps)
    {
        QList<TMeterSample> Samples;
        Meter.Reset(Now);
        for (const TStep &S : Steps) {
            Now += S.AdvanceMs;
            Samples << Meter.Tick(Now, S.Counts);
        }
        return Samples;
    }

private slots:
    void cleanup() { ResetTickCount(); }

    // ---- The address ----------------------------------------------------------------

    void addressShownWithPasswordMasked_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::newRow("ipv4") << "ftp://ana:pw@127.0.0.1:2121/f.bin" << "ftp://ana:***@127.0.0.1:2121/f.bin"
                              << "127.0.0.1" << "2121";
        QTest::newRow("ipv6 with port") << "ftp://ana:pw@[::1]:2121/f.bin" << "ftp://ana:***@[::1]:2121/f.bin"
                                        << "::1" << "2121";
        QTest::newRow("ipv6 without port") << "ftp://user:p@w@[2001:db8::1]/f" << "ftp://user:***@[2001:db8::1]/f"
                                           << "2001:db8::1" << "21";
        QTest::newRow("ipv6 anonymous") << "ftp://[::1]:2121/pub/file.bin" << "ftp://[::1]:2121/pub/file.bin"
                                        << "::1" << "2121";
        QTest::newRow("user without password") << "ftp://ana@h:2121/f" << "ftp://ana@h:2121/f" << "h" << "2121";
        QTest::newRow("empty password") << "ftp://ana:@h/f" << "ftp://ana:@h/f" << "h" << "21";
        QTest::newRow("@ and : in the path") << "ftp://h/a:b@c" << "ftp://h/a:b@c" << "h" << "21";
    }
    // http and https: the scheme's port, no anonymous login, the path whole.
    void httpAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("secure");
        QTest::addColumn<QStringList>("parts"); // user, password, host, port, path
        QTest::newRow("http") << "http://h/f.bin" << true << false << QStringList{"", "", "h", "80", "/f.bin"};
        QTest::newRow("https with port") << "HTTPS://h:8443/a/b?x=1" << true << true
                                         << QStringList{"", "", "h", "8443", "/a/b?x=1"};
        QTest::newRow("ipv6 credentials") << "https://ana:pw@[::1]/f" << true << true
                                          << QStringList{"ana", "pw", "::1", "443", "/f"};
        QTest::newRow("user only") << "http://ana@h/" << true << false << QStringList{"ana", "", "h", "80", "/"};
        QTest::newRow("host only") << "http://h" << true << false << QStringList{"", "", "h", "80", ""};
        QTest::newRow("no host") << "http:///f" << false << false << QStringList{"", "", "", "80", "/f"};
        QTest::newRow("other scheme") << "gopher://h/f" << false << false
                                      << QStringList{"anonymous", AnonymousPassword(), "h", "21", "/f"};
    }
    void httpAddresses()
    {
        QFETCH(QString, address);
        QFETCH(QStringList, parts);
        const TTestAddress A = TTestAddress::Read(address, AnonymousPassword());
        QTEST(A.NamesTestFile(), "accepted");
        QVERIFY(!A.NamesFtpFile());
        QTEST(A.UsesTls(), "secure");
        QCOMPARE((QStringList{A.Parts.User, A.Parts.Pass, A.Parts.Host, A.Parts.Port, A.Parts.Path}), parts);
    }

    void addressShownWithPasswordMasked()
    {
        QFETCH(QString, address);
        const TTestAddress A = TTestAddress::Read(address, AnonymousPassword());
        QTEST(A.Shown, "shown");
        QTEST(A.Parts.Host, "host");
        QTEST(A.Parts.Port, "port");
    }

    // ---- The meter -------------------------------------------------------------------

    // The first sample spans the second from the start of the test, never
    // the time since the system started.
    void firstSampleSpansTheSecondFromTheStart()
    {
        TThroughputMeter Meter;
        Meter.Reset(600000);
        const TMeterSample Early = Meter.Tick(600999, {0, 29000, 0});
        QVERIFY(!Early.Sampled);
        QCOMPARE(Early.ElapsedSeconds, 0u);
        const TMeterSample S = Meter.Tick(601000, {0, 30000, 0});
        QCOMPARE(S.Counts, (QList<int64_t>{0, 30000, 0}));
        QCOMPARE(S.Total, 30000u);
        QCOMPARE(S.ElapsedSeconds, 0u); // still plotted at x = 0
        QCOMPARE(S.Tick, 601000u);
        QVERIFY(S.Sampled);
        QCOMPARE(S.CurrentRate, 30000u); // 30000 bytes over 1000 ms
        QVERIFY(!S.AverageRate);
        QVERIFY(!S.LimitPassed);
        QCOMPARE(Meter.ElapsedSeconds, 1u);
        QCOMPARE(Meter.LastSampleTick, 601000u);
    }

    void averageWindow_data()
    {
        QTest::addColumn<uint32_t>("windowMs");
        QTest::addColumn<qint64>("average"); // -1: not shown yet
        QTest::newRow("3000 ms: nothing yet") << 3000u << qint64(-1);
        QTest::newRow("3001 ms: 750,000 bytes") << 3001u << qint64(249916);
    }

    void averageWindow()
    {
        QFETCH(uint32_t, windowMs);
        QFETCH(qint64, average);
        TThroughputMeter Meter;
        const QList<TMeterSample> S = Run(Meter, 100000,
                                          {{1000, {0}}, {1000, {100000}}, {1000, {200000}}, {1000, {300000}},
                                           {1000, {400000}}, {1000, {400000}}, {windowMs, {1150000}}});
        for (int i = 0; i < 5; ++i)
            QVERIFY(!S[i].AverageRate);
        QCOMPARE(S[4].CurrentRate, 100000u);
        // The sixth tick, with five samples taken, begins the window.
        QCOMPARE(Meter.AverageStartTick, 106000u);
        QCOMPARE(Meter.AverageStartBytes, 400000u);
        QCOMPARE(S[5].ElapsedSeconds, 5u);
        QVERIFY(!S[5].AverageRate);
        QCOMPARE(S[6].AverageRate.value_or(-1), uint64_t(average));
    }

    void sampleNeedsAWholeSecond()
    {
        TThroughputMeter Meter;
        const QList<TMeterSample> S = Run(Meter, 100000, {{1000, {0}}, {999, {5000}}, {1, {5000}}});
        QVERIFY(S[0].Sampled);
        QVERIFY(!S[1].Sampled);
        QCOMPARE(S[1].ElapsedSeconds, 1u);
        QVERIFY(S[2].Sampled);
        QCOMPARE(S[2].ElapsedSeconds, 1u);
        QCOMPARE(S[2].CurrentRate, 5000u); // 5000 bytes over exactly 1000 ms
        // The last sample was at 102,000.
        QCOMPARE(Meter.MsUntilNextSample(102001), 999u);
        QCOMPARE(Meter.MsUntilNextSample(102999), 1u);
        QCOMPARE(Meter.MsUntilNextSample(103000), 1u);
        QCOMPARE(Meter.MsUntilNextSample(162000), 1u);
    }

    void limit_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<bool>("passed");
        QTest::newRow("209,715,200 runs on") << qint64(209715200) << false;
        QTest::newRow("209,715,201 stops") << qint64(209715201) << true;
    }

    void limit()
    {
        QFETCH(qint64, total);
        QFETCH(bool, passed);
        TThroughputMeter Meter;
        const QList<TMeterSample> S = Run(Meter, 100000, {{1000, {0, 0, 0}}, {1000, {100000000, 0, total - 100000000}}});
        QCOMPARE(S[1].LimitPassed, passed);
        QCOMPARE(S[1].Total, uint64_t(total));
    }

    void tickWrapsRound()
    {
        TThroughputMeter Meter;
        const QList<TMeterSample> S = Run(Meter, 0xFFFFF000u, {{1000, {0}}, {4000, {2048000}}});
        QCOMPARE(Meter.LastSampleTick, 904u);
        QCOMPARE(S[1].CurrentRate, 512000u); // 2,048,000 bytes over 4000 ms
    }

    // Figures that a 32-bit total would wrap: more than 4 GiB between two
    // ticks, and a total past 2^32.
    void moreThanFourGibibytesBetweenTicks()
    {
        TThroughputMeter Meter;
        Meter.LimitBytes = 100000000000; // out of the way
        QList<TStep> Steps(5, TStep{1000, {0}});
        Steps << TStep{1000, {200000000}} << TStep{7158, {4494800000}} << TStep{1000, {9494800000}};
        const QList<TMeterSample> S = Run(Meter, 100000, Steps);
        QCOMPARE(S[6].Total, 4494800000u);
        QCOMPARE(S[6].CurrentRate, 600000000u); // 4,294,800,000 bytes over 7158 ms
        QCOMPARE(S[6].AverageRate.value_or(0), 600000000u);
        QCOMPARE(S[7].CurrentRate, 5000000000u);
        QCOMPARE(S[7].AverageRate.value_or(0), 1139347879u); // 9,294,800,000 bytes over 8158 ms
        QCOMPARE(FormatRate(S[6].CurrentRate, TNumberSeparators()), QStringLiteral("572.20 MB/s  (4,800.00 Mbps)"));
        QCOMPARE(FormatRate(1536000, TNumberSeparators()), QStringLiteral("1.46 MB/s  (12.29 Mbps)"));
        // The default limit sees the whole total.
        TThroughputMeter Default;
        QVERIFY(Run(Default, 100000, {{1000, {int64_t(1) << 32}}}).at(0).LimitPassed);
    }

    // ---- How a test ends -------------------------------------------------------------

    void steadiness_data()
    {
        QTest::addColumn<QList<uint64_t>>("rates");
        QTest::addColumn<bool>("stable");
        QTest::addColumn<double>("spread"); // -1: none
        QTest::newRow("four equal") << QList<uint64_t>{100, 100, 100, 100} << true << 0.0;
        QTest::newRow("5% either side") << QList<uint64_t>{95, 105, 100, 100} << true << 10.0;
        QTest::newRow("6% off") << QList<uint64_t>{94, 106, 100, 100} << false << 12.0;
        QTest::newRow("only the last four count") << QList<uint64_t>{1, 900, 200, 200, 200, 200} << true << 0.0;
        QTest::newRow("three rates") << QList<uint64_t>{100, 100, 100} << false << -1.0;
        QTest::newRow("nothing arrived") << QList<uint64_t>{0, 0, 0, 0} << false << -1.0;
        QTest::newRow("swings") << QList<uint64_t>{1250, 750, 750, 1250} << false << 50.0;
    }

    void steadiness()
    {
        QFETCH(QList<uint64_t>, rates);
        QFETCH(bool, stable);
        QFETCH(double, spread);
        const TSteadiness S = TSteadiness::Of(rates);
        QCOMPARE(S.Stable, stable);
        QCOMPARE(S.SpreadPct.value_or(-1), spread);
    }

    // "Quando estabilizar": judged on four rates after the five of the
    // warm-up, and over after 30 seconds whatever the rates do.
    void stabilityRule_data()
    {
        QTest::addColumn<QList<int64_t>>("rates");
        QTest::addColumn<int>("samples"); // taken when the test ends
        QTest::addColumn<int>("reason");
        QList<int64_t> Steady(40, 1000);
        QList<int64_t> RampThenSteady{100, 300, 600, 900, 1000};
        RampThenSteady << QList<int64_t>(35, 1000);
        QList<int64_t> OneOff{500, 500, 500, 500, 500, 1000, 1100, 1000, 1000, 1000, 1000, 1000};
        QList<int64_t> Swinging;
        for (int i = 0; i < 40; ++i)
            Swinging << (i / 2 % 2 ? 750 : 1250);
        QTest::newRow("steady from the start: not before the warm-up is over")
            << Steady << 9 << int(TStopReason::Stable);
        QTest::newRow("ramp, then steady") << RampThenSteady << 9 << int(TStopReason::Stable);
        QTest::newRow("a second 7% off waits for four good ones") << OneOff << 11 << int(TStopReason::Stable);
        QTest::newRow("never settles: 30 s") << Swinging << 30 << int(TStopReason::Duration);
        QTest::newRow("nothing arrives: 30 s") << QList<int64_t>(40, 0) << 30 << int(TStopReason::Duration);
    }

    void stabilityRule()
    {
        QFETCH(QList<int64_t>, rates);
        QFETCH(int, samples);
        QFETCH(int, reason);
        THandRun Run(RuleOf(std::nullopt, std::nullopt, true));
        QCOMPARE(Run.Seconds(rates), samples);
        QVERIFY(!Run.Test.IsRunning());
        QCOMPARE(int(Run.Test.StopReason()), reason);
        const TTestSummary S = TTestSummary::Of(Run.Test);
        QCOMPARE(S.Steadiness.Stable, reason == int(TStopReason::Stable));
        QCOMPARE(S.Seconds, double(samples));
    }

    // The time rule never ends a test early: a timer that comes a hair
    // early waits the rest; at the time, the last whole second's sample is
    // taken, also when it is due a moment after the deadline.
    void timeRule()
    {
        THandRun Run(RuleOf(std::nullopt, 3000, false));
        Run.Second(1000);
        Run.Second(1000);
        AdvanceTickCount(999);
        Run.Test.CheckDeadline(); // 2999 ms: too early
        QVERIFY(Run.Test.IsRunning());
        AdvanceTickCount(1);
        Run.Client->SetByteCount(3000);
        Run.Test.CheckDeadline();
        QVERIFY(!Run.Test.IsRunning());
        QCOMPARE(Run.Test.StopReason(), TStopReason::Duration);
        QCOMPARE(Run.Test.Rates(), (QList<uint64_t>{1000, 1000, 1000}));
        QCOMPARE(TTestSummary::Of(Run.Test).Seconds, 3.0);

        // Samples a few milliseconds late: the third is due 30 ms after the
        // deadline and is waited for; one due 100 ms after it is not.
        for (uint32_t Late : {30u, 100u}) {
            THandRun Slow(RuleOf(std::nullopt, 3000, false));
            for (int i = 0; i < 2; ++i) {
                AdvanceTickCount(1000 + Late / 2);
                Slow.Test.Tick();
            }
            AdvanceTickCount(3000 - 2 * (1000 + Late / 2));
            Slow.Test.CheckDeadline();
            QCOMPARE(Slow.Test.IsRunning(), Late == 30);
            if (Late == 30) {
                AdvanceTickCount(Late);
                Slow.Test.CheckDeadline();
                QVERIFY(!Slow.Test.IsRunning());
            }
            QCOMPARE(Slow.Test.Rates().size(), Late == 30 ? 3 : 2);
        }
    }

    // Whichever rule comes first ends the test; the summary names the rule
    // and what came after the last whole second.
    void bytesBeforeTime()
    {
        THandRun Run(RuleOf(5000, 10000, false));
        Run.Second(3000);
        Run.Second(2001);
        QCOMPARE(Run.Test.StopReason(), TStopReason::Limit);
        const TTestSummary S = TTestSummary::Of(Run.Test);
        QCOMPARE(TStopRule::KindName(S.Rule.Kind()), QStringLiteral("seconds"));
        QCOMPARE(S.Rule.Value(), 10.0);
        QCOMPARE(StopRuleText(S.Rule, TNumberSeparators()), QStringLiteral("Após 10 segundos ou 5000 bytes"));
        QCOMPARE(S.TailBytes, 0u);
        QCOMPARE(S.TailRate, std::nullopt); // stopped at the sample itself
    }

    void tailAfterTheLastSample()
    {
        THandRun Run(RuleOf(TStopRule::DefaultLimitBytes, std::nullopt, false));
        Run.Second(5000);
        Run.Client->SetByteCount(6000);
        AdvanceTickCount(500);
        Run.Test.Stop(TStopReason::Stopped);
        const TTestSummary S = TTestSummary::Of(Run.Test);
        QCOMPARE(S.BytesTotal, 6000u);
        QCOMPARE(S.TailBytes, 1000u);
        QCOMPARE(S.TailSeconds, 0.5);
        QCOMPARE(S.TailRate, std::optional<uint64_t>(2000));
    }

    // Every test that got data has a rate over its measured time, from the
    // start to the stop; one over before its first whole second has that
    // rate as its highest too, in the figures and in the text.
    void measuredRate_data()
    {
        QTest::addColumn<qint64>("firstSecond"); // bytes of a whole first second; -1: none
        QTest::addColumn<qint64>("after");       // bytes that came next, until the stop
        QTest::addColumn<uint32_t>("afterMs");
        QTest::addColumn<qint64>("measured");    // -1: none
        QTest::addColumn<qint64>("peak");
        QTest::addColumn<QStringList>("lines");  // média, medida, máxima
        QTest::newRow("a million bytes in half a second")
            << qint64(-1) << qint64(1000000) << 500u << qint64(2000000) << qint64(2000000)
            << QStringList{"Velocidade média: Tempo insuficiente", "Velocidade medida: 1.91 MB/s  (16.00 Mbps)",
                           "Velocidade máxima: 1.91 MB/s  (16.00 Mbps)"};
        QTest::newRow("nothing in half a second")
            << qint64(-1) << qint64(0) << 500u << qint64(-1) << qint64(0)
            << QStringList{"Velocidade média: Tempo insuficiente", "Velocidade medida: -",
                           "Velocidade máxima: 0.00 KB/s  (0.00 Kbps)"};
        QTest::newRow("bytes, but stopped within the first millisecond")
            << qint64(-1) << qint64(500) << 0u << qint64(-1) << qint64(0)
            << QStringList{"Velocidade média: Tempo insuficiente", "Velocidade medida: -",
                           "Velocidade máxima: 0.00 KB/s  (0.00 Kbps)"};
        QTest::newRow("a sampled second stays the highest")
            << qint64(1000) << qint64(3000) << 500u << qint64(2666) << qint64(1000)
            << QStringList{"Velocidade média: Tempo insuficiente", "Velocidade medida: 2.60 KB/s  (21.33 Kbps)",
                           "Velocidade máxima: 0.98 KB/s  (8.00 Kbps)"};
    }

    void measuredRate()
    {
        QFETCH(qint64, firstSecond);
        QFETCH(qint64, after);
        QFETCH(uint32_t, afterMs);
        QFETCH(QStringList, lines);
        THandRun Run(TStopRule{});
        if (firstSecond >= 0)
            Run.Second(firstSecond);
        Run.Client->SetByteCount(Run.Client->ByteCount() + after);
        AdvanceTickCount(afterMs);
        Run.Test.Stop(TStopReason::Stopped);
        const TTestSummary S = TTestSummary::Of(Run.Test);
        QTEST(S.MeasuredRate ? qint64(*S.MeasuredRate) : qint64(-1), "measured");
        QTEST(qint64(S.PeakRate), "peak");
        QCOMPARE(SummaryLines(S, TNumberSeparators()).mid(4, 3), lines);
    }

    void stopRuleText_data()
    {
        QTest::addColumn<TStopRule>("rule");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("value");
        QTest::newRow("default") << TStopRule() << "Após 200 MiB" << "bytes" << 209715200.0;
        QTest::newRow("2 GiB") << RuleOf(uint64_t(2) << 30, std::nullopt, false) << "Após 2 GiB" << "bytes"
                               << 2147483648.0;
        QTest::newRow("a million bytes") << RuleOf(1000000, std::nullopt, false) << "Após 1000000 bytes" << "bytes"
                                         << 1000000.0;
        QTest::newRow("15 s") << RuleOf(std::nullopt, 15000, false) << "Após 15 segundos" << "seconds" << 15.0;
        QTest::newRow("1 s") << RuleOf(std::nullopt, 1000, false) << "Após 1 segundo" << "seconds" << 1.0;
        QTest::newRow("2.5 s") << RuleOf(std::nullopt, 2500, false) << "Após 2,5 segundos" << "seconds" << 2.5;
        QTest::newRow("stable") << RuleOf(std::nullopt, std::nullopt, true) << "Quando estabilizar" << "stable"
                                << 30.0;
        QTest::newRow("stable, 1 GiB") << RuleOf(uint64_t(1) << 30, std::nullopt, true)
                                       << "Quando estabilizar ou 1 GiB" << "stable" << 30.0;
    }

    void stopRuleText()
    {
        QFETCH(TStopRule, rule);
        TNumberSeparators Portuguese;
        Portuguese.Thousand = QStringLiteral(" ");
        Portuguese.Decimal = QStringLiteral(",");
        QTEST(StopRuleText(rule, Portuguese), "text");
        QTEST(TStopRule::KindName(rule.Kind()), "kind");
        QTEST(rule.Value(), "value");
    }

    void reachProblem_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("problem");
        QTest::newRow("plain") << "ftp://127.0.0.1:2121/f" << "";
        QTest::newRow("no port: 21") << "ftp://host/f" << "";
        QTest::newRow("a service name") << "ftp://host:ftp/f" << "";
        QTest::newRow("65535") << "ftp://host:65535/f" << "";
        QTest::newRow("65536") << "ftp://host:65536/f" << "Porta inválida: 65536";
        QTest::newRow("an unknown service") << "ftp://host:nosuchservice/f" << "Porta inválida: nosuchservice";
        QTest::newRow("blank after the host") << "ftp://host :21/f" << "Nome de servidor inválido: \"host \"";
        QTest::newRow("leading blank") << "ftp:// host/f" << "Nome de servidor inválido: \" host\"";
        QTest::newRow("line feed") << "ftp://ho\nst/f" << "Nome de servidor inválido: \"ho\nst\"";
    }

    void reachProblem()
    {
        QFETCH(QString, address);
        QTEST(TTestAddress::Read(address, AnonymousPassword()).ReachProblem(), "problem");
    }

    // The lines a connection sends, measured with their line end against what
    // vsftpd (4096 bytes) and nginx (8192) take; the HTTP target as sent,
    // percent-encoded.
    void lineProblem_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("problem");
        QTest::newRow("RETR of 4096 bytes") << "ftp://host/" + QString(4089, u'f') << "";
        QTest::newRow("RETR of 4097 bytes")
            << "ftp://host/" + QString(4090, u'f')
            << "Endereço demasiado longo: a linha RETR teria 4097 bytes e o servidor aceita até 4096";
        QTest::newRow("CWD of 4096 bytes") << "ftp://host/" + QString(4090, u'd') + "/f" << "";
        QTest::newRow("CWD of 4097 bytes")
            << "ftps://host/" + QString(4091, u'd') + "/f"
            << "Endereço demasiado longo: a linha CWD teria 4097 bytes e o servidor aceita até 4096";
        QTest::newRow("GET of 8192 bytes") << "http://host/" + QString(8176, u'p') << "";
        QTest::newRow("GET of 8193 bytes")
            << "https://host/" + QString(8177, u'p')
            << "Endereço demasiado longo: a linha GET teria 8193 bytes e o servidor aceita até 8192";
        QTest::newRow("GET of 8193 bytes, a blank sent as %20")
            << "http://host/" + QString(4087, u'p') + ' ' + QString(4087, u'p')
            << "Endereço demasiado longo: a linha GET teria 8193 bytes e o servidor aceita até 8192";
    }

    void lineProblem()
    {
        QFETCH(QString, address);
        const TTestAddress Address = TTestAddress::Read(address, AnonymousPassword());
        QTEST(Address.LineProblem(), "problem");
        QTEST(Address.ReachProblem(), "problem");
    }

    // ---- The request chain ---------------------------------------------------------

    void chain_data()
    {
        QTest::addColumn<int>("rqType");
        QTest::addColumn<int>("errCode");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<QStringList>("next");
        QTest::addColumn<QString>("state");
        QTest::newRow("open -> USER") << int(ftpOpenAsync) << 0 << 220 << QStringList{"User"} << "login";
        QTest::newRow("USER 331 -> PASS") << int(ftpUserAsync) << 0 << 331 << QStringList{"Pass"} << "login";
        QTest::newRow("USER 230 -> CWD") << int(ftpUserAsync) << 0 << 230 << QStringList{"Cwd"} << "cwd";
        QTest::newRow("PASS -> CWD") << int(ftpPassAsync) << 0 << 230 << QStringList{"Cwd"} << "cwd";
        QTest::newRow("CWD -> TYPE") << int(ftpCwdAsync) << 0 << 250 << QStringList{"TypeSet"} << "type";
        QTest::newRow("TYPE -> RETR") << int(ftpTypeSetAsync) << 0 << 200 << QStringList{"Get"} << "downloading";
        QTest::newRow("RETR -> QUIT") << int(ftpGetAsync) << 0 << 226 << QStringList{"Quit"} << "quitting";
        QTest::newRow("QUIT: done") << int(ftpQuitAsync) << 0 << 221 << QStringList{} << "done";
        QTest::newRow("failed open: nothing") << int(ftpOpenAsync) << 500 << 500 << QStringList{} << "failed";
        QTest::newRow("failed RETR: QUIT") << int(ftpGetAsync) << 550 << 550 << QStringList{"Quit"} << "quitting";
    }

    void chain()
    {
        QFETCH(int, rqType);
        QFETCH(int, errCode);
        QFETCH(int, statusCode);
        QFETCH(QStringList, next);
        QFETCH(QString, state);
        TSpeedTest Test;
        QList<TProbeFtpClient *> Made;
        Test.SetSessionFactory([&Made] { return new TFtpTestSession(Made.emplace_back(new TProbeFtpClient)); });
        QSignalSpy Lines(&Test, &TSpeedTest::LogLine);
        Test.Start(SettingsFor(QStringLiteral("ftp://h/a/b/f"), 2));
        QCOMPARE(Made.size(), 2);
        QCOMPARE(Made[1]->Calls, QStringList{"Open"});
        QCOMPARE(Made[1]->HostDirName, QStringLiteral("a/b"));
        QCOMPARE(Made[1]->HostFileName, QStringLiteral("f"));
        QCOMPARE(Made[1]->Port, QStringLiteral("21"));
        QCOMPARE(Made[1]->LocalFileName, QStringLiteral("nul"));
        Made[1]->Calls.clear();
        Made[1]->SetStatusCode(statusCode);
        Made[1]->SetErrorMessage(QStringLiteral("%1 It failed").arg(statusCode));
        FtpSession(Test, 2)->FtpClientRequestDone(Made[1], TFtpRequest(rqType), uint16_t(errCode));
        QCOMPARE(Made[1]->Calls, next);
        QCOMPARE(ConnectionStateName(Test.Records()[1].State), state);
        QCOMPARE(ConnectionStateName(Test.Records()[0].State), QStringLiteral("connecting"));
        if (errCode != 0) {
            QCOMPARE(Lines.size(), 1);
            QCOMPARE(Lines[0][0].toString(), QStringLiteral("Ligação 2: ERRO: %1 It failed").arg(statusCode));
            QCOMPARE(Test.Records()[1].Failure.Text, QStringLiteral("%1 It failed").arg(statusCode));
        } else {
            QCOMPARE(Lines.size(), 0);
        }
    }

    // The end of every chain is told once, from the event loop, and only
    // when the last one has ended.
    void allChainsEndedOnceTheLastEnds()
    {
        TSpeedTest Test;
        QList<TProbeFtpClient *> Made;
        Test.SetSessionFactory([&Made] { return new TFtpTestSession(Made.emplace_back(new TProbeFtpClient)); });
        QSignalSpy Ended(&Test, &TSpeedTest::AllChainsEnded);
        Test.Start(SettingsFor(QStringLiteral("ftp://h/f"), 2));
        FtpSession(Test, 1)->FtpClientRequestDone(Made[0], ftpOpenAsync, 500);
        QTest::qWait(20);
        QCOMPARE(Ended.size(), 0);
        FtpSession(Test, 2)->FtpClientRequestDone(Made[1], ftpQuitAsync, 0);
        QCOMPARE(Ended.size(), 0); // not from inside the notification
        QTRY_COMPARE_WITH_TIMEOUT(Ended.size(), 1, 1000);
        QCOMPARE(ConnectionStateName(Test.Records()[0].State), QStringLiteral("failed"));
        QCOMPARE(ConnectionStateName(Test.Records()[1].State), QStringLiteral("done"));
    }

    void stop_data()
    {
        QTest::addColumn<int>("reason");
        QTest::addColumn<int>("listLength");
        QTest::newRow("stopped: the list empties") << int(TStopReason::Stopped) << 0;
        QTest::newRow("closed: the list keeps its length") << int(TStopReason::Closed) << 3;
    }

    void stop()
    {
        QFETCH(int, reason);
        QFETCH(int, listLength);
        TSpeedTest Test;
        QList<TProbeFtpClient *> Made;
        Test.SetSessionFactory([&Made] { return new TFtpTestSession(Made.emplace_back(new TProbeFtpClient)); });
        Test.Start(SettingsFor(QStringLiteral("ftp://h/f"), 3));
        Made[2]->SetByteCount(777);
        QList<QObject *> Destroyed;
        for (TProbeFtpClient *C : Made)
            connect(C, &QObject::destroyed, this, [&Destroyed](QObject *O) { Destroyed << O; });
        QSignalSpy Finished(&Test, &TSpeedTest::Finished);
        Test.Stop(TStopReason(reason));
        Test.Stop(TStopReason::Stopped); // a second stop does nothing
        QCOMPARE(Finished.size(), 1);
        QCOMPARE(Finished[0][0].value<TStopReason>(), TStopReason(reason));
        QCOMPARE(Destroyed.size(), 3);
        QCOMPARE(Test.Sessions().size(), listLength);
        QVERIFY(!Test.IsRunning());
        QCOMPARE(Test.FinalTotal(), 777u);
        Test.Tick(); // no test: no sample
    }

    // ---- Whole runs against the scripted server -------------------------------------

    // Three connections, each served 3000 bytes, ticked by hand: the samples
    // follow the bytes, every chain ends, and the run knows what each did.
    void wholeRunTickByTick()
    {
        ScriptedFtpServer Server;
        Server.setRetrSize(3000);
        Server.on("RETR", {Step::reply("150 Here\r\n"), Step::data(1000), Step::delay(200), Step::data(),
                           Step::closeData(), Step::reply("226 Done\r\n")});
        SetTickCount(7000000, true);
        TSpeedTest Test;
        QSignalSpy Samples(&Test, &TSpeedTest::Sampled);
        QSignalSpy Ended(&Test, &TSpeedTest::AllChainsEnded);
        QStringList Log;
        connect(&Test, &TSpeedTest::LogLine, this, [&Log](const QString &Line) { Log << Line; });
        Test.Start(SettingsFor(Server.url(QStringLiteral("d/f.bin")), 3));
        Test.Tick(); // too early for a sample: the first one spans a whole second
        AdvanceTickCount(250);
        QTRY_VERIFY_WITH_TIMEOUT(Server.dataBytesSent() >= 3000 && Test.Records()[0].FirstByteMs >= 0, ChainTimeoutMs);
        AdvanceTickCount(750);
        Test.Tick();
        QTRY_COMPARE_WITH_TIMEOUT(Ended.size(), 1, ChainTimeoutMs);
        AdvanceTickCount(1000);
        Test.Tick();

        QCOMPARE(Server.commands(0), (QList<QByteArray>{"USER anonymous", "PASS " + AnonymousPassword().toLatin1(),
                                                         "CWD d", "TYPE I", "PASV", "RETR f.bin", "QUIT"}));
        QCOMPARE(Samples.size(), 3);
        const auto Sample = [&Samples](int i) { return Samples[i][0].value<TMeterSample>(); };
        QVERIFY(!Sample(0).Sampled);
        QCOMPARE(Sample(1).ElapsedSeconds, 0u);
        QVERIFY(Sample(1).Total >= 3000); // at least the first block of each
        QCOMPARE(Sample(1).CurrentRate, Sample(1).Total); // over the second from the start
        QCOMPARE(Sample(2).Total, 9000u);
        QCOMPARE(Sample(2).Counts, (QList<int64_t>{3000, 3000, 3000}));
        QCOMPARE(Sample(2).ElapsedSeconds, 1u);
        QCOMPARE(Sample(1).CurrentRate + Sample(2).CurrentRate, 9000u); // every byte in one of the two seconds
        for (const TConnectionRecord &R : Test.Records()) {
            QCOMPARE(ConnectionStateName(R.State), QStringLiteral("done"));
            // The tick stood still at 250 ms from the greeting to the last byte.
            QCOMPARE(R.ConnectMs, 250);
            QCOMPARE(R.FirstByteMs, 250);
            QCOMPARE(R.Failure.Text, QString());
        }
        QVERIFY(Log.contains(QStringLiteral("Ligação 3: < 226 Done")));
        QVERIFY(!Log.join(u'\n').contains(QLatin1String("ERRO")));
        QCOMPARE(Test.PeakRate(), std::max(Sample(1).CurrentRate, Sample(2).CurrentRate));
        Test.Stop(TStopReason::Completed);
        QCOMPARE(Test.FinalTotal(), 9000u);
    }

    // Past the limit the run stops itself after reporting the sample.
    void limitStopsTheRun_data()
    {
        QTest::addColumn<qint64>("served");
        QTest::addColumn<bool>("stops");
        QTest::newRow("5000 of 5000: runs on") << qint64(2500) << false;
        QTest::newRow("5002 of 5000: stops") << qint64(2501) << true;
    }

    void limitStopsTheRun()
    {
        QFETCH(qint64, served);
        QFETCH(bool, stops);
        ScriptedFtpServer Server;
        Server.setRetrSize(served);
        TSpeedTest Test;
        TTestSettings Settings = SettingsFor(Server.url(QStringLiteral("f")), 2);
        Settings.Rule.LimitBytes = 5000;
        QSignalSpy Ended(&Test, &TSpeedTest::AllChainsEnded);
        QSignalSpy Finished(&Test, &TSpeedTest::Finished);
        QList<int> Order; // 1 sampled, 2 finished
        connect(&Test, &TSpeedTest::Sampled, this, [&Order] { Order << 1; });
        connect(&Test, &TSpeedTest::Finished, this, [&Order] { Order << 2; });
        Test.Start(Settings);
        if (stops) {
            // Nobody ticks: the bytes that pass the limit stop the run themselves.
            QTRY_COMPARE_WITH_TIMEOUT(Finished.size(), 1, ChainTimeoutMs);
            QCOMPARE(Test.StopReason(), TStopReason::Limit);
            QCOMPARE(Test.FinalTotal(), 5002u);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(Ended.size(), 1, ChainTimeoutMs);
            Test.Tick();
        }
        QCOMPARE(Test.IsRunning(), !stops);
        QCOMPARE(Order, stops ? (QList<int>{1, 2}) : (QList<int>{1}));
    }

    // On a fast line the tick comes far too late for a byte limit: the run
    // watches it as the data arrives (an upload's as the server acknowledges
    // it) and stops within a few blocks of it, FTP and HTTP alike, with
    // nobody ticking.
    void limitStopsAsDataArrives_data()
    {
        QTest::addColumn<bool>("http");
        QTest::addColumn<bool>("upload");
        QTest::newRow("ftp") << false << false;
        QTest::newRow("http") << true << false;
        QTest::newRow("ftp upload") << false << true;
    }

    void limitStopsAsDataArrives()
    {
        QFETCH(bool, http);
        QFETCH(bool, upload);
        const qint64 FileSize = 64 * 1024 * 1024;
        ScriptedFtpServer Ftp;
        Ftp.setRetrSize(FileSize);
        TScriptedHttpServer Http;
        QVERIFY(Http.Listen());
        Http.SetEndless("HTTP/1.1 200 OK\r\nContent-Length: 67108864\r\n\r\n", QByteArray(64 * 1024, 'x'));
        TSpeedTest Test;
        TTestSettings Settings = SettingsFor(http ? Http.UrlFor(QStringLiteral("/f")) : Ftp.url(QStringLiteral("f")), 2);
        Settings.Rule.LimitBytes = 1000000;
        if (upload)
            Settings.Direction = TTransferDirection::Upload;
        QSignalSpy Finished(&Test, &TSpeedTest::Finished);
        QSignalSpy Settled(&Test, &TSpeedTest::Settled);
        Test.Start(Settings);
        QTRY_COMPARE_WITH_TIMEOUT(Finished.size(), 1, ChainTimeoutMs);
        QCOMPARE(Test.StopReason(), TStopReason::Limit);
        QVERIFY2(Test.FinalTotal() > 1000000u && Test.FinalTotal() < 12000000u,
                 qPrintable(QString::number(Test.FinalTotal())));
        // An upload's wind-up sends the rest of what the kernel held: the
        // server's total is bounded as well, and is what was counted.
        QTRY_COMPARE_WITH_TIMEOUT(Settled.size(), 1, ChainTimeoutMs);
        QVERIFY2(Test.SettledTotal() >= Test.FinalTotal() && Test.SettledTotal() < 12000000u,
                 qPrintable(QString::number(Test.SettledTotal())));
        if (upload)
            QCOMPARE(uint64_t(Ftp.dataBytesReceived()), Test.SettledTotal());
    }

    // With latency measured the clock waits for every connection to log in,
    // but never past the idle bound: a server that never greets, or floods
    // instead of greeting, cannot keep a time rule from ending the test.
    void idleBoundStartsTheClock_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("silent") << "silent";
        QTest::newRow("flooding") << "flooding";
    }

    void idleBoundStartsTheClock()
    {
        QFETCH(QString, server);
        QTcpServer Silent; // accepts into its queue and never says a word
        QVERIFY(Silent.listen(QHostAddress::LocalHost));
        TFloodServer Flood("220-Welcome, and welcome again");
        QVERIFY(Flood.Port() != 0);
        const quint16 Port = server == QLatin1String("silent") ? Silent.serverPort() : Flood.Port();
        TSpeedTest Test;
        Test.Latency().IdleBoundMs = 300;
        TTestSettings Settings = SettingsFor(QStringLiteral("ftp://127.0.0.1:%1/f").arg(Port), 2);
        Settings.MeasureLatency = true;
        Settings.Rule = RuleOf(std::nullopt, 1000, false);
        QSignalSpy Clock(&Test, &TSpeedTest::ClockStarted);
        QSignalSpy Finished(&Test, &TSpeedTest::Finished);
        QElapsedTimer Timer;
        Timer.start();
        Test.Start(Settings);
        QTRY_COMPARE_WITH_TIMEOUT(Finished.size(), 1, ChainTimeoutMs);
        // The bound's coarse timer may come up to 5% early; the duration's precise one does not.
        QVERIFY2(Timer.elapsed() >= 1285 && Timer.elapsed() < 5000, qPrintable(QString::number(Timer.elapsed())));
        QCOMPARE(Clock.size(), 1);
        QCOMPARE(Test.StopReason(), TStopReason::Duration);
        QCOMPARE(Test.Latency().Samples().EndedBecause, QStringLiteral("a fase sem carga foi cortada aos 0.3 s"));
        QCOMPARE(Test.FinalTotal(), 0u);
    }

    // A connection that logs in after the bound cut the idle phase asks for
    // its file at once; the one that waited goes when the clock starts.
    void lateLoginDownloadsAtOnce()
    {
        ScriptedFtpServer Server;
        Server.setRetrSize(5000);
        Server.onSession(1, "GREETING", {Step::delay(800), Step::reply("220 Late\r\n")});
        TSpeedTest Test;
        Test.Latency().IdleBoundMs = 300;
        TTestSettings Settings = SettingsFor(Server.url(QStringLiteral("f")), 2);
        Settings.MeasureLatency = true;
        QSignalSpy Clock(&Test, &TSpeedTest::ClockStarted);
        QSignalSpy Ended(&Test, &TSpeedTest::AllChainsEnded);
        Test.Start(Settings);
        QTRY_COMPARE_WITH_TIMEOUT(Clock.size(), 1, ChainTimeoutMs);
        QCOMPARE(Server.commands(1), QList<QByteArray>{}); // still waiting for its greeting
        QTRY_COMPARE_WITH_TIMEOUT(Ended.size(), 1, ChainTimeoutMs);
        for (const TConnectionRecord &R : Test.Records())
            QCOMPARE(ConnectionStateName(R.State), QStringLiteral("done"));
        QCOMPARE(Test.FinalTotal(), 10000u);
        QCOMPARE(Test.Latency().Samples().EndedBecause, QStringLiteral("a fase sem carga foi cortada aos 0.3 s"));
    }

    // How a test whose every chain ended ends: a connection that finished
    // its download makes it completed; data that came before every
    // connection failed does not.
    void chainsEndedReason_data()
    {
        QTest::addColumn<int>("cutShort"); // connections whose data connection is reset mid-file
        QTest::addColumn<QString>("reason");
        QTest::newRow("none failed") << 0 << "completed";
        QTest::newRow("one of two failed") << 1 << "completed";
        QTest::newRow("both failed after data") << 2 << "failed";
    }

    void chainsEndedReason()
    {
        QFETCH(int, cutShort);
        ScriptedFtpServer Server;
        Server.setRetrSize(3000);
        for (int Session = 0; Session < cutShort; ++Session)
            Server.onSession(Session, "RETR", {Step::reply("150 Here\r\n"), Step::data(1000), Step::resetData(),
                                               Step::reply("426 Connection closed; transfer aborted\r\n")});
        TSpeedTest Test;
        QSignalSpy Ended(&Test, &TSpeedTest::AllChainsEnded);
        Test.Start(SettingsFor(Server.url(QStringLiteral("f")), 2));
        QTRY_COMPARE_WITH_TIMEOUT(Ended.size(), 1, ChainTimeoutMs);
        QVERIFY(Test.FinalTotal() > 0);
        QTEST(StopReasonName(Test.ChainsEndedReason()), "reason");
    }

    // Failures of every connection: each chain ends, with the first failing
    // line kept as the connection's error.
    void failures_data()
    {
        QTest::addColumn<QString>("user");      // before "@"; empty: anonymous
        QTest::addColumn<QByteArray>("verb");   // scripted to fail; empty: refuse the connection
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("error");     // empty: only that it is not empty
        QTest::newRow("550 to RETR") << QString() << QByteArray("RETR") << QByteArray("550 No such file\r\n")
                                     << "failed" << "550 No such file";
        QTest::newRow("530 to PASS") << QString() << QByteArray("PASS") << QByteArray("530 Login incorrect\r\n")
                                     << "failed" << "530 Login incorrect";
        QTest::newRow("331 and no password: abandoned") << QStringLiteral("joe") << QByteArray() << QByteArray()
                                                        << "abandoned" << QString();
    }

    void failures()
    {
        QFETCH(QString, user);
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, reply);
        QFETCH(QString, state);
        QFETCH(QString, error);
        ScriptedFtpServer Server;
        if (!verb.isEmpty())
            Server.on(verb, {Step::reply(reply)});
        QString Address = Server.url(QStringLiteral("f"));
        if (!user.isEmpty())
            Address.replace(QLatin1String("ftp://"), QStringLiteral("ftp://%1@").arg(user));
        TSpeedTest Test;
        QSignalSpy Ended(&Test, &TSpeedTest::AllChainsEnded);
        Test.Start(SettingsFor(Address, 2));
        QTRY_COMPARE_WITH_TIMEOUT(Ended.size(), 1, ChainTimeoutMs);
        for (const TConnectionRecord &R : Test.Records()) {
            QCOMPARE(ConnectionStateName(R.State), state);
            QCOMPARE(R.Failure.Text, error);
        }
        QCOMPARE(Test.FinalTotal(), 0u);
    }

    // A connection's first failure is one value: its kind, its line and the
    // code the protocol gave it (0 when none).
    void failureIsOneValue_data()
    {
        QTest::addColumn<bool>("http");
        QTest::addColumn<QByteArray>("reply"); // FTP: to RETR; HTTP: the whole response
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("code");
        QTest::newRow("ftp 550 to RETR") << false << QByteArray("550 No such file\r\n") << int(TFailureKind::Reply)
                                         << "550 No such file" << 550;
        QTest::newRow("http 404") << true << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                                  << int(TFailureKind::Reply) << "HTTP/1.1 404 Not Found" << 404;
        QTest::newRow("http body short") << true << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")
                                        << int(TFailureKind::Network)
                                        << "Ligação fechada a 3 de 10 bytes do corpo" << 0;
    }

    void failureIsOneValue()
    {
        QFETCH(bool, http);
        QFETCH(QByteArray, reply);
        ScriptedFtpServer Ftp;
        Ftp.on("RETR", {Step::reply(reply)});
        TScriptedHttpServer Http;
        QVERIFY(Http.Listen());
        Http.SetResponse(reply);
        TSpeedTest Test;
        QSignalSpy Ended(&Test, &TSpeedTest::AllChainsEnded);
        Test.Start(SettingsFor(http ? Http.UrlFor(QStringLiteral("/f")) : Ftp.url(QStringLiteral("f")), 1));
        QTRY_COMPARE_WITH_TIMEOUT(Ended.size(), 1, ChainTimeoutMs);
        const TFailure &Failure = Test.Records()[0].Failure;
        QVERIFY(Failure.Failed());
        QTEST(int(Failure.Kind), "kind");
        QTEST(Failure.Text, "text");
        QTEST(Failure.Code, "code");
        Test.Stop(TStopReason::Failed);
    }

    void refusedConnectionFailsTheOpen()
    {
        quint16 Port = 0;
        {
            ScriptedFtpServer Gone; // a port that was just free
            Port = Gone.port();
        }
        TSpeedTest Test;
        QSignalSpy Ended(&Test, &TSpeedTest::AllChainsEnded);
        QStringList Log;
        connect(&Test, &TSpeedTest::LogLine, this, [&Log](const QString &Line) { Log << Line; });
        Test.Start(SettingsFor(QStringLiteral("ftp://127.0.0.1:%1/f").arg(Port), 1));
        QTRY_COMPARE_WITH_TIMEOUT(Ended.size(), 1, ChainTimeoutMs);
        QCOMPARE(ConnectionStateName(Test.Records()[0].State), QStringLiteral("failed"));
        QCOMPARE(Test.Records()[0].Failure.Text, QStringLiteral("500 Connect error - Connection refused (#10061)"));
        QCOMPARE(Log, QStringList{"Ligação 1: ERRO: 500 Connect error - Connection refused (#10061)"});
    }
};

QTEST_MAIN(TstSpeedTest)
#include "tst_speedtest.moc"
