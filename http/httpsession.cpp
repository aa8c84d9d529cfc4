/*
 * Drives a GET from address to counted body by reacting to callbacks from the connection, the
 * parser and two timers. Control runs from Start through connectTo, opened and connectionReady to
 * sendRequest. Arriving data then enters dataAvailable, which either discards plain body bytes or
 * copies a small block for feed, where the head is judged. A redirection goes back to connectTo,
 * while the redirect count and the visited addresses carry over. Success, failure and Abort meet
 * in end, whose m_ended flag tells later callbacks and loops to stop.
 */
#include "http/httpsession.h"

#include "platform/socketerror.h"
#include "platform/wsocket.h"
#include "tls/tlstransport.h"

#include <QMetaObject>

namespace {

// A copied block while framing or the head is read; discarded blocks are far
// larger, since the kernel copies nothing for them.
constexpr int CopyBlockSize = 4096;
// Also keeps the length within an int: a body with gigabytes left is asked for 4 MiB at a time.
constexpr int DiscardBlockSize = 4 * 1024 * 1024;
constexpr int MaxRedirects = 5;

// Other 3xx codes, such as 304, are not followed and fail in judgeHead as outside 200 to 299.
bool IsRedirect(int Status)
{
    return Status == 301 || Status == 302 || Status == 303 || Status == 307 || Status == 308;
}

} // namespace

QString HttpStateName(THttpState State)
{
    switch (State) {
    case THttpState::Connecting: return QStringLiteral("connecting");
    case THttpState::Tls: return QStringLiteral("tls");
    case THttpState::Request: return QStringLiteral("request");
    case THttpState::Downloading: return QStringLiteral("downloading");
    case THttpState::Done: return QStringLiteral("done");
    case THttpState::Failed: return QStringLiteral("failed");
    }
    return QString();
}

THttpSession::THttpSession(QObject *Owner)
    : QObject(Owner)
{
    // The sink needs only the length. Bytes discarded by dataAvailable never pass through here, so
    // it counts those itself and none is counted twice.
    m_parser.SetBodySink([this](const char *, qsizetype Count) { noteBody(Count); });
    m_connection.OnTlsStarting = [this] { setState(THttpState::Tls); };
    m_connection.OnOpened = [this] { opened(); };
    m_connection.OnOpenFailed = [this](const THttpOpenFailure &Failure) {
        // Kept before fail, because OnDone runs inside it and its receiver may ask for
        // FailedCertificate.
        if (Failure.Certificate)
            m_failedCertificate = Failure.Certificate;
        fail(Failure.Failure.Kind, Failure.Failure.Text);
    };
    m_connection.OnDataAvailable = [this] { dataAvailable(); };
    m_connection.OnClosed = [this](uint16_t ErrCode) { peerClosed(ErrCode); };
    for (QTimer *Timer : {&m_connectTimer, &m_headTimer})
        Timer->setSingleShot(true);
    // Runs from connectTo to connectionReady, so it covers the TLS handshake too, and starts
    // afresh for each redirected connection.
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        fail(TFailureKind::Network, QStringLiteral("Tempo esgotado a ligar a %1 (%2 s)")
                                        .arg(m_url.host()).arg(ConnectTimeoutMs / 1000));
    });
    connect(&m_headTimer, &QTimer::timeout, this, [this] {
        fail(TFailureKind::Network, QStringLiteral("Tempo esgotado à espera do cabeçalho da resposta (%1 s)")
                                        .arg(HeadTimeoutMs / 1000));
    });
}

THttpSession::~THttpSession()
{
    // Set before Close, so that a close or data callback reaching the session from there returns
    // at once.
    m_ended = true;
    m_connection.Close();
}

int THttpSession::DataHandle() const
{
    const TWSocket *Socket = m_connection.Socket();
    return Socket != nullptr && m_state == THttpState::Downloading ? Socket->HSocket() : -1;
}

bool THttpSession::Start()
{
    m_typed = HttpUrlOf(Address);
    if (!m_typed.isValid() || m_typed.host().isEmpty())
        return false;
    // Queued, so the warning is logged after Start has returned; with this as context, Qt drops
    // the call if the session is destroyed first.
    if (!Address.Secure && !Address.User.isEmpty() && !Address.Pass.isEmpty())
        QMetaObject::invokeMethod(this, [this] {
            if (OnLog && !m_ended)
                OnLog(QStringLiteral("! A senha segue sem cifra (http), como foi pedido no endereço"));
        }, Qt::QueuedConnection);
    m_visited.insert(m_typed.toString());
    connectTo(m_typed);
    return true;
}

// OnStateChanged still hears Failed, and the stored failure stays empty. Does nothing once the
// session has ended.
void THttpSession::Abort()
{
    end(THttpState::Failed, TFailure{}, TEndReport::Silent);
}

void THttpSession::setState(THttpState State)
{
    m_state = State;
    if (OnStateChanged)
        OnStateChanged(State);
}

// ---- Connection -----------------------------------------------------------------

void THttpSession::connectTo(const QUrl &Url)
{
    // On a redirection this drops the old connection together with whatever of its response was
    // not read.
    m_connection.Close();
    m_url = Url;
    // Forgets the previous response's head and framing; the body sink set in the constructor
    // stays.
    m_parser.Reset();
    m_connection.TlsContext = TlsContext;
    m_connection.SocketFamily = SocketFamily;
    m_connection.Binding = Binding;
    setState(THttpState::Connecting);
    m_connectTimer.start(ConnectTimeoutMs);
    m_connection.Open(Url);
}

void THttpSession::opened()
{
    if (m_ended)
        return;
    if (OnLog && m_connection.Tls() != nullptr) {
        for (const QString &Line : m_connection.Tls()->HandshakeLines())
            OnLog(QStringLiteral("! ") + Line);
    }
    if (!m_ended)
        connectionReady();
}

// Connected, and secured where asked: the request may go.
void THttpSession::connectionReady()
{
    m_connectTimer.stop();
    // Redirected connections have m_redirects above 0, so they are neither reported here nor held
    // below.
    if (m_redirects == 0 && OnConnected)
        OnConnected(m_connection.Socket()->HSocket());
    if (m_ended)
        return;
    if (HoldBeforeRequest && m_redirects == 0) {
        // Set before OnHeld, so that the owner may call Proceed from inside it.
        m_held = true;
        if (OnHeld)
            OnHeld();
        return;
    }
    sendRequest();
}

void THttpSession::Proceed()
{
    if (m_ended || !m_held)
        return;
    // Cleared before sending, so a second Proceed cannot send the request twice.
    m_held = false;
    sendRequest();
}

void THttpSession::sendRequest()
{
    const QByteArray Lines = HttpRequest("GET", m_url, HttpCredentialsFor(Address, m_typed, m_url), false);
    setState(THttpState::Request);
    m_headTimer.start(HeadTimeoutMs);
    m_connection.Socket()->SendStr(Lines);
    if (!OnLog)
        return;
    for (const QString &Line : HttpRequestLogLines(Lines)) {
        OnLog(Line);
        if (m_ended)
            return;
    }
}

// ---- Response ---------------------------------------------------------------------

void THttpSession::dataAvailable()
{
    TWSocket *Socket = m_connection.Socket();
    if (m_ended || Socket == nullptr)
        return;
    // Before Downloading the head has not been accepted, so bytes must go through the parser.
    const qint64 Plain = m_state == THttpState::Downloading ? m_parser.PlainBodyAhead() : 0;
    // The amount asked for never exceeds the plain run, so a following chunk-size line stays in
    // the socket for Receive. With 10,000,000 bytes ahead, the first call asks for 4,194,304; -1,
    // a body until the close, asks for a full block each time.
    if (Plain != 0) {
        // Body bytes with no framing among them: the kernel drops them.
        const int N = Socket->Discard(Plain < 0 || Plain > DiscardBlockSize ? DiscardBlockSize : int(Plain));
        if (N > 0) {
            // The parser did not see these bytes: without this its remaining count would be wrong
            // and it would look for framing in the wrong place.
            m_parser.SkipBody(N);
            noteBody(N);
            // A sized body can end here with nothing left to feed. If the owner aborted during
            // noteBody, succeed finds the session ended and does nothing.
            if (m_parser.Ended())
                succeed();
        }
        return;
    }
    char Block[CopyBlockSize];
    const int N = Socket->Receive(Block, CopyBlockSize);
    if (N > 0)
        feed(Block, N);
}

void THttpSession::feed(const char *Data, qsizetype Size)
{
    qsizetype Pos = 0;
    // One block may hold the head and the start of the body. If the head takes 300 of 4096 bytes,
    // the first turn stops there to have it judged, and the next feeds the other 3796 as body.
    while (!m_ended && Pos < Size) {
        qsizetype Used = 0;
        const THttpResponseParser::TResult Result = m_parser.Feed(Data + Pos, Size - Pos, Used);
        Pos += Used;
        switch (Result) {
        case THttpResponseParser::HeadEnded:
            if (!judgeHead())
                return;
            break;
        case THttpResponseParser::Complete:
            // Complete can come while the head is still unjudged, as when no body follows it.
            // Without this check a bodiless 404 would count as success and a bodiless redirection
            // would not be followed.
            if (m_state != THttpState::Downloading && !judgeHead())
                return;
            succeed();
            return;
        case THttpResponseParser::Failed:
            fail(TFailureKind::Reply, m_parser.Problem());
            return;
        case THttpResponseParser::NeedMore:
            break;
        }
    }
}

// The final head has arrived: logged, then judged before any body byte.
// False when the session has moved on (a redirection) or ended.
bool THttpSession::judgeHead()
{
    m_headTimer.stop();
    if (OnLog) {
        for (const QString &Line : HttpResponseLogLines(m_parser)) {
            if (m_ended)
                return false;
            OnLog(Line);
        }
    }
    // The loop tests before each line, so an Abort made while the last one was logged is caught
    // here.
    if (m_ended)
        return false;
    const int Status = m_parser.Status();
    if (IsRedirect(Status))
        return followRedirect();
    if (Status < 200 || Status > 299) {
        fail(TFailureKind::Reply, QString::fromLatin1(m_parser.StatusLine()), Status);
        return false;
    }
    // An encoded body would give the size of its encoded form. A missing field reads as empty and
    // passes.
    const QByteArray Encoding = m_parser.HeaderValue("Content-Encoding").toLower();
    if (!Encoding.isEmpty() && Encoding != "identity") {
        fail(TFailureKind::Reply, QStringLiteral("Corpo codificado (Content-Encoding: %1), não medido")
                                      .arg(QString::fromLatin1(Encoding)));
        return false;
    }
    const QByteArray Transfer = m_parser.HeaderValue("Transfer-Encoding").toLower();
    // The whole value is compared, so "gzip, chunked" is refused although its framing is chunked.
    if (!Transfer.isEmpty() && Transfer != "chunked" && Transfer != "identity") {
        fail(TFailureKind::Reply, QStringLiteral("Corpo codificado (Transfer-Encoding: %1), não medido")
                                      .arg(QString::fromLatin1(Transfer)));
        return false;
    }
    setState(THttpState::Downloading);
    // The owner may have aborted on hearing the new state.
    return !m_ended;
}

// Returns false on every path: either the session has ended or a new connection has replaced this
// one, so feed must drop the rest of its block.
bool THttpSession::followRedirect()
{
    const QByteArray Location = m_parser.HeaderValue("Location");
    if (Location.isEmpty()) {
        fail(TFailureKind::Reply, QString::fromLatin1(m_parser.StatusLine()) + QStringLiteral(" sem Location"),
             m_parser.Status());
        return false;
    }
    const QUrl Next = m_url.resolved(QUrl::fromEncoded(Location, QUrl::TolerantMode));
    const QString Shown = Next.toString(QUrl::RemoveUserInfo);
    // Counted before the test: the fifth redirection gives 5 and passes, the sixth gives 6 and
    // fails.
    if (++m_redirects > MaxRedirects) {
        fail(TFailureKind::Reply, QStringLiteral("Demasiados redirecionamentos (mais de %1): %2").arg(MaxRedirects).arg(Shown));
    } else if (Next.scheme() != QLatin1String("http") && Next.scheme() != QLatin1String("https")) {
        fail(TFailureKind::Reply, QStringLiteral("Redirecionamento para um endereço que não é http(s): %1").arg(Shown));
    } else if (m_url.scheme() == QLatin1String("https") && Next.scheme() == QLatin1String("http")) {
        fail(TFailureKind::Reply, QStringLiteral("Redirecionamento de https para http recusado: %1").arg(Shown));
    } else if (Next.host().isEmpty()) {
        fail(TFailureKind::Reply, QStringLiteral("Redirecionamento sem servidor: %1").arg(Shown));
    } else if (m_visited.contains(Next.adjusted(QUrl::RemoveUserInfo).toString())) {
        fail(TFailureKind::Reply, QStringLiteral("Ciclo de redirecionamentos: %1").arg(Shown));
    } else {
        // Stored without user info, as it is looked up above, so a change of credentials alone
        // does not hide a loop.
        m_visited.insert(Next.adjusted(QUrl::RemoveUserInfo).toString());
        if (OnLog)
            OnLog(QStringLiteral("! Redirecionado (%1 de %2) para %3").arg(m_redirects).arg(MaxRedirects).arg(Shown));
        if (!m_ended)
            connectTo(Next);
    }
    return false;
}

void THttpSession::noteBody(qsizetype Count)
{
    // Taken before the count grows, since afterwards it would never be zero again.
    const bool First = m_byteCount == 0 && Count > 0;
    m_byteCount += Count;
    if (First && OnFirstByte)
        OnFirstByte();
    // OnFirstByte may have ended the session. The first bytes otherwise raise both events, in this
    // order, with ByteCount already including them.
    if (Count > 0 && OnBodyBytes && !m_ended)
        OnBodyBytes();
}

void THttpSession::peerClosed(uint16_t ErrCode)
{
    if (m_ended)
        return;
    const TTlsTransport *Tls = m_connection.Tls();
    // These two codes are tested before the general error branch, since the TLS layer has its own
    // text for them.
    if ((ErrCode == WSATLS_FAILED || ErrCode == WSATLS_TRUNCATED) && Tls != nullptr) {
        fail(TFailureKind::Tls, QStringLiteral("%1 (a %2 bytes do corpo)").arg(Tls->FailureText()).arg(m_byteCount));
        return;
    }
    if (ErrCode != 0) {
        fail(TFailureKind::Network, QStringLiteral("Ligação cortada a %1 bytes do corpo - %2")
                                        .arg(m_byteCount).arg(SocketErrorText(ErrCode)));
        return;
    }
    if (m_state == THttpState::Connecting || m_state == THttpState::Tls) {
        fail(TFailureKind::Network, QStringLiteral("Ligação fechada pelo servidor antes do pedido"));
        return;
    }
    // Reached only on a close without error, so a connection cut by an error cannot pass for the
    // proper end of a body that runs until the close.
    if (m_parser.PeerClosed() == THttpResponseParser::Complete) {
        succeed();
        return;
    }
    fail(TFailureKind::Network, m_parser.Problem());
}

// ---- End ----------------------------------------------------------------------------

void THttpSession::succeed()
{
    end(THttpState::Done, TFailure{}, TEndReport::Told);
}

void THttpSession::fail(TFailureKind Kind, const QString &Text, int Status)
{
    end(THttpState::Failed, TFailure{Kind, Text, Status}, TEndReport::Told);
}

// Every end comes here, once: the deadlines stop, the connection goes (so
// nothing of it reports after the end), and the state says how it ended.
void THttpSession::end(THttpState Final, const TFailure &Failure, TEndReport Report)
{
    if (m_ended)
        return;
    // Set before Close and the callbacks, so that a call back into end from any of them returns at
    // once.
    m_ended = true;
    m_connectTimer.stop();
    m_headTimer.stop();
    // Stored before setState, so that a receiver of OnStateChanged can already read Failure.
    m_failure = Failure;
    m_connection.Close();
    setState(Final);
    // An owner that aborts knows it has ended.
    if (Report == TEndReport::Told && OnDone)
        OnDone(m_failure);
}
