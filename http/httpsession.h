#pragma once

#include "http/httpconnection.h"
#include "http/httprequest.h"
#include "http/httpresponseparser.h"
#include "tls/certificatecheck.h"
#include "platform/failure.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>

class TTlsContext;


// Where a session is: connecting (lookup and connect), tls, request (sent,
// waiting for the head), downloading (the body), done, failed.
enum class THttpState { Connecting, Tls, Request, Downloading, Done, Failed };
QString HttpStateName(THttpState State);

// One HTTP/1.1 GET of a whole file over one TCP connection at a time, on the
// program's own socket and event loop, its body counted and thrown away:
// bytes of a sized or chunked body's data are discarded in the kernel as FTP
// downloads are, chunk framing is read frame by frame.
//
// https runs the same over the TLS layer of the socket, whose opening and
// certificate check come before anything is sent and count as connecting
// (THttpConnection opens every connection, redirected ones too).
//
// Redirections (301, 302, 303, 307, 308) are followed on a new connection, up
// to five; a sixth, a loop, an https address sending to http or to another
// scheme end the session. Credentials go as Basic authentication only to the
// host and port that were typed, and only over https unless the address was
// typed as http with a password. A status outside 200 to 299, a
// Content-Encoding other than identity, a body cut short or a broken chunk
// end it too, with every body byte that arrived counted. The connect (lookup
// included) and the response's head each have their own deadline; the body
// has none.
//
// Every event comes from the event loop, never from inside Start, and once
// the session has ended nothing more comes. Destroying it is silent.
class THttpSession : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeoutMs = 30000;

    explicit THttpSession(QObject *Owner = nullptr);
    ~THttpSession() override;

    THttpAddress Address;
    // The run's TLS settings, for https (typed, or reached by a redirection);
    // without it an https address fails.
    std::shared_ptr<TTlsContext> TlsContext;
    TSocketFamily SocketFamily = TSocketFamily::Any; // of every connection it opens
    TSocketBinding Binding;                          // where each leaves from
    int ConnectTimeoutMs = DefaultTimeoutMs;
    int HeadTimeoutMs = DefaultTimeoutMs;

    std::function<void(const QString &Line)> OnLog; // "> " request, "< " response, "! " notes
    std::function<void(THttpState State)> OnStateChanged;
    std::function<void(int Handle)> OnConnected; // the connection to the typed host is up, TLS included
    std::function<void()> OnFirstByte;           // the first body byte arrived
    std::function<void()> OnBodyBytes;           // body bytes arrived and are counted in ByteCount
    std::function<void(const TFailure &Failure)> OnDone; // Kind None: the whole body arrived
    // With HoldBeforeRequest, the session stops once connected to the typed
    // host, reports OnHeld and sends its request only when told to Proceed
    // (the head's deadline counts from there).
    bool HoldBeforeRequest = false;
    std::function<void()> OnHeld;

    // Starts the session; false (nothing reported) when the address cannot be read.
    bool Start();
    void Proceed();
    // Ends a running session as failed, without OnDone.
    void Abort();

    THttpState State() const { return m_state; }
    int64_t ByteCount() const { return m_byteCount; } // body bytes of the final response
    int DataHandle() const;
    const TFailure &Failure() const { return m_failure; }
    const QUrl &CurrentUrl() const { return m_url; }
    // After a failure on the server's certificate: what its check found,
    // for a view that may ask its user to trust it. Null otherwise.
    const TCertificateCheck *FailedCertificate() const
    {
        return m_failedCertificate ? &*m_failedCertificate : nullptr;
    }

private:
    void setState(THttpState State);
    void connectTo(const QUrl &Url);
    void opened();
    void connectionReady();
    void sendRequest();
    void dataAvailable();
    void feed(const char *Data, qsizetype Size);
    bool judgeHead();
    bool followRedirect();
    void noteBody(qsizetype Count);
    void peerClosed(uint16_t ErrCode);
    enum class TEndReport { Told, Silent };
    void succeed();
    void fail(TFailureKind Kind, const QString &Text, int Status = 0); // Status: the one refused
    void end(THttpState Final, const TFailure &Failure, TEndReport Report);

    THttpState m_state = THttpState::Connecting;
    QUrl m_url;
    QUrl m_typed;
    QSet<QString> m_visited;
    int m_redirects = 0;
    THttpConnection m_connection;
    THttpResponseParser m_parser;
    QTimer m_connectTimer;
    QTimer m_headTimer;
    int64_t m_byteCount = 0;
    bool m_ended = false;
    bool m_held = false;
    TFailure m_failure;
    std::optional<TCertificateCheck> m_failedCertificate;
};
