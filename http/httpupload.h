#pragma once

#include "http/httpconnection.h"
#include "http/httpresponseparser.h"
#include "http/uploadpiecesize.h"
#include "platform/failure.h"
#include "tls/certificatecheck.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class TPayloadBlock;
class TTlsContext;

// Where an upload is: connecting (lookup and connect), tls, sending (the PUT
// and its body), confirming (the body's end sent, the server's word
// awaited), deleting (the DELETE of the file), done, failed.
enum class THttpUploadState { Connecting, Tls, Sending, Confirming, Deleting, Done, Failed };
QString HttpUploadStateName(THttpUploadState State);

// One HTTP/1.1 upload over one connection: a PUT of a new file whose body is
// the test's payload in chunks, sent until told to wind up, then the body's
// end, the server's confirmation and a DELETE of the file, so that nothing
// is left on the server.
//
// No connection knows in advance how much it will send, so the body is
// chunked; the socket sends the payload itself (platform/wsocket.h) and
// wraps each piece in its chunk's framing. What counts is the payload the
// server acknowledged, never the bytes handed to the socket; a confirmed
// upload counts everything it sent, since the server said it has it all.
//
// A final response before the body has ended is never a success: the server
// refused (401, 403, 405, 413, 507...) or stopped reading, and the upload
// fails with that status. Interim responses (100 Continue) are skipped. The
// connection opens as every HTTP connection does (THttpConnection, TLS
// included); no redirection is followed, since a body cannot be sent twice.
//
// Every event comes from the event loop, never from inside Start. Destroying
// it is silent.
class THttpUpload : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeoutMs = 30000;
    // The whole wind-up (the body's end, the confirmation, the deletion) of
    // a server that stops answering.
    static constexpr int DefaultWindUpTimeoutMs = 10000;
    explicit THttpUpload(QObject *Owner = nullptr);
    ~THttpUpload() override;

    QUrl Url;            // the new file's address (http/httprequest.h: HttpUploadUrl)
    QString Credentials; // "user:password" for Basic authentication, empty for none
    std::shared_ptr<TTlsContext> TlsContext; // for https; without it an https address fails
    TSocketFamily SocketFamily = TSocketFamily::Any; // of every connection it opens
    TSocketBinding Binding;                          // where each leaves from
    std::shared_ptr<const TPayloadBlock> Payload;
    int ConnectTimeoutMs = DefaultTimeoutMs;
    int WindUpTimeoutMs = DefaultWindUpTimeoutMs;
    // With HoldBeforeRequest, the upload stops once connected, reports
    // OnHeld and sends its PUT only when told to Proceed.
    bool HoldBeforeRequest = false;

    std::function<void(const QString &Line)> OnLog; // "> " request, "< " response, "! " notes
    std::function<void(THttpUploadState State)> OnStateChanged;
    std::function<void(int Handle)> OnConnected; // the connection is up, TLS included
    std::function<void()> OnHeld;
    // The server acknowledged payload: the first time, then as more is
    // acknowledged while the body goes (at most once per turn of the
    // socket's sending: platform/wsocket.h, OnPayloadAcked).
    std::function<void()> OnFirstAck;
    std::function<void()> OnAcked;
    // The upload ended before its wind-up (the opening, an early response,
    // a connection lost); nothing more comes until WindUp.
    std::function<void(const TFailure &Failure)> OnFailed;
    // The server confirmed the whole body; ByteCount is final, and the file
    // is on the server's disk until the DELETE that follows.
    std::function<void()> OnConfirmed;

    // Starts the upload; false (nothing reported) without a usable address or payload.
    bool Start();
    void Proceed();
    // Ends the upload: no more payload (a piece already begun is finished),
    // the body's end, the server's confirmation, the file's deletion, the
    // connection's clean close; or for an upload that failed, the deletion
    // of whatever it may have left. Done comes once, from the event loop,
    // within WindUpTimeoutMs; no OnFailed comes after this call.
    void WindUp(std::function<void()> Done);

    THttpUploadState State() const { return m_state; }
    // The acknowledged payload, read from the kernel while the body goes;
    // kept once the upload has ended.
    int64_t ByteCount() const;
    int DataHandle() const;
    bool Confirmed() const { return m_confirmed; }
    // Why the upload or its confirmation failed; kind None when neither did.
    const TFailure &Failure() const { return m_failure; }
    // Why the deletion failed; kind None when it did not (or was not needed).
    const TFailure &DeleteFailure() const { return m_deleteFailure; }
    const TCertificateCheck *FailedCertificate() const
    {
        return m_failedCertificate ? &*m_failedCertificate : nullptr;
    }

private:
    void setState(THttpUploadState State);
    void open();
    void opened();
    void sendPut();
    void endBody();
    void dataAvailable();
    void feed(const char *Data, qsizetype Size);
    void headArrived();
    void responseEnded();
    void judgeUploadResponse();
    void judgeDeleteResponse();
    void sendDelete();
    void deleteOnNewConnection();
    void peerClosed(uint16_t ErrCode);
    void acked();
    void freezeCount(int64_t Bytes);
    void fail(const TFailure &Failure);
    void failDelete(const TFailure &Failure);
    void windUpTimedOut();
    void finish();
    void log(const QString &Line);
    void logLines(const QStringList &Lines);

    THttpUploadState m_state = THttpUploadState::Connecting;
    // Before the connection: its socket asks the size of each piece.
    QElapsedTimer m_sendClock;
    TUploadPieceSize m_pieceSize;
    THttpConnection m_connection;
    THttpResponseParser m_parser;
    QTimer m_connectTimer;
    QTimer m_windUpTimer;
    bool m_held = false;
    bool m_counting = false;   // ByteCount reads the socket
    bool m_bodyEnded = false;  // the last chunk has gone
    bool m_mayHaveFile = false; // the server may keep something of ours
    bool m_confirmed = false;
    bool m_deleting = false;
    bool m_firstAck = false;
    bool m_windingUp = false;
    bool m_finished = false;
    int64_t m_byteCount = 0;
    TFailure m_failure;
    TFailure m_deleteFailure;
    std::optional<TCertificateCheck> m_failedCertificate;
    std::function<void()> m_done;
};
