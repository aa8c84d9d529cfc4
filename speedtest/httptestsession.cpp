#include "speedtest/httptestsession.h"

#include "http/httpport.h"
#include "http/httpsession.h"
#include "speedtest/testsessionlistener.h"
#include "speedtest/testsettings.h"

#include <QTimer>

namespace {

// The record's state for a session's; none for its end, which the end of
// the chain says.
std::optional<TConnectionState> ConnectionStateOf(THttpState State)
{
    switch (State) {
    case THttpState::Connecting: return TConnectionState::Connecting;
    case THttpState::Tls: return TConnectionState::Tls;
    case THttpState::Request: return TConnectionState::Requesting;
    case THttpState::Downloading: return TConnectionState::Downloading;
    case THttpState::Done:
    case THttpState::Failed: break;
    }
    return std::nullopt;
}

} // namespace

THttpTestSession::THttpTestSession() = default;

THttpTestSession::~THttpTestSession() = default;

TTestSession *THttpTestSession::New()
{
    return new THttpTestSession;
}

void THttpTestSession::Start(TTestSessionListener &Listener, const TTestSettings &Settings,
                             const TSessionShared &Shared)
{
    m_listener = &Listener;
    m_address = Settings.Address.HttpAddress();
    m_tls = Shared.Tls;
    m_holdBeforeTransfer = Settings.MeasureLatency;
    StartSession();
}

void THttpTestSession::StartSession()
{
    m_session = std::make_unique<THttpSession>();
    THttpSession &Session = *m_session;
    Session.Address = m_address;
    Session.TlsContext = m_tls;
    Session.OnLog = [this](const QString &Line) { m_listener->SessionLog(*this, Line); };
    Session.OnStateChanged = [this](THttpState State) {
        if (const std::optional<TConnectionState> Record = ConnectionStateOf(State))
            m_listener->SessionStateChanged(*this, *Record);
    };
    Session.OnConnected = [this](int Handle) {
        m_listener->SessionConnected(*this);
        m_listener->SessionSocketConnected(*this, Handle);
    };
    Session.OnFirstByte = [this] { m_listener->SessionFirstByte(*this); };
    Session.OnBodyBytes = [this] { m_listener->SessionDataArrived(*this); };
    Session.OnDone = [this](const TFailure &Failure) { Ended(Failure); };
    if (m_holdBeforeTransfer) {
        Session.HoldBeforeRequest = true;
        Session.OnHeld = [this] { m_listener->SessionReady(*this); };
    }
    if (!Session.Start())
        m_listener->SessionEnded(*this, TConnectionState::Abandoned);
}

void THttpTestSession::Ended(const TFailure &Failure)
{
    const TCertificateCheck *Certificate = m_session->FailedCertificate();
    if (Certificate != nullptr
        && m_listener->SessionUntrusted(*this, m_session->CurrentUrl().host(), HttpPortOf(m_session->CurrentUrl()),
                                        *Certificate, Failure))
        return;
    if (Failure.Failed())
        m_listener->SessionFailed(*this, Failure);
    m_listener->SessionEnded(*this, Failure.Failed() ? TConnectionState::Failed : TConnectionState::Done);
}

int64_t THttpTestSession::ByteCount() const
{
    return m_session ? m_session->ByteCount() : 0;
}

int THttpTestSession::DataHandle() const
{
    return m_session ? m_session->DataHandle() : -1;
}

void THttpTestSession::StartTransfer()
{
    m_session->Proceed();
}

// From the event loop: the old session may be inside its own report. A test
// that stops first destroys this, and the new start with it.
// A download has nothing to finish once the run stops reading it.
void THttpTestSession::WindUp(std::function<void()> Done)
{
    QTimer::singleShot(0, std::move(Done));
}

void THttpTestSession::Reopen()
{
    QMetaObject::invokeMethod(this, [this] { StartSession(); }, Qt::QueuedConnection);
}
