#include "tls/tlstransport.h"

#include "platform/socketerror.h"

#include <QHostAddress>

#include <cerrno>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace {

QString nameText(const X509_NAME *name)
{
    BIO *bio = BIO_new(BIO_s_mem());
    if (!bio)
        return QString();
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    QString text = QString::fromUtf8(data, int(length));
    BIO_free(bio);
    return text;
}

QString fingerprintText(X509 *certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex(':').toUpper());
}

// The library's words for the newest error on its queue; the queue is left empty.
QString libraryErrorText()
{
    unsigned long code = 0;
    unsigned long last = 0;
    while ((code = ERR_get_error()) != 0)
        last = code;
    if (last == 0)
        return QString();
    const char *reason = ERR_reason_error_string(last);
    return reason ? QString::fromUtf8(reason) : QStringLiteral("erro %1").arg(last);
}

// Called around every operation on the socket's BIO; after a write it adds
// what the kernel took to the count the argument points to.
long countWrittenBytes(BIO *bio, int operation, const char *, size_t, int, long, int ret, size_t *processed)
{
    if (operation == (BIO_CB_WRITE | BIO_CB_RETURN) && ret > 0 && processed)
        *reinterpret_cast<uint64_t *>(BIO_get_callback_arg(bio)) += *processed;
    return ret;
}

bool isAddressLiteral(const QString &host)
{
    return !QHostAddress(host).isNull();
}

} // namespace

TTlsTransport::TTlsTransport(std::shared_ptr<TTlsContext> context, const QString &host, int port, TTlsSession resume)
    : m_context(std::move(context))
    , m_host(host)
    , m_port(port)
{
    m_ssl = SSL_new(m_context->Handle());
    if (!m_ssl)
        return;
    SSL_set_ex_data(m_ssl, TlsTransportIndex(), this);
    const QByteArray name = host.toUtf8();
    if (isAddressLiteral(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), name.constData());
    } else {
        SSL_set_tlsext_host_name(m_ssl, name.constData());
        SSL_set1_host(m_ssl, name.constData());
    }
    if (resume)
        SSL_set_session(m_ssl, resume.get());
}

TTlsTransport::~TTlsTransport()
{
    SSL_free(m_ssl);
}

QString TTlsTransport::Version() const
{
    return m_ssl ? QString::fromLatin1(SSL_get_version(m_ssl)) : QString();
}

QString TTlsTransport::Cipher() const
{
    return m_ssl ? QString::fromLatin1(SSL_get_cipher_name(m_ssl)) : QString();
}

bool TTlsTransport::Resumed() const
{
    return m_ssl && SSL_session_reused(m_ssl) == 1;
}

QStringList TTlsTransport::HandshakeLines() const
{
    QStringList Lines{QStringLiteral("%1, cifra %2").arg(Version(), Cipher()),
                      QStringLiteral("Certificado: %1; emissor: %2").arg(m_check.Subject, m_check.Issuer)};
    // Trusted without passing its check: the log says on whose word.
    if (m_check.Trusted && !m_check.Verified)
        Lines << QStringLiteral("Certificado não verificado (%1), aceite %2")
                     .arg(m_check.Reason, m_context->Options().Insecure ? QStringLiteral("com --insecure")
                                                                         : QStringLiteral("pela impressão digital confiada"));
    return Lines;
}

TSocketTransport::THandshake TTlsTransport::handshake(int fd)
{
    if (!m_ssl) {
        m_failureText = QStringLiteral("TLS indisponível");
        return THandshake::Failed;
    }
    if (!m_fdSet) {
        SSL_set_fd(m_ssl, fd);
        m_fdSet = true;
        countWireBytes();
    }
    ERR_clear_error();
    errno = 0;
    const int ret = SSL_connect(m_ssl);
    if (ret == 1)
        return checkServer() ? THandshake::Done : THandshake::Failed;
    switch (SSL_get_error(m_ssl, ret)) {
    case SSL_ERROR_WANT_READ:
        return THandshake::WantRead;
    case SSL_ERROR_WANT_WRITE:
        return THandshake::WantWrite;
    case SSL_ERROR_SYSCALL:
        noteLibraryFailure(errno != 0 ? SocketErrorText(SocketErrorFromErrno(errno))
                                      : QStringLiteral("ligação fechada pelo servidor"));
        return THandshake::Failed;
    default:
        noteLibraryFailure(QStringLiteral("falha desconhecida"));
        return THandshake::Failed;
    }
}

// The socket BIO SSL_set_fd made carries every byte to the descriptor; the
// buffering BIO the library puts in front of it during the opening writes
// through it too, so one callback here sees them all.
void TTlsTransport::countWireBytes()
{
    BIO *socketBio = SSL_get_wbio(m_ssl);
    if (!socketBio)
        return;
    BIO_set_callback_arg(socketBio, reinterpret_cast<char *>(&m_wireBytesSent));
    BIO_set_callback_ex(socketBio, countWrittenBytes);
}

void TTlsTransport::noteLibraryFailure(const QString &fallback)
{
    const QString reason = libraryErrorText();
    m_failureText = QStringLiteral("Falha na negociação TLS: %1").arg(reason.isEmpty() ? fallback : reason);
    m_stickyError = WSATLS_FAILED;
}

// The certificate's check, made before the opening counts as done.
bool TTlsTransport::checkServer()
{
    X509 *certificate = SSL_get1_peer_certificate(m_ssl);
    if (!certificate) {
        m_failureText = QStringLiteral("O servidor %1 não apresentou certificado").arg(m_host);
        m_stickyError = WSATLS_FAILED;
        return false;
    }
    m_check.Subject = nameText(X509_get_subject_name(certificate));
    m_check.Issuer = nameText(X509_get_issuer_name(certificate));
    m_check.Fingerprint = fingerprintText(certificate);
    X509_free(certificate);
    const long result = SSL_get_verify_result(m_ssl);
    m_check.Verified = result == X509_V_OK;
    m_check.Reason = CertificateReasonText(result);
    m_check.SystemReason = m_check.Verified ? QString() : QString::fromUtf8(X509_verify_cert_error_string(result));
    const TTlsOptions &options = m_context->Options();
    const QString pinned = options.PinnedFingerprints.value(TlsPinKey(m_host, m_port));
    m_check.Trusted = m_check.Verified || options.Insecure
        || (!pinned.isEmpty() && pinned.compare(m_check.Fingerprint, Qt::CaseInsensitive) == 0);
    if (m_check.Trusted)
        return true;
    m_failedOnCertificate = true;
    m_failureText = CertificateFailureText(m_host, m_check);
    m_stickyError = WSATLS_FAILED;
    return false;
}

long TTlsTransport::failWith(int ret, int &error)
{
    m_wantsWrite = false;
    switch (SSL_get_error(m_ssl, ret)) {
    case SSL_ERROR_WANT_READ:
        error = WSAEWOULDBLOCK;
        return -1;
    case SSL_ERROR_WANT_WRITE:
        m_wantsWrite = true;
        error = WSAEWOULDBLOCK;
        return -1;
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    case SSL_ERROR_SYSCALL:
        if (errno != 0) {
            error = SocketErrorFromErrno(errno);
            m_failureText = SocketErrorText(error);
            break;
        }
        [[fallthrough]];
    default:
        if (ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING || ERR_peek_last_error() == 0) {
            ERR_clear_error();
            error = WSATLS_TRUNCATED;
            m_failureText = QStringLiteral("Ligação TLS fechada sem close_notify");
        } else {
            error = WSATLS_FAILED;
            m_failureText = QStringLiteral("Falha TLS: %1").arg(libraryErrorText());
        }
        break;
    }
    m_stickyError = error;
    return -1;
}

long TTlsTransport::receive(int, char *buffer, int length, int &error)
{
    if (m_stickyError) {
        error = m_stickyError;
        return -1;
    }
    // Record after record until the block is full or the kernel has no more:
    // each SSL_read hands out at most one record.
    long total = 0;
    while (total < length) {
        ERR_clear_error();
        errno = 0;
        const int n = SSL_read(m_ssl, buffer + total, length - int(total));
        if (n > 0) {
            total += n;
            continue;
        }
        int failure = 0;
        const long result = failWith(n, failure);
        if (total > 0) {
            // What came whole goes out now; a failure after it waits for the
            // next call (sticky), a clean end is seen again by the library.
            return total;
        }
        error = failure;
        return result;
    }
    return total;
}

long TTlsTransport::send(int, const char *data, std::size_t length, int &error)
{
    if (m_stickyError) {
        error = m_stickyError;
        return -1;
    }
    ERR_clear_error();
    errno = 0;
    const int n = SSL_write(m_ssl, data, int(std::min<std::size_t>(length, 1 << 30)));
    if (n > 0)
        return n;
    const long result = failWith(n, error);
    if (result == 0) {
        error = WSAECONNRESET; // the peer closed the layer: nothing more can be sent
        return -1;
    }
    return result;
}

int TTlsTransport::pending() const
{
    if (!m_ssl)
        return 0;
    // Read ahead, the library may hold records it has not opened yet, which
    // SSL_pending does not count: at least one byte, so that a caller
    // draining what arrived reads again.
    const int opened = SSL_pending(m_ssl);
    return opened > 0 ? opened : (SSL_has_pending(m_ssl) ? 1 : 0);
}

void TTlsTransport::closeNotify(int)
{
    if (!m_ssl || m_stickyError || !SSL_is_init_finished(m_ssl))
        return;
    ERR_clear_error();
    SSL_shutdown(m_ssl);
    ERR_clear_error();
}
