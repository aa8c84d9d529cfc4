#include "speedtest/speedtest.h"

#include "platform/payloadblock.h"
#include "platform/tick.h"
#include "speedtest/windupoutcome.h"
#include "tls/tlscontext.h"

#include <algorithm>
#include <utility>

namespace {

// The samples before the average window begins: a stability rule looks only
// at the ones after them, once TCP's ramp-up is over.
const int WarmUpSamples = 5;
// A time rule may end a test this long after its time, so that the sample of
// its last whole second still comes: samples are at least a second apart, so
// a tick a millisecond late here and there puts the last one just past the
// deadline.
const uint32_t LastSampleGraceMs = 80;

// An upload whose link went down can neither have its file confirmed nor
// delete it: a wind-up over the dead link would only wait out its time-outs.
TWindUpOutcome CutOffOutcome(int64_t Bytes, const QString &Why)
{
    TWindUpOutcome Outcome = TWindUpOutcome::Counted(Bytes);
    Outcome.Failure = TFailure{TFailureKind::Network, Why};
    Outcome.DeleteFailure = Outcome.Failure;
    return Outcome;
}

} // namespace

TSpeedTest::TSpeedTest(QObject *Parent)
    : QObject(Parent)
{
    // Qt's coarse timers may fire up to 5% early; a precise one at most a
    // millisecond, and CheckDeadline waits out whatever is left.
    m_deadline.setTimerType(Qt::PreciseTimer);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &TSpeedTest::CheckDeadline);
    connect(&m_latency, &TLatencyMonitor::IdleEnded, this, &TSpeedTest::StartHeldTransfers);
    connect(&m_link, &TLinkWatch::LinkDown, this, &TSpeedTest::LinkLost);
}

TSpeedTest::~TSpeedTest()
{
    DropConnections();
    qDeleteAll(m_windingUp); // silent as well: nothing more is sent for them
}

// Silent: destroying a connection sends nothing and reports nothing.
void TSpeedTest::DropConnections()
{
    qDeleteAll(m_sessions);
    m_sessions.clear();
}

void TSpeedTest::SetSessionFactory(TSessionFactory Factory)
{
    m_factory = std::move(Factory);
}

QString TSpeedTest::ConnectionPrefix(int N)
{
    return QStringLiteral("Ligação %1: ").arg(N);
}

// ---- Start and stop ---------------------------------------------------------------

void TSpeedTest::Start(const TTestSettings &Settings)
{
    Q_ASSERT(!m_running);
    if (m_settling > 0)
        Settle(); // the earlier test's views take its figures before they go
    DropConnections(); // none, unless a closing window left its list behind
    m_settings = Settings;
    m_peakRate = 0;
    m_rates.clear();
    m_lastAverage.reset();
    m_startedAt = QDateTime::currentDateTimeUtc();
    m_startTick = GetTickCount();
    m_endTick = m_startTick;
    m_clockTick = m_startTick; // until the clock starts
    m_meter.Reset(m_startTick);
    m_running = true;
    ++m_generation;

    const TTestScheme *Scheme = Settings.Address.Scheme();
    QString TlsError;
    m_tlsContext.reset();
    if (Settings.Address.UsesTls() || (Scheme != nullptr && Scheme->MayTurnSecure))
        m_tlsContext = TTlsContext::Create(Settings.Tls, TlsError);
    // A plain address reads the system's store only if a redirection leads
    // to TLS: its connections should not wait for it.
    if (m_tlsContext && Settings.Address.UsesTls())
        m_tlsContext->LoadSystemTrust();

    m_held.clear();
    m_limitStopQueued = false;
    m_linkLostWhy.clear();
    m_link.Stop();
    if (const QString Bound = BoundInterface(Settings.Binding); !Bound.isEmpty())
        m_link.Watch(Bound);
    m_trust = TTrustQuestion::NotAsked;
    m_heldForTrust.clear();
    m_clockPending = Settings.MeasureLatency;
    if (Settings.MeasureLatency) {
        m_latency.SetSocketFamily(Settings.Family);
        m_latency.SetBinding(Settings.Binding);
        m_latency.Reset(Settings.Address.Parts, AppProbeFor(Settings.Address.Parts.Proto),
                        Scheme != nullptr ? Scheme->NewAppProbe : nullptr, m_tlsContext);
        if (Settings.IdleCarried)
            m_latency.CarryIdle(*Settings.IdleCarried);
    } else {
        StartClock();
    }
    // The bytes an upload sends are made once and serve every later test too.
    if (Settings.Direction == TTransferDirection::Upload && !m_payload)
        m_payload = TPayloadBlock::Make();

    const int Count = Settings.Connections;
    m_sessions = QList<TTestSession *>(Count, nullptr);
    m_records = QList<TConnectionRecord>(Count);
    m_toldBytes = QList<uint64_t>(Count, 0);
    m_toldTotal = 0;
    // A line the server would refuse is never sent, so nothing is opened to
    // send it; each connection says why in the log.
    const QString LineProblem = Settings.Address.LineProblem();
    // Each connection starts opening before the next one is even created.
    for (int N = 1; N <= Count; ++N) {
        if (!LineProblem.isEmpty())
            FailChain(N, TFailure{TFailureKind::Local, LineProblem});
        else if (Settings.Address.UsesTls() && !m_tlsContext)
            FailChain(N, TFailure{TFailureKind::Tls, TlsError}); // nothing can be checked, so nothing is opened
        else if (Settings.Direction == TTransferDirection::Upload && !m_payload)
            FailChain(N, TFailure{TFailureKind::Local, QStringLiteral("Sem memória para os dados a enviar.")});
        else
            StartSession(N);
    }
}

// The session is in the list before it starts: whatever it reports from
// inside its start finds it there.
void TSpeedTest::StartSession(int N)
{
    const TTestScheme *Scheme = m_settings.Address.Scheme();
    TTestSession *Session = m_factory ? m_factory() : Scheme != nullptr ? Scheme->NewSession() : nullptr;
    if (Session == nullptr) {
        EndChain(m_records[N - 1], TConnectionState::Abandoned);
        return;
    }
    m_sessions[N - 1] = Session;
    const bool Uploads = m_settings.Direction == TTransferDirection::Upload;
    Session->Start(*this, m_settings, TSessionShared{m_tlsContext, Uploads ? m_payload : nullptr});
}

int TSpeedTest::ConnectionNumber(const TTestSession &Session) const
{
    return int(m_sessions.indexOf(&Session)) + 1;
}

void TSpeedTest::NoteFirstByte(int N)
{
    TConnectionRecord &Record = m_records[N - 1];
    if (Record.FirstByteMs < 0) {
        Record.FirstByteMs = MsSinceStart();
        m_latency.FirstByte();
    }
}

// The "ERRO" line, and the first failure kept in the record.
void TSpeedTest::NoteFailure(int N, const TFailure &Failure)
{
    TConnectionRecord &Record = m_records[N - 1];
    emit LogLine(ConnectionPrefix(N) + QStringLiteral("ERRO: ") + Failure.Text);
    if (!Record.Failure.Failed())
        Record.Failure = Failure;
}

void TSpeedTest::Stop(TStopReason Reason)
{
    if (!m_running)
        return;
    m_running = false;
    ++m_generation;
    m_deadline.stop();
    m_link.Stop();
    m_stopReason = Reason;
    m_endTick = GetTickCount();
    m_latency.End();
    m_held.clear();
    m_heldForTrust.clear();
    ++m_settleGeneration;
    for (int i = 0; i < m_sessions.size(); ++i) {
        if (m_sessions[i] != nullptr)
            m_records[i].FinalBytes = m_sessions[i]->ByteCount();
        const bool Uploads = m_settings.Direction == TTransferDirection::Upload && m_sessions[i] != nullptr;
        if (Uploads && m_linkLostWhy.isEmpty()) {
            WindUp(i + 1);
        } else {
            if (Uploads)
                NoteWindUp(i + 1, CutOffOutcome(m_records[i].FinalBytes, m_linkLostWhy));
            delete m_sessions[i]; // silent: destroying a connection sends nothing and reports nothing
        }
        m_sessions[i] = nullptr;
    }
    if (Reason != TStopReason::Closed)
        m_sessions.clear();
    // With nothing to wind up the test settles once Finished's receivers
    // have run; a receiver that starts another test settles it first.
    const bool NothingToWindUp = m_settling == 0;
    if (NothingToWindUp)
        m_settling = 1;
    const quint64 Generation = m_settleGeneration;
    emit Finished(Reason);
    if (NothingToWindUp && Generation == m_settleGeneration)
        Settle();
}

// An upload's figures end with the stop, but its file still has to be
// confirmed and deleted: the session finishes on its own, and goes once it
// says so, from the event loop rather than inside its own notification.
// What it learned reaches the records only while they are still its test's.
void TSpeedTest::WindUp(int N)
{
    TTestSession *Session = m_sessions[N - 1];
    m_windingUp.append(Session);
    ++m_settling;
    const quint64 Generation = m_settleGeneration;
    Session->WindUp([this, Session, N, Generation](const TWindUpOutcome &Outcome) {
        QMetaObject::invokeMethod(
            this,
            [this, Session, N, Generation, Outcome] {
                if (!m_windingUp.removeOne(Session))
                    return;
                delete Session;
                if (Generation == m_settleGeneration && m_settling > 0) {
                    NoteWindUp(N, Outcome);
                    if (--m_settling == 0)
                        Settle();
                }
                if (m_windingUp.isEmpty())
                    emit WoundUp();
            },
            Qt::QueuedConnection);
    });
}

void TSpeedTest::NoteWindUp(int N, const TWindUpOutcome &Outcome)
{
    TConnectionRecord &Record = m_records[N - 1];
    // Acknowledgements only grow; a wind-up cut short keeps what came.
    Record.SettledBytes = std::max(Record.FinalBytes, Outcome.Bytes);
    if (Outcome.Failure.Failed())
        Record.Warnings << QStringLiteral("o servidor não confirmou o ficheiro enviado: ") + Outcome.Failure.Text;
    if (Outcome.DeleteFailure.Failed())
        Record.Warnings << QStringLiteral("o ficheiro enviado ficou no servidor: ") + Outcome.DeleteFailure.Text;
    for (const QString &Warning : std::as_const(Record.Warnings))
        emit LogLine(ConnectionPrefix(N) + QStringLiteral("AVISO: ") + Warning);
}

void TSpeedTest::Settle()
{
    m_settling = 0;
    ++m_settleGeneration; // later word of this test's wind-ups no longer counts
    emit Settled();
}

// ---- Meter -------------------------------------------------------------------------

QList<int64_t> TSpeedTest::Counts() const
{
    QList<int64_t> Result;
    Result.reserve(m_sessions.size());
    for (const TTestSession *Session : m_sessions)
        Result << (Session ? Session->ByteCount() : 0);
    return Result;
}

void TSpeedTest::Tick()
{
    // Before the clock starts there is no second to count: a sample then
    // would be a second sample 0 once the meter starts over.
    if (!m_running || m_clockPending)
        return;
    TMeterSample Sample = m_meter.Tick(GetTickCount(), Counts());
    if (m_settings.MeasureLatency && Sample.Sampled) {
        m_latency.SampleKernel(DataHandles(), m_settings.Direction == TTransferDirection::Upload);
        Sample.LatencyMs = m_latency.TakeSecondMedian();
    }
    if (Sample.Sampled) {
        m_peakRate = std::max(m_peakRate, Sample.CurrentRate);
        m_rates << Sample.CurrentRate;
    }
    if (Sample.AverageRate)
        m_lastAverage = Sample.AverageRate;
    emit Sampled(Sample);
    // Runs from the tick, never from inside a connection's notification.
    if (Sample.LimitPassed)
        Stop(TStopReason::Limit);
    else if (Sample.Sampled && m_settings.Rule.UntilStable && SettledAfterWarmUp())
        Stop(TStopReason::Stable);
}

// The byte limit is watched as the data arrives, not only at the tick: on a
// fast line a second's data is many times a small limit, and a metered line
// pays for every byte past it. The stop itself comes from the event loop,
// never from inside a connection's notification, and is the tick's stop.
void TSpeedTest::CheckByteLimit(TTestSession &Session)
{
    if (!m_running || m_clockPending || m_limitStopQueued || !m_settings.Rule.LimitBytes)
        return;
    const int N = ConnectionNumber(Session);
    if (N < 1 || N > m_toldBytes.size())
        return;
    const uint64_t Count = uint64_t(Session.ByteCount());
    m_toldTotal = m_toldTotal - m_toldBytes[N - 1] + Count;
    m_toldBytes[N - 1] = Count;
    if (m_toldTotal <= *m_settings.Rule.LimitBytes)
        return;
    m_limitStopQueued = true;
    const quint64 Generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, Generation] {
            if (!m_running || Generation != m_generation)
                return;
            Tick(); // a sample that is due still comes, and the limit it passes stops the test
            if (m_running)
                Stop(TStopReason::Limit);
        },
        Qt::QueuedConnection);
}

// The last four rates all come after the warm-up, and they agree.
bool TSpeedTest::SettledAfterWarmUp() const
{
    if (m_rates.size() < WarmUpSamples + TSteadiness::Window)
        return false;
    return TSteadiness::Of(m_rates).Stable;
}

// The test's clock: the first sample, the seconds shown and the time rules
// count from here.
void TSpeedTest::StartClock()
{
    m_clockTick = GetTickCount();
    m_meter.Reset(m_clockTick);
    m_meter.LimitBytes = m_settings.Rule.LimitBytes.value_or(UINT64_MAX);
    ArmDeadline();
}

void TSpeedTest::ArmDeadline()
{
    const std::optional<uint32_t> Deadline = m_settings.Rule.DeadlineMs();
    if (!Deadline)
        return;
    const uint32_t Elapsed = uint32_t(GetTickCount() - m_clockTick);
    m_deadline.start(int(Elapsed >= *Deadline ? 0 : *Deadline - Elapsed));
}

void TSpeedTest::CheckDeadline()
{
    const std::optional<uint32_t> Deadline = m_settings.Rule.DeadlineMs();
    if (!m_running || m_clockPending || !Deadline)
        return;
    const uint32_t Now = GetTickCount();
    const uint32_t Elapsed = Now - m_clockTick;
    if (Elapsed < *Deadline) {
        ArmDeadline(); // a timer that came a hair early: wait the rest
        return;
    }
    Tick(); // the second that ends now still counts
    if (!m_running)
        return;
    const uint32_t Wait = m_meter.MsUntilNextSample(Now);
    if (m_meter.ElapsedSeconds < *Deadline / 1000 && Elapsed + Wait <= *Deadline + LastSampleGraceMs) {
        m_deadline.start(int(Wait)); // the last whole second's sample is due in a moment
        return;
    }
    Stop(TStopReason::Duration);
}

uint32_t TSpeedTest::MsUntilNextTick() const
{
    return m_running && !m_clockPending ? m_meter.MsUntilNextSample(GetTickCount()) : TThroughputMeter::SampleSpanMs;
}

uint64_t TSpeedTest::FinalTotal() const
{
    uint64_t Total = 0;
    for (int i = 0; i < m_records.size(); ++i) {
        const TTestSession *Session = i < m_sessions.size() ? m_sessions[i] : nullptr;
        Total += uint64_t(Session ? Session->ByteCount() : m_records[i].FinalBytes);
    }
    return Total;
}

uint64_t TSpeedTest::SettledTotal() const
{
    if (m_running)
        return FinalTotal();
    uint64_t Total = 0;
    for (const TConnectionRecord &Record : m_records)
        Total += uint64_t(Record.SettledBytes >= 0 ? Record.SettledBytes : Record.FinalBytes);
    return Total;
}

TStopReason TSpeedTest::ChainsEndedReason() const
{
    const bool AnyDone = std::any_of(m_records.cbegin(), m_records.cend(), [](const TConnectionRecord &Record) {
        return Record.State == TConnectionState::Done;
    });
    return AnyDone && FinalTotal() > 0 ? TStopReason::Completed : TStopReason::Failed;
}

int64_t TSpeedTest::MsSinceStart() const
{
    return uint32_t(GetTickCount() - m_startTick);
}

// ---- What the connections tell ----------------------------------------------------

void TSpeedTest::SessionStateChanged(TTestSession &Session, TConnectionState State)
{
    m_records[ConnectionNumber(Session) - 1].State = State;
}

void TSpeedTest::SessionConnected(TTestSession &Session)
{
    m_records[ConnectionNumber(Session) - 1].ConnectMs = MsSinceStart();
}

void TSpeedTest::SessionSocketConnected(TTestSession &, int Handle)
{
    if (m_settings.MeasureLatency)
        m_latency.DownloadConnected(Handle);
}

void TSpeedTest::SessionFirstByte(TTestSession &Session)
{
    NoteFirstByte(ConnectionNumber(Session));
}

void TSpeedTest::SessionDataArrived(TTestSession &Session)
{
    CheckByteLimit(Session);
}

void TSpeedTest::SessionLog(TTestSession &Session, const QString &Line)
{
    emit LogLine(ConnectionPrefix(ConnectionNumber(Session)) + Line);
}

void TSpeedTest::SessionFailed(TTestSession &Session, const TFailure &Failure)
{
    NoteFailure(ConnectionNumber(Session), Failure);
}

void TSpeedTest::SessionEnded(TTestSession &Session, TConnectionState State)
{
    EndChain(m_records[ConnectionNumber(Session) - 1], State);
}

void TSpeedTest::SessionReady(TTestSession &Session)
{
    HoldForIdle(&Session);
}

bool TSpeedTest::SessionUntrusted(TTestSession &Session, const QString &Host, int Port, const TCertificateCheck &Check,
                                  const TFailure &Failure)
{
    return HoldForTrust(ConnectionNumber(Session), Host, Port, Check, Failure);
}

bool TSpeedTest::AnyChainRunning() const
{
    return std::any_of(m_records.cbegin(), m_records.cend(),
                       [](const TConnectionRecord &Record) { return !Record.ChainEnded(); });
}

void TSpeedTest::EndChain(TConnectionRecord &Record, TConnectionState State)
{
    Record.State = State;
    BeginIdleWhenAllHeld(); // a chain that ends early holds the others back no longer
    if (!m_running || AnyChainRunning())
        return;
    // Told from the event loop: a receiver may then stop the test, which
    // destroys the connection whose notification we are inside now.
    const quint64 Generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, Generation] {
            if (m_running && Generation == m_generation)
                emit AllChainsEnded();
        },
        Qt::QueuedConnection);
}

// The "ERRO" line of connection N, and the record's first failure.
void TSpeedTest::FailChain(int N, const TFailure &Failure)
{
    NoteFailure(N, Failure);
    EndChain(m_records[N - 1], TConnectionState::Failed);
}

void TSpeedTest::LinkLost(const QString &Why)
{
    if (!m_running)
        return;
    m_linkLostWhy = Why;
    for (int N = 1; N <= m_records.size(); ++N) {
        if (!m_records[N - 1].ChainEnded())
            FailChain(N, TFailure{TFailureKind::Network, Why});
    }
}

// ---- Latency: the idle phase between the logins and the downloads ----------------

void TSpeedTest::HoldForIdle(TTestSession *Session)
{
    if (!m_clockPending) {
        // The idle phase was cut before this one logged in: it goes at once.
        StartTransfer(Session);
        return;
    }
    m_held << Session;
    BeginIdleWhenAllHeld();
}

void TSpeedTest::BeginIdleWhenAllHeld()
{
    if (!m_running || m_held.isEmpty() || !m_latency.IsWaiting())
        return;
    for (int i = 0; i < m_sessions.size(); ++i) {
        if (!m_records[i].ChainEnded() && !m_held.contains(m_sessions[i]))
            return;
    }
    m_latency.BeginIdle();
}

// Comes from the event loop once the idle probes are done (or gave up). The
// meter's clock starts here: the seconds, the samples and the average count
// from the moment the files are asked for, not from the logins. The
// connections' own times still count from the start, so that a connect time
// never comes after the first byte.
void TSpeedTest::StartHeldTransfers()
{
    if (!m_running)
        return;
    m_clockPending = false;
    StartClock();
    m_latency.BeginLoad();
    emit ClockStarted();
    const QList<TTestSession *> Held = std::exchange(m_held, {});
    for (TTestSession *Session : Held)
        StartTransfer(Session);
}

void TSpeedTest::StartTransfer(TTestSession *Session)
{
    const qsizetype Index = m_sessions.indexOf(Session);
    if (Index < 0)
        return;
    m_records[Index].State = m_settings.Direction == TTransferDirection::Upload ? TConnectionState::Uploading
                                                                                : TConnectionState::Downloading;
    Session->StartTransfer();
}

QList<int> TSpeedTest::DataHandles() const
{
    QList<int> Handles;
    for (const TTestSession *Session : m_sessions) {
        if (Session != nullptr && Session->DataHandle() >= 0)
            Handles << Session->DataHandle();
    }
    return Handles;
}
