#pragma once

#include "latency/latencymonitor.h"
#include "platform/linkwatch.h"
#include "speedtest/connectionrecord.h"
#include "speedtest/steadiness.h"
#include "speedtest/stopreason.h"
#include "speedtest/testsession.h"
#include "speedtest/testsessionlistener.h"
#include "speedtest/testsettings.h"
#include "speedtest/throughputmeter.h"
#include "tls/certificatecheck.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

class TPayloadBlock;
class TTlsContext;

// One speed test: that many connections to one server, each downloading the
// same file and throwing it away, and the meter over them. It knows nothing
// of windows; the window and the command line are views that start and stop
// it, drive its tick and show what it reports. Every connection is a
// TTestSession of the kind the address's scheme names, which runs its
// protocol's chain and tells the run what happened; the records, log
// prefixes, meter, stops and probes are the same for every protocol. A
// failure writes an "ERRO" line.
//
// With MeasureLatency, a connection that is ready to transfer waits there
// until every other one is too (or has ended) and the idle probes are done,
// then all start at once. Connections are destroyed only by Stop, never from
// inside one of their own notifications.
class TSpeedTest : public QObject, private TTestSessionListener
{
    Q_OBJECT

public:
    // Makes a connection of a test, owned by the test.
    using TSessionFactory = std::function<TTestSession *()>;

    explicit TSpeedTest(QObject *Parent = nullptr);
    ~TSpeedTest() override; // silent: sends nothing, reports nothing

    // Makes the connections of every test from here on; by default each is
    // the session its address's scheme names.
    void SetSessionFactory(TSessionFactory Factory);

    // Starts a test; one must not be running.
    void Start(const TTestSettings &Settings);
    // Ends the running test: destroys every connection (nothing is sent, no
    // pending notification arrives), then reports Finished. A window that
    // closes keeps the list's length with no connection in it. An upload's
    // connections leave the list as well, but wind up first (close their
    // transfers, have them confirmed, delete their files) and go after.
    void Stop(TStopReason Reason);
    // Uploads of ended tests are still winding up; WoundUp comes once the
    // last has gone.
    bool IsWindingUp() const { return !m_windingUp.isEmpty(); }
    // The last test ended and its figures are final (Settled came).
    bool IsSettled() const { return !m_running && m_settling == 0; }
    // The once-a-second sample, from whatever tick source drives the test.
    // The tick source starts over with the test, so that the first sample
    // spans one second from the start. Passing the byte limit, or the speed
    // settling under a stability rule, stops the test after the sample is
    // reported. The byte limit is also watched as data arrives, and stops
    // the test the same way from the event loop.
    void Tick();
    // Ends the test by its time rule once the deadline has come: a last
    // sample when one is due, then the stop. Before the deadline it only
    // waits the rest. The test's own precise timer calls it; a test that
    // sets the tick may too.
    void CheckDeadline();

    bool IsRunning() const { return m_running; }
    // The connections of the running test, numbered from 1 (index 0 is
    // connection 1; null for one that never started); empty when no test has
    // run or after a stop.
    const QList<TTestSession *> &Sessions() const { return m_sessions; }
    const QList<TConnectionRecord> &Records() const { return m_records; }
    TThroughputMeter &Meter() { return m_meter; }
    const TThroughputMeter &Meter() const { return m_meter; }
    const TTestSettings &Settings() const { return m_settings; }
    const TLatencyMonitor &Latency() const { return m_latency; }
    TLatencyMonitor &Latency() { return m_latency; }

    QDateTime StartedAt() const { return m_startedAt; } // UTC
    uint32_t StartTick() const { return m_startTick; }
    // When the test's clock started: the start itself, or with latency
    // measured the end of the idle probes.
    uint32_t ClockTick() const { return m_clockTick; }
    uint32_t EndTick() const { return m_endTick; }     // when the last test ended
    uint64_t PeakRate() const { return m_peakRate; }   // highest current-speed sample
    const QList<uint64_t> &Rates() const { return m_rates; } // every current-speed sample, in order
    TSteadiness Steadiness() const { return TSteadiness::Of(m_rates); }
    std::optional<uint64_t> LastAverage() const { return m_lastAverage; }
    uint64_t FinalTotal() const;                        // bytes of the last test at its end
    // After Settled: an upload's payload the server holds, what it
    // acknowledged by the end of the wind-up; otherwise FinalTotal.
    uint64_t SettledTotal() const;
    TStopReason StopReason() const { return m_stopReason; }
    // How a test whose every chain has ended ends: completed when data
    // arrived and a connection finished its download, failed when none did
    // (data that arrived before every connection failed is no completed test).
    TStopReason ChainsEndedReason() const;
    bool AnyChainRunning() const;
    // When the tick source should come next: when the next sample is due
    // while a test runs (so that no tick lands a hair too early and is
    // wasted), a second otherwise.
    uint32_t MsUntilNextTick() const;

    // "Ligação N: ", the prefix of every log line of connection N.
    static QString ConnectionPrefix(int N);

    // The answer to CertificateUnverified. Trusted: the fingerprint is
    // trusted for the rest of the test and the connections that waited open
    // again; not trusted: they end with the check's reason in the log.
    void AnswerCertificate(bool Trusted);

signals:
    void Sampled(const TMeterSample &Sample);
    void LogLine(const QString &Line);
    // Every connection's chain has ended, so nothing more can arrive. Comes
    // from the event loop, never from inside a connection's notification,
    // so a receiver may stop the test.
    void AllChainsEnded();
    void Finished(TStopReason Reason);
    // The meter starts over: with latency measured, once the idle probes are
    // done and the downloads ask for their files. The tick source starts its
    // second, and the time rules their count, from here.
    void ClockStarted();
    // With AskToTrust: a connection's certificate failed its check; it and
    // any other that fails the same way wait for AnswerCertificate. Once per
    // test, from the event loop, so that a receiver may ask with a modal box.
    void CertificateUnverified(const QString &Host, int Port, const TCertificateCheck &Check);
    // The ended test's figures are final: each of its uploads was confirmed
    // (or not) and its file deleted (or not), what the server holds is in
    // the records (SettledBytes) with what went wrong after the stop
    // (Warnings, also told as log lines). Once the last upload has wound
    // up, from the event loop; right after Finished's receivers when there
    // is nothing to wind up. A test started before then settles the
    // earlier one at once, with its counts at the stop.
    void Settled();
    // The last upload connection that was winding up has gone.
    void WoundUp();

private:
    // What every connection tells the run (TTestSessionListener).
    void SessionStateChanged(TTestSession &Session, TConnectionState State) override;
    void SessionConnected(TTestSession &Session) override;
    void SessionSocketConnected(TTestSession &Session, int Handle) override;
    void SessionFirstByte(TTestSession &Session) override;
    void SessionDataArrived(TTestSession &Session) override;
    void SessionLog(TTestSession &Session, const QString &Line) override;
    void SessionFailed(TTestSession &Session, const TFailure &Failure) override;
    void SessionEnded(TTestSession &Session, TConnectionState State) override;
    void SessionReady(TTestSession &Session) override;
    bool SessionUntrusted(TTestSession &Session, const QString &Host, int Port, const TCertificateCheck &Check,
                          const TFailure &Failure) override;

    void StartSession(int N);
    // False: the connection fails as any other that could not open.
    bool HoldForTrust(int N, const QString &Host, int Port, const TCertificateCheck &Check, const TFailure &Failure);
    void AskToTrust(const QString &Host, int Port, const TCertificateCheck &Check);
    void ReopenHeldForTrust();
    void FailHeldForTrust();
    int ConnectionNumber(const TTestSession &Session) const; // from 1
    void NoteFirstByte(int N);
    void NoteFailure(int N, const TFailure &Failure);
    void DropConnections();
    void WindUp(int N);
    void NoteWindUp(int N, const TWindUpOutcome &Outcome);
    void Settle();
    void EndChain(TConnectionRecord &Record, TConnectionState State);
    // A connection fails from here, not from its session: one that could not
    // even open, or one whose way out went.
    void FailChain(int N, const TFailure &Failure);
    // The bound interface went down: a tied socket hears nothing of it, so
    // every chain still running fails here, keeping the bytes it counted.
    void LinkLost(const QString &Why);
    int64_t MsSinceStart() const;
    QList<int64_t> Counts() const;
    bool SettledAfterWarmUp() const;
    void CheckByteLimit(TTestSession &Session);
    void StartClock();
    void ArmDeadline();
    void HoldForIdle(TTestSession *Session);
    void BeginIdleWhenAllHeld();
    void StartHeldTransfers();
    void StartTransfer(TTestSession *Session);
    QList<int> DataHandles() const;

    TSessionFactory m_factory;
    TTestSettings m_settings;
    TThroughputMeter m_meter;
    QList<TTestSession *> m_sessions; // owned
    QList<TTestSession *> m_windingUp; // owned: stopped uploads finishing their files
    int m_settling = 0; // the last test's uploads still winding up
    quint64 m_settleGeneration = 0; // tells the wind-ups of the last test apart
    std::shared_ptr<const TPayloadBlock> m_payload; // what uploads send, made at the first
    QList<TConnectionRecord> m_records;
    // The trust settings every secure connection of the running test shares.
    std::shared_ptr<TTlsContext> m_tlsContext;
    bool m_running = false;
    quint64 m_generation = 0; // tells a queued AllChainsEnded of an earlier test apart
    QDateTime m_startedAt;
    uint32_t m_startTick = 0;
    uint32_t m_clockTick = 0;
    uint32_t m_endTick = 0;
    uint64_t m_peakRate = 0;
    QList<uint64_t> m_rates;
    QTimer m_deadline;
    std::optional<uint64_t> m_lastAverage;
    TStopReason m_stopReason = TStopReason::Stopped;
    TLatencyMonitor m_latency;
    TLinkWatch m_link; // the bound interface's, while a bound test runs
    QString m_linkLostWhy; // the bound interface went down during the test: why
    QList<TTestSession *> m_held; // ready, waiting for the idle probes before they transfer
    bool m_clockPending = false; // the idle probes still hold the meter's clock back
    bool m_limitStopQueued = false; // the byte limit has passed; the stop comes from the event loop
    // What each connection had counted when it last told of data, and their
    // sum: the byte limit is checked against it without asking every
    // connection (an upload's count is a question to the kernel) each time one
    // of them moves.
    QList<uint64_t> m_toldBytes;
    uint64_t m_toldTotal = 0;
    // The question of an unverified certificate: asked at most once a test.
    enum class TTrustQuestion { NotAsked, Asked, Trusted, Refused };
    TTrustQuestion m_trust = TTrustQuestion::NotAsked;
    QString m_trustKey;      // host:port of the certificate asked about
    QString m_trustFingerprint;
    struct THeldForTrust
    {
        int N;            // the connection, from 1
        TFailure Failure; // what it reports if the answer is no
    };
    QList<THeldForTrust> m_heldForTrust; // waiting for the answer
};
