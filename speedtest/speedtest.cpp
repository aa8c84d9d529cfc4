#include "speedtest/speedtest.h"

#include "ftp/ftpclient.h"
#include "http/httpport.h"
#include "platform/tick.h"
#include "speedtest/ftptestsession.h"
#include "speedtest/httptestsession.h"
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

} // namespace

TSpeedTest::TSpeedTest(QObject *Parent)
    : QObject(Parent)
{
    // Qt's coarse timers may fire up to 5% early; a precise one at most a
    // millisecond, and CheckDeadline waits out whatever is left.
    m_deadline.setTimerType(Qt::PreciseTimer);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &TSpeedTest::CheckDeadline);
    connect(&m_latency, &TLatencyMonitor::IdleEnded, this, &TSpeedTest::StartHeldDownloads);
}

TSpeedTest::~TSpeedTest()
{
    DropConnections();
}

// Silent: destroying a connection sends nothing and reports nothing.
void TSpeedTest::DropConnections()
{
    qDeleteAll(m_sessions);
    qDeleteAll(m_clients);
    m_sessions.clear();
    m_clients.clear();
}

void TSpeedTest::SetClientFactory(TClientFactory Factory)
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
    const bool Http = Scheme != nullptr && Scheme->Protocol == TTestProtocol::Http;
    QString TlsError;
    m_tlsContext.reset();
    // A plain http address may still be sent to https by a redirection.
    if (Settings.Address.UsesTls() || Http)
        m_tlsContext = TTlsContext::Create(Settings.Tls, TlsError);

    m_held.clear();
    m_limitStopQueued = false;
    m_trust = TTrustQuestion::NotAsked;
    m_heldForTrust.clear();
    m_clockPending = Settings.MeasureLatency;
    if (Settings.MeasureLatency)
        m_latency.Reset(Settings.Address.Parts, m_tlsContext);
    else
        StartClock();

    const int Count = Settings.Connections;
    m_clients = QList<TFtpClient *>(Count, nullptr);
    m_sessions = QList<TTestSession *>(Count, nullptr);
    m_records = QList<TConnectionRecord>(Count);
    // A line the server would refuse is never sent, so nothing is opened to
    // send it; each connection says why in the log.
    const QString LineProblem = Settings.Address.LineProblem();
    // Each connection starts opening before the next one is even created.
    for (int N = 1; N <= Count; ++N) {
        if (!LineProblem.isEmpty())
            FailUnopened(N, TFailure{TFailureKind::Local, LineProblem});
        else if (Settings.Address.UsesTls() && !m_tlsContext)
            FailUnopened(N, TFailure{TFailureKind::Tls, TlsError}); // nothing can be checked, so nothing is opened
        else if (Http)
            StartHttpConnection(N);
        else
            StartFtpConnection(N);
    }
}

void TSpeedTest::StartFtpConnection(int N)
{
    TFtpClient *Client = CreateClient();
    m_clients[N - 1] = Client;
    m_sessions[N - 1] = new TFtpTestSession(Client);
    Configure(Client, N);
    OpenConnection(N);
}

void TSpeedTest::OpenConnection(int N)
{
    try {
        m_clients[N - 1]->OpenAsync();
    } catch (const std::exception &) {
        // Refused before anything was sent: abandoned like any refused starter.
        m_clients[N - 1]->AbortAsync();
        EndChain(m_records[N - 1], TConnectionState::Abandoned);
    }
}

void TSpeedTest::StartHttpConnection(int N)
{
    auto *Connection = new THttpTestSession;
    m_sessions[N - 1] = Connection;
    THttpSession &Session = Connection->Session;
    Session.Address = m_settings.Address.HttpAddress();
    Session.TlsContext = m_tlsContext;
    Session.OnLog = [this, N](const QString &Line) { emit LogLine(ConnectionPrefix(N) + Line); };
    Session.OnStateChanged = [this, N](THttpState State) {
        TConnectionRecord &Record = m_records[N - 1];
        switch (State) {
        case THttpState::Connecting: Record.State = TConnectionState::Connecting; break;
        case THttpState::Tls: Record.State = TConnectionState::Tls; break;
        case THttpState::Request: Record.State = TConnectionState::Requesting; break;
        case THttpState::Downloading: Record.State = TConnectionState::Downloading; break;
        case THttpState::Done:
        case THttpState::Failed: break; // the end of the chain says it
        }
    };
    Session.OnConnected = [this, N](int Handle) {
        m_records[N - 1].ConnectMs = MsSinceStart();
        if (m_settings.MeasureLatency)
            m_latency.DownloadConnected(Handle);
    };
    Session.OnFirstByte = [this, N] { NoteFirstByte(N); };
    Session.OnBodyBytes = [this] { CheckByteLimit(); };
    Session.OnDone = [this, N, Connection](const TFailure &Failure) {
        const THttpSession &Ended = Connection->Session;
        const TCertificateCheck *Certificate = Ended.FailedCertificate();
        if (Certificate != nullptr
            && HoldForTrust(N, Ended.CurrentUrl().host(), HttpPortOf(Ended.CurrentUrl()), *Certificate, Failure))
            return;
        if (Failure.Kind != TFailureKind::None)
            NoteFailure(N, Failure);
        EndChain(m_records[N - 1], Failure.Kind == TFailureKind::None ? TConnectionState::Done
                                                                       : TConnectionState::Failed);
    };
    if (m_settings.MeasureLatency) {
        Session.HoldBeforeRequest = true;
        Session.OnHeld = [this, Connection] { HoldForIdle(Connection); };
    }
    if (!Session.Start())
        EndChain(m_records[N - 1], TConnectionState::Abandoned);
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
    if (Record.Error.isEmpty()) {
        Record.Error = Failure.Text;
        Record.ErrorKind = Failure.Kind;
    }
}

TFtpClient *TSpeedTest::CreateClient()
{
    return m_factory ? m_factory() : NewTestConnection();
}

void TSpeedTest::Configure(TFtpClient *Client, int N)
{
    Client->OnRequestDone = [this](TCustomFtpCli *Sender, TFtpRequest RqType, uint16_t ErrCode) {
        FtpClientRequestDone(Sender, RqType, ErrCode);
    };
    Client->OnDisplay = [this](TCustomFtpCli *Sender, QString &Msg) { DisplayHandler(Sender, Msg); };
    // A starter refused inside our request-done handler raises; the component
    // catches it and abandons the connection, and this is how we hear of it.
    Client->OnBgException = [this, N](TCustomFtpCli *, const std::exception &, bool &) {
        EndChain(m_records[N - 1], TConnectionState::Abandoned);
    };
    // Runs before every received block: the first one is the first byte,
    // and every one sees the blocks before it against the byte limit.
    Client->OnProgress = [this, N](TCustomFtpCli *, int32_t, bool &) {
        NoteFirstByte(N);
        CheckByteLimit();
    };
    if (m_settings.MeasureLatency) {
        Client->OnSessionConnected = [this](TCustomFtpCli *Sender, uint16_t ErrCode) {
            if (ErrCode == 0)
                m_latency.DownloadConnected(Sender->ControlHandle());
        };
    }
    const TUrlParts &Parts = m_settings.Address.Parts;
    Client->UserName = Parts.User;
    Client->PassWord = Parts.Pass;
    Client->HostName = Parts.Host;
    Client->Port = Parts.Port;
    Client->Security = m_settings.Address.Security();
    Client->TlsContext = m_tlsContext;
    Client->SetBinary(true);
    Client->SetPassive(m_settings.Passive);
    Client->Timeout = 30;
    Client->HostDirName = m_settings.Address.DirectoryPart;
    Client->HostFileName = m_settings.Address.FilePart;
    Client->LocalFileName = QStringLiteral("nul"); // counted, then thrown away
}

void TSpeedTest::Stop(TStopReason Reason)
{
    if (!m_running)
        return;
    m_running = false;
    ++m_generation;
    m_deadline.stop();
    m_stopReason = Reason;
    m_endTick = GetTickCount();
    m_latency.End();
    m_held.clear();
    m_heldForTrust.clear();
    for (int i = 0; i < m_sessions.size(); ++i) {
        if (m_sessions[i] != nullptr)
            m_records[i].FinalBytes = m_sessions[i]->ByteCount();
        // Silent: destroying a connection sends nothing and reports nothing.
        delete m_sessions[i];
        delete m_clients[i];
        m_sessions[i] = nullptr;
        m_clients[i] = nullptr;
    }
    if (Reason != TStopReason::Closed) {
        m_clients.clear();
        m_sessions.clear();
    }
    emit Finished(Reason);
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
        m_latency.SampleKernel(DataHandles());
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
void TSpeedTest::CheckByteLimit()
{
    if (!m_running || m_clockPending || m_limitStopQueued || !m_settings.Rule.LimitBytes)
        return;
    uint64_t Total = 0;
    for (const TTestSession *Session : m_sessions)
        Total += uint64_t(Session != nullptr ? Session->ByteCount() : 0);
    if (Total <= *m_settings.Rule.LimitBytes)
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

// ---- Request chain ------------------------------------------------------------------

int TSpeedTest::ConnectionNumber(const TCustomFtpCli *Sender) const
{
    for (int i = 0; i < m_clients.size(); ++i) {
        if (m_clients[i] != nullptr && m_clients[i] == Sender)
            return i + 1;
    }
    return 0;
}

void TSpeedTest::DisplayHandler(TCustomFtpCli *Sender, QString &Msg)
{
    const int N = ConnectionNumber(Sender);
    if (N > 0)
        emit LogLine(ConnectionPrefix(N) + Msg);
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
void TSpeedTest::FailUnopened(int N, const TFailure &Failure)
{
    NoteFailure(N, Failure);
    EndChain(m_records[N - 1], TConnectionState::Failed);
}

void TSpeedTest::FtpClientRequestDone(TCustomFtpCli *Sender, TFtpRequest RqType, uint16_t ErrCode)
{
    const int N = ConnectionNumber(Sender);
    if (N == 0)
        return; // a connection of an ended test
    TConnectionRecord &Record = m_records[N - 1];
    if (RqType == ftpGetAsync)
        CheckByteLimit(); // the last block comes after the last progress call
    if (ErrCode != 0) {
        if (RqType == ftpOpenAsync && HoldForTrust(Sender, N))
            return;
        NoteFailure(N, Sender->Failure());
        if (RqType == ftpOpenAsync) {
            EndChain(Record, TConnectionState::Failed); // nothing is sent after a failed open
            return;
        }
        Record.State = TConnectionState::Quitting;
        Sender->QuitAsync();
        return;
    }
    RunNextRequest(Sender, RqType, Record);
}

// A starter that refuses raises FtpException out of here; the connection's
// own message handling catches it and abandons that connection.
void TSpeedTest::RunNextRequest(TCustomFtpCli *Sender, TFtpRequest RqType, TConnectionRecord &Record)
{
    switch (RqType) {
    case ftpOpenAsync:
        Record.ConnectMs = MsSinceStart();
        Record.State = TConnectionState::LoggingIn;
        Sender->UserAsync();
        break;
    case ftpUserAsync:
        Record.State = TConnectionState::LoggingIn;
        if (Sender->StatusCode() == 331) {
            Sender->PassAsync();
            break;
        }
        [[fallthrough]]; // logged in without a password
    case ftpPassAsync:
        if (!Sender->HostDirName.isEmpty()) {
            Record.State = TConnectionState::ChangingDirectory;
            Sender->CwdAsync();
        } else {
            Record.State = TConnectionState::SettingType;
            Sender->TypeSetAsync();
        }
        break;
    case ftpCwdAsync:
        Record.State = TConnectionState::SettingType;
        Sender->TypeSetAsync();
        break;
    case ftpTypeSetAsync:
        if (m_settings.MeasureLatency) {
            HoldForIdle(m_sessions[ConnectionNumber(Sender) - 1]);
            break;
        }
        Record.State = TConnectionState::Downloading;
        Sender->GetAsync();
        break;
    case ftpGetAsync:
        Record.State = TConnectionState::Quitting;
        Sender->QuitAsync();
        break;
    default: // QUIT among them: the chain ends
        EndChain(Record, Record.Error.isEmpty() ? TConnectionState::Done : TConnectionState::Failed);
        break;
    }
}

// ---- Latency: the idle phase between the logins and the downloads ----------------

void TSpeedTest::HoldForIdle(TTestSession *Session)
{
    if (!m_clockPending) {
        // The idle phase was cut before this one logged in: it goes at once.
        StartDownload(Session);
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
void TSpeedTest::StartHeldDownloads()
{
    if (!m_running)
        return;
    m_clockPending = false;
    StartClock();
    m_latency.BeginLoad();
    emit ClockStarted();
    const QList<TTestSession *> Held = std::exchange(m_held, {});
    for (TTestSession *Session : Held)
        StartDownload(Session);
}

void TSpeedTest::StartDownload(TTestSession *Session)
{
    const qsizetype Index = m_sessions.indexOf(Session);
    if (Index < 0)
        return;
    m_records[Index].State = TConnectionState::Downloading;
    if (!Session->StartDownload())
        EndChain(m_records[Index], TConnectionState::Abandoned);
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
