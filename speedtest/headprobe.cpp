/*
 * Times HEAD requests over a single kept-alive HTTP connection. LogIn opens it, opened() marks it
 * ready, Probe() sends one request, and dataAvailable() feeds the parser until the answer is whole
 * and then emits the elapsed time. One single-shot timer bounds first the opening and later each
 * answer. Detected failures meet in GiveUp, which closes the connection and emits Refused.
 */
#include "speedtest/headprobe.h"

#include "platform/wsocket.h"
#include "speedtest/testaddress.h"

THeadProbe::THeadProbe(std::shared_ptr<TTlsContext> Tls, QObject *Parent)
    : TAppProbe(Parent)
{
    m_connection.TlsContext = std::move(Tls);
    m_connection.OnOpened = [this] { opened(); };
    m_connection.OnOpenFailed = [this](const THttpOpenFailure &Failure) { GiveUp(Failure.Cause); };
    m_connection.OnDataAvailable = [this] { dataAvailable(); };
    m_connection.OnClosed = [this](uint16_t) { GiveUp(QStringLiteral("o servidor fechou a ligação")); };
    // A HEAD answer may carry a Content-Length yet has no body, so the parser has to know not to
    // wait for one.
    m_parser.SetHeadRequest(true);
    m_replyLimit.setSingleShot(true);
    connect(&m_replyLimit, &QTimer::timeout, this, [this] { GiveUp(QStringLiteral("sem resposta do servidor")); });
}

THeadProbe::~THeadProbe() = default;

TAppProbe *THeadProbe::New(std::shared_ptr<TTlsContext> Tls, QObject *Parent)
{
    return new THeadProbe(std::move(Tls), Parent);
}

void THeadProbe::LogIn(const TUrlParts &Parts)
{
    // LogIn needs a connection without a socket; the assert checks this in debug builds only.
    Q_ASSERT(m_connection.Socket() == nullptr);
    const TTestScheme *Scheme = FindTestScheme(Parts.Proto);
    const bool Secure = Scheme != nullptr && Scheme->TlsStart != TTlsStart::None;
    m_address = THttpAddress{Secure, Parts.Host, Parts.Port, Parts.Path, Parts.User, Parts.Pass};
    m_url = HttpUrlOf(m_address);
    m_replyLimit.start(m_replyLimitMs);
    m_connection.SocketFamily = m_family;
    m_connection.Binding = m_binding;
    m_connection.Open(m_url);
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
    m_connection.Socket()->SendStr(HttpRequest("HEAD", m_url, HttpCredentialsFor(m_address, m_url, m_url), true));
    return true;
}

void THeadProbe::dataAvailable()
{
    TWSocket *Socket = m_connection.Socket();
    if (Socket == nullptr)
        return;
    char Block[4096];
    const int N = Socket->Receive(Block, sizeof Block);
    if (N <= 0)
        return;
    // With no request out, these bytes cannot be paired with a start time, so the connection is
    // given up.
    if (!m_busy) {
        GiveUp(QStringLiteral("dados sem pedido"));
        return;
    }
    qsizetype Used = 0;
    const THttpResponseParser::TResult Result = m_parser.Feed(Block, N, Used);
    // Only one request is out at a time, so bytes beyond a complete answer belong to nothing: if
    // 200 arrive and the answer ends at 180, the 20 left over end the probing.
    if (Result == THttpResponseParser::Failed || (Result == THttpResponseParser::Complete && Used < N)) {
        GiveUp(m_parser.Problem().isEmpty() ? QStringLiteral("resposta a mais") : m_parser.Problem());
        return;
    }
    // A partial answer leaves m_busy set and the timer running, so the limit covers the whole
    // answer, not each block.
    if (Result != THttpResponseParser::Complete)
        return;
    // Cleared before Measured is emitted, so that a listener may call Probe() from its handler.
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
    if (m_connection.Socket() == nullptr)
        return;
    m_ready = false;
    m_replyLimit.stop();
    // Possibly inside the socket's own notification: the connection lets it
    // go from the event loop.
    m_connection.Close();
    emit Refused(Why.isEmpty() ? QStringLiteral("sem resposta") : Why);
}
