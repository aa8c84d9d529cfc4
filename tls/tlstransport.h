#pragma once

#include "platform/sockettransport.h"
#include "tls/certificatecheck.h"
#include "tls/tlscontext.h"

#include <QString>
#include <QStringList>
#include <memory>

struct ssl_st;

// The client side of TLS over a TWSocket's own non-blocking descriptor, for
// any protocol: a session asks for it with
//
//     auto tls = std::make_shared<TTlsTransport>(context, host, port, resume);
//     socket->OnTransportReady = …;     // 0: open and checked; else tls->FailureText()
//     socket->StartTransport(tls);
//
// and goes on with Receive, Discard, Send and the socket's events as before.
// The server is checked before the opening counts as done: the certificate
// against the system's store and the run's CA file, and against the host
// name (SNI and SSL_set1_host) or the address, for an address literal.
// A certificate that fails is refused unless the run is --insecure or its
// fingerprint is pinned for host:port; nothing of the application has been
// sent by then.
class TTlsTransport : public TSocketTransport
{
public:
    // `resume`: a session of another connection to the same server to resume.
    TTlsTransport(std::shared_ptr<TTlsContext> context, const QString &host, int port, TTlsSession resume = {});
    ~TTlsTransport() override;

    // After the opening (OnTransportReady).
    const TCertificateCheck &Certificate() const { return m_check; }
    QString Version() const;   // "TLSv1.3"
    QString Cipher() const;    // "TLS_AES_256_GCM_SHA384"
    bool Resumed() const;      // the server took the session passed in
    // Why the opening or the connection failed, for an "ERRO" line: the
    // certificate's check (CertificateFailureText) or the library's reason.
    QString FailureText() const { return m_failureText; }
    // True when the opening failed on the certificate's check alone (the
    // window may offer to trust it).
    bool FailedOnCertificate() const { return m_failedOnCertificate; }
    // The newest session the server gave this connection (under TLS 1.3 it
    // comes after the opening, with the first reads); empty before.
    TTlsSession Session() const { return m_session; }
    // The lines the log shows after the opening: version and cipher, subject
    // and issuer, and for a certificate trusted without passing its check,
    // why it was let through.
    QStringList HandshakeLines() const;

    THandshake handshake(int fd) override;
    long receive(int fd, char *buffer, int length, int &error) override;
    long send(int fd, const char *data, std::size_t length, int &error) override;
    bool wantsWrite() const override { return m_wantsWrite; }
    int pending() const override;
    void closeNotify(int fd) override;
    uint64_t wireBytesSent() const override { return m_wireBytesSent; }

    // Called by the library's new-session callback.
    void keepSession(TTlsSession session) { m_session = std::move(session); }

private:
    bool checkServer();
    void countWireBytes();
    long failWith(int ret, int &error);
    void noteLibraryFailure(const QString &fallback);

    std::shared_ptr<TTlsContext> m_context;
    ssl_st *m_ssl = nullptr;
    QString m_host;
    int m_port = 0;
    bool m_fdSet = false;
    bool m_wantsWrite = false;
    uint64_t m_wireBytesSent = 0; // counted by a callback on the socket's BIO
    int m_stickyError = 0; // a failure is final: every later call reports it again
    bool m_failedOnCertificate = false;
    QString m_failureText;
    TCertificateCheck m_check;
    TTlsSession m_session;
};
