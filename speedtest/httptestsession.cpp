/*
 * Presents a THttpSession download or a THttpUpload to the run through one listener interface.
 * Start copies the settings and builds one of the two, whose callbacks become listener calls;
 * Ended closes the chain by telling a failure first and the end after it. In later calls a set
 * m_upload selects the upload's branch. WindUp sets m_windingUp, which silences the upload's log,
 * state and progress calls.
 */
#include "speedtest/httptestsession.h"

#include "http/httpport.h"
#include "http/httpsession.h"
#include "http/httpupload.h"
#include "speedtest/testsessionlistener.h"
#include "speedtest/testsettings.h"
#include "speedtest/uploadname.h"
#include "speedtest/windupoutcome.h"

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

// The records know one transfer state: sending the body is the upload's.
std::optional<TConnectionState> ConnectionStateOf(THttpUploadState State)
{
    switch (State) {
    case THttpUploadState::Connecting: return TConnectionState::Connecting;
    case THttpUploadState::Tls: return TConnectionState::Tls;
    case THttpUploadState::Sending: return TConnectionState::Uploading;
    // Confirming and Deleting have no state of their own in the record, so the listener is not
    // called and the state told last stays in place.
    case THttpUploadState::Confirming:
    case THttpUploadState::Deleting:
    case THttpUploadState::Done:
    case THttpUploadState::Failed: break;
    }
    return std::nullopt;
}

} // namespace

THttpTestSession::THttpTestSession() = default;

// Defined here, where THttpSession and THttpUpload are complete types; the header only declares
// them, and unique_ptr needs the full type to delete its object.
THttpTestSession::~THttpTestSession() = default;

TTestSession *THttpTestSession::New()
{
    return new THttpTestSession;
}

void THttpTestSession::Start(TTestSessionListener &Listener, const TTestSettings &Settings,
                             const TSessionShared &Shared)
{
    // Only the address is kept, so the listener must outlive the callbacks of this session.
    m_listener = &Listener;
    m_address = Settings.Address.HttpAddress();
    m_tls = Shared.Tls;
    // These settings are copied because Reopen builds a new session or upload without being given
    // them again.
    m_family = Settings.Family;
    m_binding = Settings.Binding;
    m_holdBeforeTransfer = Settings.MeasureLatency;
    m_uploads = Settings.Direction == TTransferDirection::Upload;
    if (!m_uploads) {
        StartSession();
        return;
    }
    m_payload = Shared.Payload;
    // The name is drawn once per Start, so an upload started over by Reopen goes to the same URL.
    m_uploadUrl = HttpUploadUrl(HttpUrlOf(m_address), NewUploadName());
    StartUpload();
}

void THttpTestSession::StartSession()
{
    // Assigning the new session destroys the one before it, together with its callbacks, so this
    // must not run from inside one of them.
    m_session = std::make_unique<THttpSession>();
    THttpSession &Session = *m_session;
    Session.Address = m_address;
    Session.TlsContext = m_tls;
    Session.SocketFamily = m_family;
    Session.Binding = m_binding;
    Session.OnLog = [this](const QString &Line) { m_listener->SessionLog(*this, Line); };
    Session.OnStateChanged = [this](THttpState State) {
        // Done and Failed map to no value and are passed over here; Ended tells the outcome
        // through OnDone.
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
        // The hold has to be set before Start() below. Once the session is held, SessionReady
        // tells the run, and StartTransfer lets the request go.
        Session.HoldBeforeRequest = true;
        Session.OnHeld = [this] { m_listener->SessionReady(*this); };
    }
    if (!Session.Start())
        m_listener->SessionEnded(*this, TConnectionState::Abandoned);
}

// Until the wind-up the run hears everything; after it, nothing.
void THttpTestSession::StartUpload()
{
    m_upload = std::make_unique<THttpUpload>();
    THttpUpload &Upload = *m_upload;
    Upload.Url = m_uploadUrl;
    Upload.Credentials = HttpCredentialsFor(m_address, m_uploadUrl, m_uploadUrl);
    Upload.TlsContext = m_tls;
    Upload.SocketFamily = m_family;
    Upload.Binding = m_binding;
    Upload.Payload = m_payload;
    Upload.OnLog = [this](const QString &Line) {
        if (!m_windingUp)
            m_listener->SessionLog(*this, Line);
    };
    Upload.OnStateChanged = [this](THttpUploadState State) {
        const std::optional<TConnectionState> Record = ConnectionStateOf(State);
        if (Record && !m_windingUp)
            m_listener->SessionStateChanged(*this, *Record);
    };
    Upload.OnConnected = [this](int Handle) {
        m_listener->SessionConnected(*this);
        m_listener->SessionSocketConnected(*this, Handle);
    };
    Upload.OnFirstAck = [this] {
        if (m_windingUp)
            return;
        // The first acknowledgement is told both as the first byte and as progress, so the run
        // counts its data without waiting for a second one.
        m_listener->SessionFirstByte(*this);
        m_listener->SessionDataArrived(*this);
    };
    Upload.OnAcked = [this] {
        if (!m_windingUp)
            m_listener->SessionDataArrived(*this);
    };
    Upload.OnFailed = [this](const TFailure &Failure) { Ended(Failure); };
    if (m_holdBeforeTransfer) {
        Upload.HoldBeforeRequest = true;
        Upload.OnHeld = [this] { m_listener->SessionReady(*this); };
    }
    if (Upload.Start())
        return;
    // Without the test's payload there is nothing to send.
    if (!m_payload)
        m_listener->SessionFailed(*this, TFailure{TFailureKind::Local, QStringLiteral("Sem dados para enviar")});
    m_listener->SessionEnded(*this, TConnectionState::Abandoned);
}

// A failed certificate is first put to the run, which may hold the
// connection for its user's answer.
bool THttpTestSession::HeldForTrust(const TCertificateCheck *Certificate, const QUrl &Url, const TFailure &Failure)
{
    // With no failed certificate the listener is not asked and the result is false. True means
    // that the run has taken the decision over.
    return Certificate != nullptr && m_listener->SessionUntrusted(*this, Url.host(), HttpPortOf(Url), *Certificate, Failure);
}

void THttpTestSession::Ended(const TFailure &Failure)
{
    // The upload is tested first because m_session is null in an upload. When the run holds the
    // connection, neither failure nor end is told: the chain stays open until Reopen starts it
    // over.
    if (m_upload ? HeldForTrust(m_upload->FailedCertificate(), m_upload->Url, Failure)
                 : HeldForTrust(m_session->FailedCertificate(), m_session->CurrentUrl(), Failure))
        return;
    if (Failure.Failed())
        m_listener->SessionFailed(*this, Failure);
    m_listener->SessionEnded(*this, Failure.Failed() ? TConnectionState::Failed : TConnectionState::Done);
}

int64_t THttpTestSession::ByteCount() const
{
    // Before Start neither object exists, and the count is 0.
    if (m_upload)
        return m_upload->ByteCount();
    return m_session ? m_session->ByteCount() : 0;
}

int THttpTestSession::DataHandle() const
{
    if (m_upload)
        return m_upload->DataHandle();
    // -1 stands for no socket before a session exists.
    return m_session ? m_session->DataHandle() : -1;
}

void THttpTestSession::StartTransfer()
{
    if (m_upload)
        m_upload->Proceed();
    else if (m_session)
        m_session->Proceed();
}

// A download has nothing to finish once the run stops reading it; an upload
// ends its body, hears the server and deletes its file, within its own bound.
void THttpTestSession::WindUp(std::function<void(const TWindUpOutcome &)> Done)
{
    m_windingUp = true;
    if (!m_upload) {
        // The byte count is taken now, while Done runs later from the event loop, after WindUp has
        // returned. The lambda captures the count and Done but not this session, so it does not
        // depend on the session still existing.
        QTimer::singleShot(0, [Done = std::move(Done), Outcome = TWindUpOutcome::Counted(ByteCount())] { Done(Outcome); });
        return;
    }
    // A failure told before the stop was the test's own: not told twice.
    const bool FailedBefore = m_upload->Failure().Failed();
    // FailedBefore is read before this call because winding up can itself produce a failure. An
    // upload that broke during the test gives an outcome with no Failure; one that breaks while
    // the server confirms gives its Failure. DeleteFailure is passed on in both cases.
    m_upload->WindUp([this, Done = std::move(Done), FailedBefore] {
        TWindUpOutcome Outcome;
        Outcome.Bytes = m_upload->ByteCount();
        Outcome.Confirmed = m_upload->Confirmed();
        if (!FailedBefore)
            Outcome.Failure = m_upload->Failure();
        Outcome.DeleteFailure = m_upload->DeleteFailure();
        Done(Outcome);
    });
}

// From the event loop: the old session may be inside its own report. A test
// that stops first destroys this, and the new start with it.
void THttpTestSession::Reopen()
{
    // m_uploads, set by Start, picks the kind to rebuild.
    QMetaObject::invokeMethod(this, [this] { m_uploads ? StartUpload() : StartSession(); }, Qt::QueuedConnection);
}
