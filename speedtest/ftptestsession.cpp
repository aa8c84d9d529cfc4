#include "speedtest/ftptestsession.h"

#include "ftp/ftpclient.h"
#include "speedtest/testsessionlistener.h"
#include "speedtest/testsettings.h"
#include "speedtest/uploadname.h"
#include "tls/tlstransport.h"

#include <QTimer>

namespace {

// How long a wound-up upload may take for its confirmation, its deletion and
// its QUIT before the connection is cut.
constexpr int WindUpLimitMs = 10000;

// Whom a session tells once the run has let go of it: nobody.
class TSilentListener final : public TTestSessionListener
{
public:
    void SessionStateChanged(TTestSession &, TConnectionState) override {}
    void SessionConnected(TTestSession &) override {}
    void SessionSocketConnected(TTestSession &, int) override {}
    void SessionFirstByte(TTestSession &) override {}
    void SessionDataArrived(TTestSession &) override {}
    void SessionLog(TTestSession &, const QString &) override {}
    void SessionFailed(TTestSession &, const TFailure &) override {}
    void SessionEnded(TTestSession &, TConnectionState) override {}
    void SessionReady(TTestSession &) override {}
    bool SessionUntrusted(TTestSession &, const QString &, int, const TCertificateCheck &, const TFailure &) override
    {
        return false;
    }
};

TSilentListener SilentListener;

} // namespace

TFtpTestSession::TFtpTestSession(TFtpClient *Client)
    : m_client(Client != nullptr ? Client : new TFtpClient)
{
}

// Silent: destroying the client sends nothing and reports nothing.
TFtpTestSession::~TFtpTestSession()
{
    delete m_windUpTimer;
    delete m_client;
}

TTestSession *TFtpTestSession::New()
{
    return new TFtpTestSession;
}

void TFtpTestSession::Start(TTestSessionListener &Listener, const TTestSettings &Settings,
                            const TSessionShared &Shared)
{
    m_listener = &Listener;
    m_holdBeforeTransfer = Settings.MeasureLatency;
    m_upload = Settings.Direction == TTransferDirection::Upload;
    Configure(Settings, Shared.Tls);
    m_client->Payload = Shared.Payload;
    StartOrAbandon(&TCustomFtpCli::OpenAsync);
}

void TFtpTestSession::Configure(const TTestSettings &Settings, std::shared_ptr<TTlsContext> Tls)
{
    TFtpClient *Client = m_client;
    Client->OnRequestDone = [this](TCustomFtpCli *Sender, TFtpRequest RqType, uint16_t ErrCode) {
        FtpClientRequestDone(Sender, RqType, ErrCode);
    };
    Client->OnDisplay = [this](TCustomFtpCli *Sender, QString &Msg) { DisplayHandler(Sender, Msg); };
    // A starter refused inside our request-done handler raises; the component
    // catches it and abandons the connection, and this is how we hear of it.
    Client->OnBgException = [this](TCustomFtpCli *, const std::exception &, bool &) {
        EndChain(TConnectionState::Abandoned);
    };
    // Runs before every received block, or as an upload's payload is
    // acknowledged: the first call is the first byte, and every one sees
    // the count so far against the byte limit.
    Client->OnProgress = [this](TCustomFtpCli *, int32_t, bool &) {
        if (!m_firstByteTold) {
            m_firstByteTold = true;
            m_listener->SessionFirstByte(*this);
        }
        m_listener->SessionDataArrived(*this);
    };
    Client->OnSessionConnected = [this](TCustomFtpCli *Sender, uint16_t ErrCode) {
        if (ErrCode == 0)
            m_listener->SessionSocketConnected(*this, Sender->ControlHandle());
    };
    const TUrlParts &Parts = Settings.Address.Parts;
    Client->UserName = Parts.User;
    Client->PassWord = Parts.Pass;
    Client->HostName = Parts.Host;
    Client->Port = Parts.Port;
    Client->SocketFamily = Settings.Family;
    if (!Settings.Binding.Source.isEmpty())
        Client->LocalAddr = Settings.Binding.Source;
    Client->Interface = Settings.Binding.Interface;
    Client->Security = Settings.Address.Security();
    Client->TlsContext = std::move(Tls);
    Client->SetBinary(true);
    Client->SetPassive(Settings.Passive);
    Client->Timeout = 30;
    Client->HostDirName = Settings.Address.DirectoryPart;
    // An upload never writes over a file, ours or anyone's: its name is new.
    Client->HostFileName = m_upload ? NewUploadName() : Settings.Address.FilePart;
    Client->LocalFileName = QStringLiteral("nul"); // counted, then thrown away
}

// A starter called from outside the client's own notifications, where no
// one catches what it raises: refused at once, before anything was sent, it
// abandons the connection like any refused starter.
void TFtpTestSession::StartOrAbandon(void (TCustomFtpCli::*Starter)())
{
    try {
        (m_client->*Starter)();
    } catch (const std::exception &) {
        m_client->AbortAsync();
        EndChain(TConnectionState::Abandoned);
    }
}

// A download has nothing to finish once the run stops reading it, nor has a
// connection that has not asked for its upload yet (the run destroys it,
// silently). An upload under way ends its payload and goes on through its
// confirmation, DELE and QUIT, bounded; the chain's end calls Done.
void TFtpTestSession::WindUp(std::function<void(const TWindUpOutcome &)> Done)
{
    m_woundUp = true;
    m_listener = &SilentListener;
    m_windUpDone = std::move(Done);
    const bool UploadUnderway = m_upload && m_transferAsked && !m_chainEnded;
    if (!UploadUnderway) {
        FinishWindUp();
        return;
    }
    m_windUpTimer = new QTimer;
    m_windUpTimer->setSingleShot(true);
    QObject::connect(m_windUpTimer, &QTimer::timeout, m_windUpTimer, [this] { WindUpTimedOut(); });
    m_windUpTimer->start(WindUpLimitMs);
    m_client->StopUpload();
}

// What the server says after the stop is the wind-up's outcome; a failure
// told before the stop was the test's own and is not told twice.
void TFtpTestSession::NoteAfterWindUp(TFtpRequest RqType, uint16_t ErrCode)
{
    if (RqType == ftpPutAsync)
        m_outcome.Confirmed = ErrCode == 0;
    if (ErrCode == 0)
        return;
    if (RqType == ftpDeleAsync)
        m_outcome.DeleteFailure = m_client->Failure();
    else if (RqType == ftpPutAsync)
        m_outcome.Failure = m_client->Failure();
}

void TFtpTestSession::WindUpTimedOut()
{
    const TFailure Failure = ServerSilentFailure(WindUpLimitMs);
    if (m_deleted)
        m_outcome.DeleteFailure = Failure;
    else if (!m_outcome.Confirmed)
        m_outcome.Failure = Failure;
    m_client->AbortAsync();
    FinishWindUp();
}

// Done once, from the event loop, with the count the connection ended on.
void TFtpTestSession::FinishWindUp()
{
    if (m_windUpTimer)
        m_windUpTimer->stop();
    if (!m_windUpDone)
        return;
    m_outcome.Bytes = m_client->ByteCount();
    QTimer::singleShot(0, [Done = std::move(m_windUpDone), Outcome = m_outcome] { Done(Outcome); });
    m_windUpDone = nullptr;
}

void TFtpTestSession::EndChain(TConnectionState State)
{
    m_chainEnded = true;
    m_listener->SessionEnded(*this, State);
    if (m_woundUp)
        FinishWindUp();
}

void TFtpTestSession::Reopen()
{
    StartOrAbandon(&TCustomFtpCli::OpenAsync);
}

int64_t TFtpTestSession::ByteCount() const
{
    return m_client->ByteCount();
}

int TFtpTestSession::DataHandle() const
{
    return m_client->DataHandle();
}

void TFtpTestSession::StartTransfer()
{
    m_transferAsked = true;
    StartOrAbandon(m_upload ? &TCustomFtpCli::PutAsync : &TCustomFtpCli::GetAsync);
}

void TFtpTestSession::DisplayHandler(TCustomFtpCli *Sender, QString &Msg)
{
    if (Sender == m_client)
        m_listener->SessionLog(*this, Msg);
}

void TFtpTestSession::FtpClientRequestDone(TCustomFtpCli *Sender, TFtpRequest RqType, uint16_t ErrCode)
{
    if (Sender != m_client)
        return;
    if (m_woundUp)
        NoteAfterWindUp(RqType, ErrCode);
    if (RqType == ftpGetAsync)
        m_listener->SessionDataArrived(*this); // the last block comes after the last progress call
    if (ErrCode != 0) {
        if (RqType == ftpOpenAsync && HeldForTrust())
            return;
        const TFailure Failure = m_client->Failure();
        // A deletion that fails is told, but the transfer's outcome stands.
        if (RqType != ftpDeleAsync)
            m_failed = m_failed || Failure.Failed();
        m_listener->SessionFailed(*this, Failure);
        if (RqType == ftpOpenAsync) {
            EndChain(TConnectionState::Failed); // nothing is sent after a failed open
            return;
        }
        QuitOrDelete();
        return;
    }
    RunNextRequest(RqType);
}

// After a failure: an upload the server had taken may have left part of its
// file, which goes first.
void TFtpTestSession::QuitOrDelete()
{
    if (m_upload && !m_deleted && m_client->StorAccepted()) {
        m_deleted = true;
        Send(TConnectionState::Quitting, &TCustomFtpCli::DeleAsync);
        return;
    }
    Send(TConnectionState::Quitting, &TCustomFtpCli::QuitAsync);
}

// A failed open on the server's certificate, put to the run's question.
bool TFtpTestSession::HeldForTrust()
{
    const TTlsTransport *Tls = m_client->ControlTls();
    if (!Tls || !Tls->FailedOnCertificate())
        return false;
    return m_listener->SessionUntrusted(*this, m_client->HostName, m_client->Port.toInt(), Tls->Certificate(),
                                        m_client->Failure());
}

// The state first, so that a starter refused inside it leaves the state it
// was refused in.
void TFtpTestSession::Send(TConnectionState State, void (TCustomFtpCli::*Request)())
{
    m_listener->SessionStateChanged(*this, State);
    (m_client->*Request)();
}

// A starter that refuses raises FtpException out of here; the connection's
// own message handling catches it and abandons the connection.
void TFtpTestSession::RunNextRequest(TFtpRequest RqType)
{
    switch (RqType) {
    case ftpOpenAsync:
        m_listener->SessionConnected(*this);
        Send(TConnectionState::LoggingIn, &TCustomFtpCli::UserAsync);
        break;
    case ftpUserAsync:
        if (m_client->StatusCode() == 331) {
            Send(TConnectionState::LoggingIn, &TCustomFtpCli::PassAsync);
            break;
        }
        [[fallthrough]]; // logged in without a password
    case ftpPassAsync:
        if (!m_client->HostDirName.isEmpty())
            Send(TConnectionState::ChangingDirectory, &TCustomFtpCli::CwdAsync);
        else
            Send(TConnectionState::SettingType, &TCustomFtpCli::TypeSetAsync);
        break;
    case ftpCwdAsync:
        Send(TConnectionState::SettingType, &TCustomFtpCli::TypeSetAsync);
        break;
    case ftpTypeSetAsync:
        if (m_holdBeforeTransfer) {
            m_listener->SessionReady(*this);
            break;
        }
        m_transferAsked = true;
        Send(m_upload ? TConnectionState::Uploading : TConnectionState::Downloading,
             m_upload ? &TCustomFtpCli::PutAsync : &TCustomFtpCli::GetAsync);
        break;
    case ftpGetAsync:
    case ftpPutAsync: // confirmed: its file goes
    case ftpDeleAsync:
        QuitOrDelete();
        break;
    default: // QUIT among them: the chain ends
        EndChain(m_failed ? TConnectionState::Failed : TConnectionState::Done);
        break;
    }
}
