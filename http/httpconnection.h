#pragma once

#include "platform/failure.h"
#include "platform/socketbinding.h"
#include "platform/socketfamily.h"
#include "tls/certificatecheck.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class TConnectRace;
class TTlsContext;
class TTlsTransport;
class TWSocket;

// Why an opening failed: the sentence for a connection's "ERRO" line, the
// bare cause for the shorter refusal of a latency probe, and, when the
// server's certificate failed its check, what the check found (a view may
// offer to trust it).
struct THttpOpenFailure
{
    TFailure Failure;
    QString Cause;
    std::optional<TCertificateCheck> Certificate;
};

// One TCP connection to the server of an http or https URL, opened the way
// every HTTP connection of the program opens: the host's name looked up and
// its addresses raced (platform/connectrace.h), to the port the URL names or
// HTTP's own (http/httpport.h), and for https TLS from the first byte with
// the server's certificate checked before anything is sent. The download
// session and the HEAD probe each own one and speak HTTP over Socket() once
// it is open.
//
// Events come from the event loop, never from inside Open. After Close, and
// for the earlier connection after a new Open, nothing more comes.
// Destroying it closes the socket without a report.
class THttpConnection : public QObject
{
    Q_OBJECT

public:
    explicit THttpConnection(QObject *Owner = nullptr);
    ~THttpConnection() override;

    // The run's TLS settings; without them an https URL fails to open.
    std::shared_ptr<TTlsContext> TlsContext;
    // The family every connection it opens uses (a redirection's too).
    TSocketFamily SocketFamily = TSocketFamily::Any;
    TSocketBinding Binding; // where the connection leaves from

    std::function<void()> OnTlsStarting; // connected; the TLS opening begins
    std::function<void()> OnOpened;      // connected, and for https secured and checked
    std::function<void(const THttpOpenFailure &Failure)> OnOpenFailed;
    std::function<void()> OnDataAvailable;
    std::function<void(uint16_t ErrCode)> OnClosed; // the server closed, or the connection broke

    // Opens a connection to Url's server, dropping any earlier one.
    void Open(const QUrl &Url);
    // Drops the connection at once (a reset, no close_notify) and quietly;
    // safe from inside its own events, the socket goes from the event loop.
    void Close();
    // Ends the connection as a finished exchange does: TLS's close_notify,
    // then the orderly close; otherwise as quiet and as safe as Close.
    void Shut();

    // The open connection to read and write; null before Open and after Close.
    TWSocket *Socket() const { return m_socket; }
    // The secure layer, once its opening has begun; null for http.
    const TTlsTransport *Tls() const { return m_tls.get(); }

private:
    void lookupDone(uint16_t ErrCode);
    void raceDone(int Handle, uint16_t ErrCode);
    void startTls();
    void tlsReady(uint16_t ErrCode);
    void opened();
    void openFailed(const THttpOpenFailure &Failure);
    void drop(bool Orderly);

    QUrl m_url;
    TWSocket *m_socket = nullptr;
    TConnectRace *m_race = nullptr;
    std::shared_ptr<TTlsTransport> m_tls;
    quint64 m_generation = 0; // which Open a queued report belongs to
};
