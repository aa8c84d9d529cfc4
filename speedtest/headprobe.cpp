#include "speedtest/headprobe.h"

#include "http/httpport.h"
#include "platform/exception.h"
#include "platform/socketerror.h"
#include "platform/wsocket.h"
#include "speedtest/testaddress.h"
#include "tls/tlstransport.h"

THeadProbe::THeadProbe(std::shared_ptr<TTlsContext> Tls, QObject *Parent)
    : TAppProbe(Parent), m_tlsContext(std::move(Tls))
{
    m_parser.SetHeadRequest(true);
    m_replyLimit.setSingleShot(true);
    connect(&m_replyLimit, &QTimer::timeout, this, [this] { GiveUp(QStringLiteral("sem resposta do servidor")); });
}

THeadProbe::~THeadProbe()
{
    delete m_socket;
}

void THeadProbe::LogIn(const TUrlParts &Parts)
{
    Q_ASSERT(m_socket == nullptr);
    const TTestScheme *Scheme = FindTestScheme(Parts.Proto);
    const bool Secure = Scheme != nullptr && Scheme->TlsStart != TTlsStart::None;
    m_address = THttpAddress{Secure, Parts.Host, Parts.Port, Parts.Path, Parts.User, Parts.Pass};
    m_url = HttpUrlOf(m_address);
    m_socket = new TWSocket(this);
    m_socket->OnDnsLookupDone = [this](TWSocket *, uint16_t ErrCode) { lookupDone(ErrCode); };
    m_socket->OnSessionConnected = [this](TWSocket *, uint16_t ErrCode) { connected(ErrCode); };
    m_socket->OnDataAvailable = [this](TWSocket *, uint16_t) { dataAvailable(); };
    m_socket->OnSessionClosed = [this](TWSocket *, uint16_t) {
        GiveUp(QStringLiteral("o servidor fechou a ligação"));
    };
    m_replyLimit.start(m_replyLimitMs);
    try {
        m_socket->DnsLookup(m_address.Host);
    } catch (const Exception &E) {
        const QString Why = ExceptionMessage(E);
        QMetaObject::invokeMethod(this, [this, Why] { GiveUp(Why); }, Qt::QueuedConnection);
    }
}

void THeadProbe::lookupDone(uint16_t ErrCode)
{
    if (ErrCode != 0) {
        GiveUp(SocketErrorText(ErrCode));
        return;
    }
    m_socket->Addr = m_socket->DnsResult();
    m_socket->Port = m_address.Port;
    try {
        m_socket->Connect();
    } catch (const Exception &E) {
        GiveUp(ExceptionMessage(E));
    }
}

void THeadProbe::connected(uint16_t ErrCode)
{
    if (ErrCode != 0) {
        GiveUp(SocketErrorText(ErrCode));
        return;
    }
    if (!m_address.Secure) {
        opened();
        return;
    }
    if (!m_tlsContext) {
        GiveUp(QStringLiteral("TLS indisponível"));
        return;
    }
    m_tls = std::make_shared<TTlsTransport>(m_tlsContext, m_address.Host, HttpPortOf(m_url));
    m_socket->OnTransportReady = [this](TWSocket *, uint16_t Code) {
        if (Code != 0)
            GiveUp(m_tls->FailureText());
        else
            opened();
    };
    m_socket->StartTransport(m_tls);
}

void THeadProbe::opened()
{
    m_ready = true;
    m_replyLimit.stop();
    emit LoggedIn();
}

bool THeadProbe::Probe()
{
    if (!IsReady())
        return false;
    m_busy = true;
    m_parser.Reset();
    m_sent = std::chrono::steady_clock::now();
    m_replyLimit.start(m_replyLimitMs);
    m_socket->SendStr(HttpRequest("HEAD", m_url, HttpCredentialsFor(m_address, m_url, m_url), true));
    return true;
}

void THeadProbe::dataAvailable()
{
    if (m_socket == nullptr)
        return;
    char Block[4096];
    const int N = m_socket->Receive(Block, sizeof Block);
    if (N <= 0)
        return;
    if (!m_busy) {
        GiveUp(QStringLiteral("dados sem pedido"));
        return;
    }
    qsizetype Used = 0;
    const THttpResponseParser::TResult Result = m_parser.Feed(Block, N, Used);
    if (Result == THttpResponseParser::Failed || (Result == THttpResponseParser::Complete && Used < N)) {
        GiveUp(m_parser.Problem().isEmpty() ? QStringLiteral("resposta a mais") : m_parser.Problem());
        return;
    }
    if (Result != THttpResponseParser::Complete)
        return;
    m_busy = false;
    m_replyLimit.stop();
    // A server that closes after this answer cannot take the next probe.
    if (m_parser.HeaderValue("Connection").compare("close", Qt::CaseInsensitive) == 0) {
        GiveUp(QStringLiteral("o servidor não mantém a ligação (Connection: close)"));
        return;
    }
    emit Measured(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_sent).count());
}

void THeadProbe::GiveUp(const QString &Why)
{
    if (m_socket == nullptr)
        return;
    m_ready = false;
    m_replyLimit.stop();
    // Possibly inside the socket's own notification: it goes from the event loop.
    m_socket->OnSessionClosed = nullptr;
    m_socket->OnDataAvailable = nullptr;
    m_socket->OnTransportReady = nullptr;
    m_socket->Abort();
    m_socket->deleteLater();
    m_socket = nullptr;
    emit Refused(Why.isEmpty() ? QStringLiteral("sem resposta") : Why);
}
