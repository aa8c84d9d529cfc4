#include "latency/latencymonitor.h"

#include "latency/connectprobe.h"
#include "latency/kernelrtt.h"

#include <algorithm>
#include <cstring>
#include <numeric>

TLatencyMonitor::TLatencyMonitor(QObject *Parent)
    : QObject(Parent)
{
    m_step.setTimerType(Qt::PreciseTimer);
    m_idleLimit.setSingleShot(true);
    m_idleBound.setSingleShot(true);
    m_settle.setSingleShot(true);
    connect(&m_idleLimit, &QTimer::timeout, this, &TLatencyMonitor::EndIdle);
    connect(&m_idleBound, &QTimer::timeout, this, &TLatencyMonitor::CutIdle);
    connect(&m_settle, &QTimer::timeout, this, [this] { m_loadedWindow = true; });
}

TLatencyMonitor::~TLatencyMonitor() = default;

void TLatencyMonitor::Reset(const TUrlParts &Login, TAppProbeKind Kind, TNewAppProbe NewAppProbe,
                            std::shared_ptr<TTlsContext> Tls)
{
    m_tls = std::move(Tls);
    m_newAppProbe = NewAppProbe;
    End();
    delete m_connect;
    m_connect = new TConnectProbe(this);
    m_connect->SetBinding(m_binding);
    connect(m_connect, &TConnectProbe::Finished, this,
            [this](TConnectProbe::TOutcome Outcome, double Ms, int Errno) { ConnectProbeEnded(int(Outcome), Ms, Errno); });
    m_login = Login;
    m_samples = {};
    m_samples.AppProbe = Kind;
    m_second.clear();
    m_noopSettled = false;
    m_idleOver = false;
    m_probeCounts = m_noopCounts = false;
    m_loadedWindow = false;
    m_idleCarried = false;
    m_phase = TPhase::Waiting;
    m_idleBound.start(IdleBoundMs);
}

void TLatencyMonitor::CarryIdle(const QList<double> &IdleConnect)
{
    m_samples.IdleConnect = IdleConnect;
    m_idleCarried = true;
}

void TLatencyMonitor::DownloadConnected(int ControlHandle)
{
    if (m_phase != TPhase::Waiting || ControlHandle < 0)
        return;
    if (!m_connect->HasPeer()) {
        sockaddr_storage Peer{};
        socklen_t Length = sizeof Peer;
        if (::getpeername(ControlHandle, reinterpret_cast<sockaddr *>(&Peer), &Length) == 0)
            m_connect->SetPeer(Peer, Length);
    }
    // Nothing has been sent on it yet, so the kernel's estimate is still the
    // handshake's round trip: the connect time of this connection.
    if (m_idleCarried)
        return;
    if (const auto Ms = TKernelRtt::SmoothedRttMs(ControlHandle))
        m_samples.IdleConnect << *Ms;
}

void TLatencyMonitor::BeginIdle()
{
    if (m_phase != TPhase::Waiting)
        return;
    m_phase = TPhase::Idle;
    if (!m_connect->HasPeer()) {
        StopProbing(QStringLiteral("nenhuma ligação ao servidor"));
        return;
    }
    if (m_newAppProbe != nullptr)
        StartAppProbe();
    else
        m_noopSettled = true; // nothing to wait for
    disconnect(&m_step, nullptr, this, nullptr);
    connect(&m_step, &QTimer::timeout, this, &TLatencyMonitor::IdleStep);
    m_step.start(IdleSpacingMs);
    m_idleLimit.start(IdleLimitMs);
    IdleStep();
}

void TLatencyMonitor::StartAppProbe()
{
    m_noop = m_newAppProbe(m_tls, this);
    m_noop->SetSocketFamily(m_family);
    m_noop->SetBinding(m_binding);
    connect(m_noop, &TAppProbe::LoggedIn, this, [this] {
        m_noopSettled = true;
        EndIdleWhenDone();
    });
    connect(m_noop, &TAppProbe::Measured, this, &TLatencyMonitor::NoopMeasured);
    connect(m_noop, &TAppProbe::Refused, this, [this](const QString &Why) {
        StopProbing(QStringLiteral("a ligação de controlo extra foi recusada: ") + Why);
    });
    m_noop->LogIn(m_login);
}

void TLatencyMonitor::IdleStep()
{
    if (!m_idleCarried && m_samples.IdleConnect.size() < IdleSamplesWanted && !m_connect->IsBusy()) {
        m_probeCounts = false; // an idle probe that ends after the files were asked for is neither
        m_connect->Start();
    }
}

void TLatencyMonitor::EndIdleWhenDone()
{
    if (m_phase == TPhase::Idle && m_noopSettled
        && (m_idleCarried || m_samples.IdleConnect.size() >= IdleSamplesWanted))
        EndIdle();
}

void TLatencyMonitor::EndIdle()
{
    if (m_idleOver)
        return;
    m_idleOver = true;
    m_idleLimit.stop();
    m_idleBound.stop();
    if (m_phase == TPhase::Idle)
        m_step.stop();
    // From the event loop: the run starts its downloads there, never inside a probe's notification.
    QMetaObject::invokeMethod(this, &TLatencyMonitor::IdleEnded, Qt::QueuedConnection);
}

// The bound came before the idle phase ended: the test goes on without
// waiting for logins that may never come.
void TLatencyMonitor::CutIdle()
{
    if (m_idleOver || (m_phase != TPhase::Waiting && m_phase != TPhase::Idle))
        return;
    StopProbing(QStringLiteral("a fase sem carga foi cortada aos %1 s").arg(IdleBoundMs / 1000.0));
    EndIdle(); // StopProbing ends it only from the idle phase itself
}

void TLatencyMonitor::BeginLoad()
{
    if (m_phase != TPhase::Idle)
        return;
    m_phase = TPhase::Load;
    disconnect(&m_step, nullptr, this, nullptr);
    connect(&m_step, &QTimer::timeout, this, &TLatencyMonitor::LoadStep);
    m_step.start(LoadSpacingMs);
}

void TLatencyMonitor::FirstByte()
{
    if (m_phase == TPhase::Load && !m_settle.isActive() && !m_loadedWindow)
        m_settle.start(LoadSettleMs);
}

void TLatencyMonitor::LoadStep()
{
    if (!m_connect->IsBusy()) {
        m_probeCounts = m_loadedWindow;
        m_connect->Start();
    }
    if (m_noop && m_noop->IsReady()) {
        m_noopCounts = m_loadedWindow;
        m_noop->Probe();
    }
}

void TLatencyMonitor::ConnectProbeEnded(int Outcome, double Ms, int Errno)
{
    switch (TConnectProbe::TOutcome(Outcome)) {
    case TConnectProbe::TOutcome::Connected:
        if (m_phase == TPhase::Idle && !m_idleCarried) {
            m_samples.IdleConnect << Ms;
            EndIdleWhenDone();
        } else if (m_phase == TPhase::Load && m_probeCounts) {
            m_samples.LoadedConnect << Ms;
            m_second << Ms;
        }
        break;
    case TConnectProbe::TOutcome::Refused:
        StopProbing(QStringLiteral("a sonda de ligação foi recusada: ") + QString::fromLocal8Bit(std::strerror(Errno)));
        break;
    case TConnectProbe::TOutcome::Failed:
        break; // lost in the queue or timed out: no sample, and the next probe tries again
    }
}

void TLatencyMonitor::NoopMeasured(double Ms)
{
    if (m_phase == TPhase::Load && m_noopCounts)
        m_samples.LoadedNoop << Ms;
}

void TLatencyMonitor::SampleKernel(const QList<int> &DataHandles, bool Sending)
{
    if (m_phase != TPhase::Load || !m_loadedWindow)
        return;
    // A receiving socket's own estimate is tcpi_rcv_rtt; a sending one has
    // the acknowledgements' smoothed round trip.
    m_samples.KernelSending = Sending;
    for (int Handle : DataHandles) {
        if (const auto Ms = Sending ? TKernelRtt::SmoothedRttMs(Handle) : TKernelRtt::ReceiveRttMs(Handle))
            m_samples.KernelRtt << *Ms;
    }
}

std::optional<double> TLatencyMonitor::TakeSecondMedian()
{
    const std::optional<double> Median = TLatencyFigures::Median(m_second);
    m_second.clear();
    return Median;
}

void TLatencyMonitor::StopProbing(const QString &Why)
{
    if (m_phase == TPhase::Ended || m_phase == TPhase::Off)
        return;
    const bool WasIdle = m_phase == TPhase::Idle;
    if (m_samples.EndedBecause.isEmpty())
        m_samples.EndedBecause = Why;
    m_phase = TPhase::Ended;
    m_step.stop();
    m_settle.stop();
    if (m_noop) {
        m_noop->deleteLater(); // possibly inside its own notification
        m_noop = nullptr;
    }
    if (WasIdle)
        EndIdle(); // the downloads go at once
}

void TLatencyMonitor::End()
{
    m_phase = TPhase::Ended;
    m_step.stop();
    m_idleLimit.stop();
    m_idleBound.stop();
    m_settle.stop();
    // A connect probe still out ends by itself and is not counted.
    if (m_noop) {
        m_noop->deleteLater(); // silent: sends nothing
        m_noop = nullptr;
    }
}
