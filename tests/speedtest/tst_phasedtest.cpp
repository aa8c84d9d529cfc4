// A test as a list of phases: the order, each phase's own rule and figures,
// the user's stop, and the uploads that wind up after their phase.
#include "platform/payloadblock.h"
#include "speedtest/phasedtest.h"
#include "speedtest/speedtest.h"
#include "speedtest/testsessionlistener.h"
#include "speedtest/testsummary.h"
#include "speedtest/windupoutcome.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// A connection that needs no server: ready at once; a download moves 1000
// bytes in one block and ends, an upload moves 1000 every 10 ms until the
// run stops, and winds up a little later, the server then holding 500 bytes
// more than were acknowledged at the stop.
class TFakeSession : public QObject, public TTestSession
{
public:
    struct TLog
    {
        QList<int64_t> PayloadSizes; // per session started; 0: none given
        QList<TSocketFamily> Families; // per session started
        QList<bool> IdleCarried;       // per session started
        int WindUps = 0;
        int Destroyed = 0;
        bool RefuseDelete = false; // the wind-up's deletion is refused
    };

    explicit TFakeSession(TLog &Log) : m_log(Log) {}
    ~TFakeSession() override { ++m_log.Destroyed; }

    void Start(TTestSessionListener &Listener, const TTestSettings &Settings, const TSessionShared &Shared) override
    {
        m_listener = &Listener;
        m_upload = Settings.Direction == TTransferDirection::Upload;
        m_log.PayloadSizes << (Shared.Payload ? Shared.Payload->Size() : 0);
        m_log.Families << Settings.Family;
        m_log.IdleCarried << Settings.IdleCarried.has_value();
        QTimer::singleShot(0, this, [this] {
            m_listener->SessionConnected(*this);
            m_listener->SessionReady(*this);
        });
    }
    int64_t ByteCount() const override { return m_bytes; }
    int DataHandle() const override { return -1; }
    void StartTransfer() override
    {
        connect(&m_blocks, &QTimer::timeout, this, [this] {
            m_bytes += 1000;
            m_listener->SessionFirstByte(*this);
            m_listener->SessionDataArrived(*this);
            if (!m_upload) {
                m_blocks.stop();
                m_listener->SessionEnded(*this, TConnectionState::Done);
            }
        });
        m_blocks.start(m_upload ? 10 : 0);
    }
    void WindUp(std::function<void(const TWindUpOutcome &)> Done) override
    {
        ++m_log.WindUps;
        m_blocks.stop();
        QTimer::singleShot(20, this, [this, Done = std::move(Done)] {
            TWindUpOutcome Outcome = TWindUpOutcome::Counted(m_bytes + 500);
            Outcome.Confirmed = true;
            if (m_log.RefuseDelete)
                Outcome.DeleteFailure = TFailure{TFailureKind::Reply, QStringLiteral("550 Permission denied."), 550};
            Done(Outcome);
        });
    }
    void Reopen() override {}

private:
    TLog &m_log;
    TTestSessionListener *m_listener = nullptr;
    bool m_upload = false;
    int64_t m_bytes = 0;
    QTimer m_blocks;
};

struct TPhaseSeen
{
    TTransferDirection Direction;
    TStopRule Rule;
    TStopReason Reason;
    uint64_t Total;
};

} // namespace

Q_DECLARE_METATYPE(TStopRule)
Q_DECLARE_METATYPE(TTestPhase)

class TestPhasedTest : public QObject
{
    Q_OBJECT

private:
    TFakeSession::TLog Log;
    TSpeedTest Run;
    TPhasedTest Phases{Run};
    QList<TPhaseSeen> Seen;

    TTestSettings Settings(const TStopRule &Rule)
    {
        TTestSettings Result;
        Result.Address = TTestAddress::Read(QStringLiteral("ftp://127.0.0.1/f.bin"), QStringLiteral("x"));
        Result.Connections = 2;
        Result.Rule = Rule;
        return Result;
    }

private slots:
    void init()
    {
        Log = {};
        Seen.clear();
        Run.SetSessionFactory([this] { return new TFakeSession(Log); });
        disconnect(&Run, nullptr, this, nullptr);
        connect(&Run, &TSpeedTest::Finished, this, [this](TStopReason Reason) {
            Seen << TPhaseSeen{Run.Settings().Direction, Run.Settings().Rule, Reason, Run.FinalTotal()};
        });
        // As the views do: nothing more can arrive, so the phase ends.
        connect(&Run, &TSpeedTest::AllChainsEnded, this, [this] {
            if (Run.IsRunning())
                Run.Stop(Run.ChainsEndedReason());
        });
    }

    // Handlers a test added hold its locals: none outlives it.
    void cleanup()
    {
        disconnect(&Run, nullptr, this, nullptr);
        disconnect(&Phases, nullptr, this, nullptr);
    }

    void bothDirectionsRunInTurn()
    {
        QSignalSpy Starting(&Phases, &TPhasedTest::PhaseStarting);
        QSignalSpy PhaseEnded(&Phases, &TPhasedTest::PhaseEnded);
        QSignalSpy Ended(&Phases, &TPhasedTest::Ended);
        QSignalSpy WoundUp(&Run, &TSpeedTest::WoundUp);
        Phases.Start(Settings(TStopRule::AfterBytes(2500)), PhasesOf(TDirectionChoice::Both));
        QVERIFY(Ended.wait(5000));

        QCOMPARE(Starting.size(), 2);
        QCOMPARE(Starting.at(1).at(0).toInt(), 1);
        QCOMPARE(PhaseEnded.size(), 2);
        QCOMPARE(PhaseEnded.at(0), (QVariantList{0, false}));
        QCOMPARE(PhaseEnded.at(1), (QVariantList{1, true}));
        QCOMPARE(Seen.size(), 2);
        QCOMPARE(Seen[0].Direction, TTransferDirection::Download);
        QCOMPARE(Seen[0].Reason, TStopReason::Completed);
        QCOMPARE(Seen[0].Total, uint64_t(2000));
        // The rule given applies to each phase, upload too.
        QCOMPARE(Seen[1].Direction, TTransferDirection::Upload);
        QCOMPARE(Seen[1].Rule, TStopRule::AfterBytes(2500));
        QCOMPARE(Seen[1].Reason, TStopReason::Limit);
        QVERIFY(Seen[1].Total >= 3000);
        QVERIFY(Phases.MovedData());
        QVERIFY(!Phases.IsRunning());

        // Only the upload's connections are given the bytes to send, one
        // block of 4 MiB, and only they wind up before they go.
        QCOMPARE(Log.PayloadSizes, (QList<int64_t>{0, 0, 4194304, 4194304}));
        QCOMPARE(Log.WindUps, 2);
        QVERIFY(Run.IsWindingUp() || WoundUp.size() == 1);
        if (WoundUp.isEmpty())
            QVERIFY(WoundUp.wait(2000));
        QVERIFY(!Run.IsWindingUp());
        QCOMPARE(Log.Destroyed, 4);
        QCOMPARE(Ended.size(), 1);
    }

    // Each family in turn, both directions in each; the idle probes run in
    // the first phase of each family and its second phase carries them.
    void bothFamiliesRunInTurn()
    {
        QSignalSpy Starting(&Phases, &TPhasedTest::PhaseStarting);
        QSignalSpy Ended(&Phases, &TPhasedTest::Ended);
        TTestSettings Given = Settings(TStopRule::AfterBytes(1500));
        Given.Connections = 1;
        Given.MeasureLatency = true;
        Run.Latency().IdleBoundMs = 300;
        Phases.Start(Given, PhasesOf(TDirectionChoice::Both, TFamilyChoice::Both));
        QVERIFY(Ended.wait(10000));

        QCOMPARE(Starting.size(), 4);
        const QList<TTestPhase> Expected{{TTransferDirection::Download, TSocketFamily::IPv4},
                                         {TTransferDirection::Upload, TSocketFamily::IPv4},
                                         {TTransferDirection::Download, TSocketFamily::IPv6},
                                         {TTransferDirection::Upload, TSocketFamily::IPv6}};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(Starting.at(i).at(1).value<TTestPhase>(), Expected[i]);
        QCOMPARE(Log.Families, (QList<TSocketFamily>{TSocketFamily::IPv4, TSocketFamily::IPv4, TSocketFamily::IPv6,
                                                     TSocketFamily::IPv6}));
        QCOMPARE(Log.IdleCarried, (QList<bool>{false, true, false, true}));
        QCOMPARE(PhaseTitle(2, 4, Expected[2]), QStringLiteral("Fase 3 de 4: Download (IPv6)"));
        QCOMPARE(PhaseTitle(1, 2, TTestPhase{TTransferDirection::Upload}), QStringLiteral("Fase 2 de 2: Upload"));
        Run.Latency().IdleBoundMs = TLatencyMonitor::DefaultIdleBoundMs;
    }

    void familyChoices_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<QList<TTestPhase>>("expected");
        QTest::newRow("any") << int(TFamilyChoice::Any) << QList<TTestPhase>{{TTransferDirection::Upload}};
        QTest::newRow("ipv6 only")
            << int(TFamilyChoice::IPv6) << QList<TTestPhase>{{TTransferDirection::Upload, TSocketFamily::IPv6}};
        QTest::newRow("both, ipv4 first")
            << int(TFamilyChoice::Both)
            << QList<TTestPhase>{{TTransferDirection::Upload, TSocketFamily::IPv4},
                                 {TTransferDirection::Upload, TSocketFamily::IPv6}};
    }

    void familyChoices()
    {
        QFETCH(int, choice);
        QFETCH(QList<TTestPhase>, expected);
        QCOMPARE(PhasesOf(TDirectionChoice::Upload, TFamilyChoice(choice)), expected);
    }

    // The user's stop ends the phase that runs and skips the rest.
    void stopSkipsTheRest()
    {
        QSignalSpy Ended(&Phases, &TPhasedTest::Ended);
        QSignalSpy PhaseEnded(&Phases, &TPhasedTest::PhaseEnded);
        connect(&Phases, &TPhasedTest::PhaseStarting, this, [this] {
            QTimer::singleShot(0, this, [this] { Phases.Stop(TStopReason::Stopped); });
        });
        Phases.Start(Settings(TStopRule::AfterBytes(1500)), PhasesOf(TDirectionChoice::Both));
        QVERIFY(Ended.wait(5000));
        disconnect(&Phases, &TPhasedTest::PhaseStarting, this, nullptr);
        QTest::qWait(50);
        QCOMPARE(Seen.size(), 1);
        QCOMPARE(Seen[0].Direction, TTransferDirection::Download);
        QCOMPARE(Seen[0].Reason, TStopReason::Stopped);
        QCOMPARE(PhaseEnded.size(), 1);
        QCOMPARE(PhaseEnded.at(0), (QVariantList{0, true}));
        QCOMPARE(Ended.size(), 1);
        QCOMPARE(Log.WindUps, 0);
    }

    // Stopped between two phases, the test is over at once: the next phase
    // never starts, and a new test may start before the queued Ended, which
    // then never comes for the old one.
    void stopBetweenPhasesAndStartAgain()
    {
        QSignalSpy Ended(&Phases, &TPhasedTest::Ended);
        QSignalSpy Starting(&Phases, &TPhasedTest::PhaseStarting);
        QSignalSpy PhaseEnded(&Phases, &TPhasedTest::PhaseEnded);
        Phases.Start(Settings(TStopRule::AfterBytes(1500)), PhasesOf(TDirectionChoice::Both));
        QVERIFY(PhaseEnded.wait(5000)); // back here before the next phase's queued start
        QCOMPARE(PhaseEnded.at(0), (QVariantList{0, false}));
        Phases.Stop(TStopReason::Stopped);
        Phases.Start(Settings(TStopRule::AfterBytes(1500)), PhasesOf(TDirectionChoice::Download));
        QVERIFY(Ended.wait(5000));
        QTest::qWait(50);
        QCOMPARE(Ended.size(), 1); // the new test's
        QCOMPARE(Starting.size(), 2);
        QCOMPARE(Seen.size(), 2);
        QCOMPARE(Seen[1].Direction, TTransferDirection::Download);
        QCOMPARE(Log.WindUps, 0); // no upload ever started
    }

    // An upload's figures end at the stop, its bytes once its files are
    // confirmed: the summary's total is what the servers hold, and a refused
    // deletion is a warning of the connection, told in the log too. The
    // next phase waits for that, so that it has the line to itself.
    void uploadSettlesBeforeTheNextPhase()
    {
        Log.RefuseDelete = true;
        QStringList Events;
        QStringList Lines;
        QList<TTestSummary> Summaries;
        connect(&Run, &TSpeedTest::Finished, this, [&] { Events << QStringLiteral("finished"); });
        connect(&Run, &TSpeedTest::Settled, this, [&] {
            Events << QStringLiteral("settled");
            Summaries << TTestSummary::Of(Run);
        });
        connect(&Run, &TSpeedTest::LogLine, this, [&](const QString &Line) { Lines << Line; });
        connect(&Phases, &TPhasedTest::PhaseStarting, this, [&] { Events << QStringLiteral("starting"); });
        QSignalSpy Ended(&Phases, &TPhasedTest::Ended);
        Phases.Start(Settings(TStopRule::AfterBytes(2500)),
                     {TTestPhase{TTransferDirection::Upload}, TTestPhase{TTransferDirection::Download}});
        QVERIFY(Ended.wait(5000));

        QCOMPARE(Events, (QStringList{QStringLiteral("starting"), QStringLiteral("finished"), QStringLiteral("settled"),
                                      QStringLiteral("starting"), QStringLiteral("finished"),
                                      QStringLiteral("settled")}));
        QCOMPARE(Summaries.size(), 2);
        const TTestSummary &Up = Summaries[0];
        QCOMPARE(Up.Direction, TTransferDirection::Upload);
        QCOMPARE(Up.BytesTotal, Seen[0].Total + 1000); // 500 more on each of the two servers' files
        QCOMPARE(Up.PerConnection.size(), 2);
        const QString Warning = QStringLiteral("o ficheiro enviado ficou no servidor: 550 Permission denied.");
        for (const TConnectionSummary &C : Up.PerConnection)
            QCOMPARE(C.Warnings, QStringList{Warning});
        QVERIFY(Lines.contains(QStringLiteral("Ligação 2: AVISO: ") + Warning));
        // A download has nothing to wind up: its total is the one at the stop.
        QCOMPARE(Summaries[1].BytesTotal, uint64_t(2000));
        QCOMPARE(Summaries[1].PerConnection[0].Warnings, QStringList());
    }

    // A new test started while an upload still winds up settles it at once,
    // with its counts at the stop; its wind-ups' later word is dropped.
    void startWhileSettlingSettlesAtOnce()
    {
        QSignalSpy Settled(&Run, &TSpeedTest::Settled);
        QList<uint64_t> Totals;
        connect(&Run, &TSpeedTest::Settled, this, [&] { Totals << Run.SettledTotal(); });
        TTestSettings Up = Settings(TStopRule::AfterBytes(2500));
        Up.Direction = TTransferDirection::Upload;
        Run.Start(Up);
        QVERIFY(QTest::qWaitFor([&] { return !Run.IsRunning(); }, 5000));
        QVERIFY(!Run.IsSettled());
        const uint64_t AtStop = Run.FinalTotal();
        Run.Start(Settings(TStopRule::AfterBytes(1500)));
        QCOMPARE(Settled.size(), 1);
        QCOMPARE(Totals, QList<uint64_t>{AtStop});
        QVERIFY(Settled.wait(5000)); // the download's own
        QTest::qWait(100);           // the upload's wind-ups have come and gone meanwhile
        QCOMPARE(Settled.size(), 2);
        QCOMPARE(Totals.last(), uint64_t(2000));
        QVERIFY(!Run.IsWindingUp());
    }

    void phaseRule_data()
    {
        QTest::addColumn<TStopRule>("given");
        QTest::addColumn<int>("direction");
        QTest::addColumn<TStopRule>("expected");
        const int Down = int(TTransferDirection::Download), Up = int(TTransferDirection::Upload);
        QTest::newRow("default, download") << TStopRule{} << Down << TStopRule{};
        QTest::newRow("default, upload: 15 s") << TStopRule{} << Up << TStopRule::AfterSeconds(15);
        QTest::newRow("time given, upload") << TStopRule::AfterSeconds(3) << Up << TStopRule::AfterSeconds(3);
        QTest::newRow("bytes given, upload") << TStopRule::AfterBytes(1000) << Up << TStopRule::AfterBytes(1000);
        QTest::newRow("stable, upload") << TStopRule::WhenStable() << Up << TStopRule::WhenStable();
    }

    void phaseRule()
    {
        QFETCH(TStopRule, given);
        QFETCH(int, direction);
        QFETCH(TStopRule, expected);
        const TStopRule Rule = PhaseRule(given, TTransferDirection(direction));
        QCOMPARE(Rule, expected);
        if (TTransferDirection(direction) == TTransferDirection::Upload && given == TStopRule{})
            QCOMPARE(Rule.DurationMs, std::optional<uint32_t>(15000));
    }

    void directionNames()
    {
        QCOMPARE(PhasesOf(TDirectionChoice::Upload), (QList<TTestPhase>{{TTransferDirection::Upload}}));
        QCOMPARE(DirectionName(TTransferDirection::Upload), QStringLiteral("upload"));
        TTransferDirection Read = TTransferDirection::Download;
        QVERIFY(DirectionFromName(QStringLiteral("upload"), Read));
        QCOMPARE(Read, TTransferDirection::Upload);
        QVERIFY(!DirectionFromName(QStringLiteral("Upload"), Read));
    }
};


QTEST_GUILESS_MAIN(TestPhasedTest)
#include "tst_phasedtest.moc"
