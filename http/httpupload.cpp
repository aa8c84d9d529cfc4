#include "http/httpupload.h"

#include "http/httprequest.h"
#include "platform/payloadblock.h"
#include "platform/socketerror.h"
#include "platform/wsocket.h"
#include "tls/tlstransport.h"

#include <QMetaObject>

namespace {

constexpr int ReadBlockSize = 4096;

bool Confirms(int Status)
{
    return Status == 200 || Status == 201 || Status == 204;
}

// A refusal: the server says it kept nothing.
bool Refuses(int Status)
{
    return Status >= 400 && Status <= 599;
}

bool Deleted(int Status)
{
    return Status == 200 || Status == 202 || Status == 204;
}

TPayloadFraming ChunkFraming(const TUploadPieceSize &Size)
{
    TPayloadFraming Framing;
    Framing.Head = [](int64_t Bytes) { return QByteArray::number(qlonglong(Bytes), 16) + "\r\n"; };
    Framing.Tail = "\r\n";
    Framing.PieceBytes = TUploadPieceSize::MinBytes;
    Framing.NextPieceBytes = [&Size] { return Size.Next(); };
    return Framing;
}

} // namespace

QString HttpUploadStateName(THttpUploadState State)
{
    switch (State) {
    case THttpUploadState::Connecting: return QStringLiteral("connecting");
    case THttpUploadState::Tls: return QStringLiteral("tls");
    case THttpUploadState::Sending: return QStringLiteral("sending");
    case THttpUploadState::Confirming: return QStringLiteral("confirming");
    case THttpUploadState::Deleting: return QStringLiteral("deleting");
    case THttpUploadState::Done: return QStringLiteral("done");
    case THttpUploadState::Failed: return QStringLiteral("failed");
    }
    return QString();
}

THttpUpload::THttpUpload(QObject *Owner)
    : QObject(Owner)
{
    m_connection.OnTlsStarting = [this] {
        if (!m_deleting)
            setState(THttpUploadState::Tls);
    };
    m_connection.OnOpened = [this] { opened(); };
    m_connection.OnOpenFailed = [this](const THttpOpenFailure &Failure) {
        if (m_deleting) {
            m_deleteFailure = Failure.Failure;
            finish();
            return;
        }
        if (Failure.Certificate)
            m_failedCertificate = Failure.Certificate;
        fail(Failure.Failure);
    };
    m_connection.OnDataAvailable = [this] { dataAvailable(); };
    m_connection.OnClosed = [this](uint16_t ErrCode) { peerClosed(ErrCode); };
    for (QTimer *Timer : {&m_connectTimer, &m_windUpTimer})
        Timer->setSingleShot(true);
    m_windUpTimer.setTimerType(Qt::PreciseTimer); // a coarse one may end a wind-up half a second early
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        const TFailure Failure{TFailureKind::Network, QStringLiteral("Tempo esgotado a ligar a %1 (%2 s)")
                                                          .arg(Url.host()).arg(ConnectTimeoutMs / 1000)};
        if (m_deleting) {
            m_deleteFailure = Failure;
            finish();
            return;
        }
        fail(Failure);
    });
    connect(&m_windUpTimer, &QTimer::timeout, this, &THttpUpload::windUpTimedOut);
}

THttpUpload::~THttpUpload()
{
    m_finished = true;
    m_connection.Close();
}

void THttpUpload::setState(THttpUploadState State)
{
    m_state = State;
    if (OnStateChanged)
        OnStateChanged(State);
}

void THttpUpload::log(const QString &Line)
{
    if (OnLog)
        OnLog(Line);
}

void THttpUpload::logLines(const QStringList &Lines)
{
    for (const QString &Line : Lines)
        log(Line);
}

bool THttpUpload::Start()
{
    if (!Url.isValid() || Url.host().isEmpty() || !Payload || Payload->Size() <= 0)
        return false;
    open();
    return true;
}

int64_t THttpUpload::ByteCount() const
{
    const TWSocket *Socket = m_connection.Socket();
    return m_counting && Socket != nullptr ? Socket->PayloadAcked() : m_byteCount;
}

int THttpUpload::DataHandle() const
{
    const TWSocket *Socket = m_connection.Socket();
    return Socket != nullptr && m_counting ? Socket->HSocket() : -1;
}

// ---- Connection -------------------------------------------------------------------

void THttpUpload::open()
{
    m_parser.Reset();
    m_connection.TlsContext = TlsContext;
    m_connection.SocketFamily = SocketFamily;
    m_connection.Binding = Binding;
    setState(m_deleting ? THttpUploadState::Deleting : THttpUploadState::Connecting);
    m_connectTimer.start(ConnectTimeoutMs);
    m_connection.Open(Url);
}

void THttpUpload::opened()
{
    m_connectTimer.stop();
    if (m_connection.Tls() != nullptr) {
        for (const QString &Line : m_connection.Tls()->HandshakeLines())
            log(QStringLiteral("! ") + Line);
    }
    if (m_deleting) {
        sendDelete();
        return;
    }
    if (OnConnected)
        OnConnected(m_connection.Socket()->HSocket());
    if (m_windingUp || m_finished)
        return;
    if (HoldBeforeRequest) {
        m_held = true;
        if (OnHeld)
            OnHeld();
        return;
    }
    sendPut();
}

void THttpUpload::Proceed()
{
    if (!m_held || m_windingUp)
        return;
    m_held = false;
    sendPut();
}

// ---- The body ---------------------------------------------------------------------

void THttpUpload::sendPut()
{
    TWSocket *Socket = m_connection.Socket();
    const QByteArray Head = HttpUploadRequest(Url, Credentials);
    setState(THttpUploadState::Sending);
    Socket->SendStr(Head);
    Socket->OnPayloadDone = [this](TWSocket *, uint16_t) { endBody(); };
    // Acknowledgements are told while the payload runs, and no timer looks
    // for them after its end: by then the run has stopped listening (it
    // winds the upload up), and the confirmation settles the count.
    Socket->OnPayloadAcked = [this](TWSocket *, uint16_t) { acked(); };
    // From here the server may keep a file of ours, whatever happens next.
    m_mayHaveFile = true;
    m_counting = true;
    m_sendClock.start();
    if (!Socket->StartPayload(Payload, ChunkFraming(m_pieceSize))) {
        fail(TFailure{TFailureKind::Local, QStringLiteral("Não foi possível enviar os dados para %1").arg(Url.host())});
        return;
    }
    logLines(HttpRequestLogLines(Head));
}

// The piece a stop found begun has gone whole: the last chunk says the body
// has ended.
void THttpUpload::endBody()
{
    TWSocket *Socket = m_connection.Socket();
    if (m_state != THttpUploadState::Confirming || m_bodyEnded || Socket == nullptr)
        return;
    m_bodyEnded = true;
    Socket->SendStr("0\r\n\r\n");
    log(QStringLiteral("> 0 (fim do corpo: %1 bytes)").arg(Socket->PayloadWritten()));
}

void THttpUpload::acked()
{
    if (!m_counting)
        return;
    m_pieceSize.Note(ByteCount(), m_sendClock.elapsed());
    if (!m_firstAck) {
        m_firstAck = true;
        if (OnFirstAck)
            OnFirstAck();
        return;
    }
    if (OnAcked)
        OnAcked();
}

void THttpUpload::freezeCount(int64_t Bytes)
{
    m_byteCount = Bytes;
    m_counting = false;
}

// ---- Responses --------------------------------------------------------------------

void THttpUpload::dataAvailable()
{
    TWSocket *Socket = m_connection.Socket();
    if (m_finished || Socket == nullptr)
        return;
    char Block[ReadBlockSize];
    const int N = Socket->Receive(Block, ReadBlockSize);
    if (N > 0)
        feed(Block, N);
}

void THttpUpload::feed(const char *Data, qsizetype Size)
{
    const TWSocket *Reading = m_connection.Socket();
    qsizetype Pos = 0;
    // A judgement may close the connection or open another: what is left
    // of this block belongs to none of them.
    while (Pos < Size && m_connection.Socket() == Reading && !m_finished) {
        const bool HadHead = m_parser.HeadDone();
        qsizetype Used = 0;
        const THttpResponseParser::TResult Result = m_parser.Feed(Data + Pos, Size - Pos, Used);
        Pos += Used;
        if (Result == THttpResponseParser::Failed) {
            const TFailure Failure{TFailureKind::Reply, m_parser.Problem()};
            if (m_deleting) {
                m_deleteFailure = Failure;
                finish();
            } else {
                fail(Failure);
            }
            return;
        }
        if (!HadHead && m_parser.HeadDone())
            headArrived();
        if (Result == THttpResponseParser::Complete && m_connection.Socket() == Reading && !m_finished) {
            responseEnded();
            return;
        }
        if (Result == THttpResponseParser::NeedMore)
            return;
    }
}

void THttpUpload::headArrived()
{
    logLines(HttpResponseLogLines(m_parser));
    if (m_deleting)
        judgeDeleteResponse();
    else
        judgeUploadResponse();
}

void THttpUpload::judgeUploadResponse()
{
    const int Status = m_parser.Status();
    const QString StatusLine = QString::fromLatin1(m_parser.StatusLine());
    TWSocket *Socket = m_connection.Socket();
    if (!m_bodyEnded) {
        // Whatever it says, the server has stopped reading a body that had
        // not ended: what it kept, if anything, is not what was sent.
        freezeCount(Socket->PayloadAcked());
        m_mayHaveFile = !Refuses(Status);
        fail(TFailure{TFailureKind::Reply,
                      Refuses(Status) ? StatusLine : QStringLiteral("Resposta antes do fim do corpo: %1").arg(StatusLine),
                      Status});
        return;
    }
    if (!Confirms(Status)) {
        freezeCount(Socket->PayloadAcked());
        m_mayHaveFile = !Refuses(Status);
        fail(TFailure{TFailureKind::Reply, StatusLine, Status});
        return;
    }
    // The server has the whole body: everything sent is stored, whether or
    // not the kernel has yet heard the last acknowledgement.
    freezeCount(Socket->PayloadWritten());
    m_confirmed = true;
    log(QStringLiteral("! Envio confirmado: %1 bytes").arg(m_byteCount));
    if (OnConfirmed)
        OnConfirmed();
}

// The whole response has been read: after a confirmation the file goes,
// on this connection when the server keeps it.
void THttpUpload::responseEnded()
{
    if (m_deleting || !m_confirmed)
        return;
    const QByteArray Connection = m_parser.HeaderValue("Connection").toLower();
    if (!m_parser.StatusLine().startsWith("HTTP/1.1") || Connection.contains("close")) {
        deleteOnNewConnection();
        return;
    }
    m_deleting = true;
    setState(THttpUploadState::Deleting);
    sendDelete();
}

void THttpUpload::deleteOnNewConnection()
{
    m_deleting = true;
    m_connection.Shut();
    open();
}

void THttpUpload::sendDelete()
{
    m_parser.Reset();
    const QByteArray Head = HttpRequest("DELETE", Url, Credentials, false);
    m_connection.Socket()->SendStr(Head);
    logLines(HttpRequestLogLines(Head));
}

void THttpUpload::judgeDeleteResponse()
{
    const int Status = m_parser.Status();
    // An upload that failed may have left nothing: its file missing is
    // what was hoped for. A confirmed one must still be there.
    if (!Deleted(Status) && !(Status == 404 && !m_confirmed))
        m_deleteFailure = TFailure{TFailureKind::Reply,
                                   QStringLiteral("DELETE recusado: %1").arg(QString::fromLatin1(m_parser.StatusLine())),
                                   Status};
    finish();
}

void THttpUpload::peerClosed(uint16_t ErrCode)
{
    if (m_finished)
        return;
    if (m_deleting) {
        m_deleteFailure = TFailure{TFailureKind::Network,
                                   QStringLiteral("Ligação fechada antes da resposta ao DELETE%1")
                                       .arg(ErrCode != 0 ? QStringLiteral(" - ") + SocketErrorText(ErrCode) : QString())};
        finish();
        return;
    }
    if (m_confirmed) {
        deleteOnNewConnection(); // the response ran until the close, or the server closes after it
        return;
    }
    if (m_state == THttpUploadState::Connecting || m_state == THttpUploadState::Tls) {
        fail(TFailure{TFailureKind::Network, QStringLiteral("Ligação fechada pelo servidor antes do pedido")});
        return;
    }
    const TWSocket *Socket = m_connection.Socket();
    const int64_t Acked = Socket != nullptr ? Socket->PayloadAcked() : ByteCount();
    freezeCount(Acked);
    const TTlsTransport *Tls = m_connection.Tls();
    if ((ErrCode == WSATLS_FAILED || ErrCode == WSATLS_TRUNCATED) && Tls != nullptr) {
        fail(TFailure{TFailureKind::Tls, QStringLiteral("%1 (a %2 bytes enviados)").arg(Tls->FailureText()).arg(Acked)});
        return;
    }
    if (ErrCode != 0) {
        fail(TFailure{TFailureKind::Network,
                      QStringLiteral("Ligação cortada a %1 bytes enviados - %2").arg(Acked).arg(SocketErrorText(ErrCode))});
        return;
    }
    fail(TFailure{TFailureKind::Network, QStringLiteral("Ligação fechada pelo servidor sem resposta ao envio")});
}

// ---- End --------------------------------------------------------------------------

// The upload can go no further. Before the wind-up its owner hears why;
// during it, the deletion of whatever the server may have kept follows.
void THttpUpload::fail(const TFailure &Failure)
{
    if (m_failure.Failed() || m_finished)
        return;
    m_failure = Failure;
    m_connectTimer.stop();
    if (m_counting)
        freezeCount(ByteCount());
    m_connection.Shut();
    setState(THttpUploadState::Failed);
    if (!m_windingUp) {
        if (OnFailed)
            OnFailed(m_failure);
        return;
    }
    if (m_mayHaveFile)
        deleteOnNewConnection();
    else
        finish();
}

void THttpUpload::WindUp(std::function<void()> Done)
{
    if (m_windingUp)
        return;
    m_windingUp = true;
    m_done = std::move(Done);
    m_windUpTimer.start(WindUpTimeoutMs);
    m_connectTimer.stop();
    if (m_state == THttpUploadState::Sending) {
        setState(THttpUploadState::Confirming);
        m_connection.Socket()->StopPayload(); // the body ends once its last piece is whole
        return;
    }
    if (m_state == THttpUploadState::Failed && m_mayHaveFile) {
        deleteOnNewConnection();
        return;
    }
    finish(); // nothing was sent, or nothing was left
}

void THttpUpload::windUpTimedOut()
{
    const TFailure Failure = ServerSilentFailure(WindUpTimeoutMs);
    if (m_deleting)
        m_deleteFailure = Failure;
    else if (!m_failure.Failed() && m_mayHaveFile)
        m_failure = Failure; // the confirmation never came
    finish();
}

// Every wind-up ends here, once: the connection closes cleanly (TLS's
// close_notify first), the count stays, and the owner hears of it from the
// event loop.
void THttpUpload::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_connectTimer.stop();
    m_windUpTimer.stop();
    if (m_counting)
        freezeCount(ByteCount());
    m_connection.Shut();
    if (m_deleteFailure.Failed())
        log(QStringLiteral("! ") + m_deleteFailure.Text);
    m_state = m_failure.Failed() ? THttpUploadState::Failed : THttpUploadState::Done;
    if (OnStateChanged)
        OnStateChanged(m_state);
    if (m_done)
        QMetaObject::invokeMethod(this, [Done = std::move(m_done)] { Done(); }, Qt::QueuedConnection);
}
