#pragma once

#include "latency/appprobe.h"
#include "latency/latencyfigures.h"
#include "platform/spliturl.h"

#include <QObject>
#include <QTimer>
#include <memory>
#include <optional>

class TConnectProbe;
class TTlsContext;

// The probes of one test and what they collect. The test run tells it where
// the test stands; it tells the run when the idle phase is over.
//
//   DownloadConnected (each download's greeting: its handshake is an idle
//   sample, its peer the address every probe goes to)
//   BeginIdle (every download logged in): the NOOP connection logs in and
//   connect probes run 100 ms apart until there are five idle samples, one
//   second at most; then IdleEnded
//   BeginLoad (the downloads asked for their files): connect and NOOP probes
//   at most five a second each, counted from one second after FirstByte
//   End: probing stops, the NOOP connection goes.
//
// A refused or reset probe, or any failure of the NOOP connection, ends all
// probing for the test: the figures keep what came before, and EndedBecause
// says why. Nothing here ever holds a download back longer than the idle
// phase's second, and nothing holds the test's clock back longer than
// IdleBoundMs from Reset: a server that never lets every connection log in
// (silent, or flooding instead of greeting) would otherwise keep a time rule
// from ever starting. At the bound probing ends, EndedBecause says so, and
// IdleEnded comes.
class TLatencyMonitor : public QObject
{
    Q_OBJECT

public:
    static constexpr int IdleSamplesWanted = 5;
    static constexpr int IdleSpacingMs = 100;
    static constexpr int IdleLimitMs = 1000;
    static constexpr int LoadSpacingMs = 200; // five a second
    static constexpr int LoadSettleMs = 1000; // after the first data byte
    // The longest wait, from the start, for every connection to log in and
    // the idle probes to end; logins over a slow secure link take seconds.
    static constexpr int DefaultIdleBoundMs = 10000;

    // A test may shorten the bound; it applies from the next Reset.
    int IdleBoundMs = DefaultIdleBoundMs;

    explicit TLatencyMonitor(QObject *Parent = nullptr);
    ~TLatencyMonitor() override;

    // A new test against this server, logging in with these parts; the
    // application probe, of that kind, is the one NewAppProbe makes (NOOP
    // for FTP, HEAD of the path for HTTP, over the run's TLS for https).
    // Without one, only the connect probes run.
    void Reset(const TUrlParts &Login, TAppProbeKind Kind, TNewAppProbe NewAppProbe,
               std::shared_ptr<TTlsContext> Tls = {});
    // The family of the application probe's connection, the test's own
    // (the connect probes go to the peer a test connection found, so they
    // follow it). Applies from the next Reset on.
    void SetSocketFamily(TSocketFamily Family) { m_family = Family; }
    // Where every probe leaves from, the test's own way out; set before Reset.
    void SetBinding(const TSocketBinding &Binding) { m_binding = Binding; }
    // After Reset, for a later phase of the same test: the idle round trips
    // its first phase took. The idle phase then takes none, and ends once
    // the application probe has logged in.
    void CarryIdle(const QList<double> &IdleConnect);
    void DownloadConnected(int ControlHandle);
    bool IsWaiting() const { return m_phase == TPhase::Waiting; }
    void BeginIdle();
    bool InIdle() const { return m_phase == TPhase::Idle; }
    void BeginLoad();
    void FirstByte();
    // Once a second: the kernel's estimate of each data socket, receiving
    // or (Sending) sending the test's data.
    void SampleKernel(const QList<int> &DataHandles, bool Sending = false);
    // The median of the loaded connect probes since the last call.
    std::optional<double> TakeSecondMedian();
    void End();

    const TLatencySamples &Samples() const { return m_samples; }

signals:
    // From the event loop, once per test, also when probing ended early.
    void IdleEnded();

private:
    enum class TPhase { Off, Waiting, Idle, Load, Ended };

    void StartAppProbe();
    void IdleStep();
    void LoadStep();
    void ConnectProbeEnded(int Outcome, double Ms, int Errno);
    void NoopMeasured(double Ms);
    void StopProbing(const QString &Why);
    void EndIdleWhenDone();
    void EndIdle();
    void CutIdle();

    TPhase m_phase = TPhase::Off;
    TUrlParts m_login;
    TConnectProbe *m_connect = nullptr;
    TAppProbe *m_noop = nullptr;
    TNewAppProbe m_newAppProbe = nullptr;
    std::shared_ptr<TTlsContext> m_tls;
    TSocketFamily m_family = TSocketFamily::Any;
    TSocketBinding m_binding;
    bool m_noopSettled = false; // logged in, or given up
    bool m_idleOver = false;
    bool m_probeCounts = false; // the connect probe out now was started in the loaded window
    bool m_noopCounts = false;
    bool m_loadedWindow = false;
    bool m_idleCarried = false; // an earlier phase took the idle round trips
    QTimer m_step;
    QTimer m_idleLimit;
    QTimer m_idleBound;
    QTimer m_settle;
    TLatencySamples m_samples;
    QList<double> m_second;
};
