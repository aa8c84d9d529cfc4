#include "speedtest/ftptestsession.h"

#include "ftp/ftpclient.h"
#include "speedtest/testsessionlistener.h"
#include "speedtest/testsettings.h"
#include "tls/tlstransport.h"

#include <QTimer>

TFtpTestSession::TFtpTestSession(TFtpClient *Client)
    : m_client(Client != nullptr ? Client : new TFtpClient)
{
}

// Silent: destroying the client sends nothing and reports nothing.
TFtpTestSession::~TFtpTestSession()
{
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
    Configure(Settings, Shared.Tls);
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
        m_listener->SessionEnded(*this, TConnectionState::Abandoned);
    };
    // Runs before every received block: the first one is the first byte,
    // and every one sees the blocks before it against the byte limit.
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
    Client->Security = Settings.Address.Security();
    Client->TlsContext = std::move(Tls);
    Client->SetBinary(true);
    Client->SetPassive(Settings.Passive);
    Client->Timeout = 30;
    Client->HostDirName = Settings.Address.DirectoryPart;
    Client->HostFileName = Settings.Address.FilePart;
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
        m_listener->SessionEnded(*this, TConnectionState::Abandoned);
    }
}

// A download has nothing to finish once the run stops reading it.
void TFtpTestSession::WindUp(std::function<void()> Done)
{
    QTimer::singleShot(0, std::move(Done));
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
    StartOrAbandon(&TCustomFtpCli::GetAsync);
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
    if (RqType == ftpGetAsync)
        m_listener->SessionDataArrived(*this); // the last block comes after the last progress call
    if (ErrCode != 0) {
        if (RqType == ftpOpenAsync && HeldForTrust())
            return;
        const TFailure Failure = m_client->Failure();
        m_failed = m_failed || Failure.Failed();
        m_listener->SessionFailed(*this, Failure);
        if (RqType == ftpOpenAsync) {
            m_listener->SessionEnded(*this, TConnectionState::Failed); // nothing is sent after a failed open
            return;
        }
        Send(TConnectionState::Quitting, &TCustomFtpCli::QuitAsync);
        return;
    }
    RunNextRequest(RqType);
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
        Send(TConnectionState::Downloading, &TCustomFtpCli::GetAsync);
        break;
    case ftpGetAsync:
        Send(TConnectionState::Quitting, &TCustomFtpCli::QuitAsync);
        break;
    default: // QUIT among them: the chain ends
        m_listener->SessionEnded(*this, m_failed ? TConnectionState::Failed : TConnectionState::Done);
        break;
    }
}
