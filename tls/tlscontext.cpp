#include "tls/tlscontext.h"

#include "tls/tlstransport.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {

// The session callback finds its connection through this slot of the SSL.
int transportIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Under TLS 1.3 the server's ticket arrives after the opening, in the middle
// of the first reads; the connection keeps the newest one. Returning 1 tells
// the library that the reference is ours.
int onNewSession(SSL *ssl, SSL_SESSION *session)
{
    auto *transport = static_cast<TTlsTransport *>(SSL_get_ex_data(ssl, transportIndex()));
    if (!transport)
        return 0;
    transport->keepSession(TTlsSession(session, SSL_SESSION_free));
    return 1;
}

} // namespace

int TlsTransportIndex()
{
    return transportIndex();
}

QString TlsPinKey(const QString &host, int port)
{
    return host + QLatin1Char(':') + QString::number(port);
}

TTlsContext::TTlsContext(const TTlsOptions &options, ssl_ctx_st *ctx)
    : m_options(options)
    , m_ctx(ctx)
{
}

TTlsContext::~TTlsContext()
{
    SSL_CTX_free(m_ctx);
}

ssl_ctx_st *TTlsContext::Handle() const
{
    LoadSystemTrust();
    return m_ctx;
}

// The store keeps one copy of a certificate both sources hold, so the run's
// CA file, added first, and the system's store may overlap. A system without
// a store of its own trusts the run's CA file alone; the library's note of
// that must not linger in the thread's error queue, where the first
// connection would take it for its own failure.
void TTlsContext::LoadSystemTrust() const
{
    std::call_once(m_systemTrust, [this] {
        if (SSL_CTX_set_default_verify_paths(m_ctx) != 1)
            ERR_clear_error();
    });
}

std::shared_ptr<TTlsContext> TTlsContext::Create(const TTlsOptions &options, QString &error)
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        error = QStringLiteral("TLS indisponível");
        return {};
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (options.MaxVersion == TTlsOptions::TMaxVersion::Tls12)
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    // The check is made by the connection after the opening (so that the
    // reason, the subject and the fingerprint can be shown and a pinned
    // certificate trusted); nothing is sent before it passes.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    if (!options.CaFile.isEmpty()) {
        ERR_clear_error();
        const QByteArray path = options.CaFile.toLocal8Bit();
        if (SSL_CTX_load_verify_locations(ctx, path.constData(), nullptr) != 1) {
            error = QStringLiteral("Não foi possível ler o ficheiro de CA %1").arg(options.CaFile);
            ERR_clear_error();
            SSL_CTX_free(ctx);
            return {};
        }
    }
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Without read-ahead the library asks the kernel twice per record (its
    // header, then its body); with it, one read takes whatever the kernel
    // holds, up to a buffer of several records.
    SSL_CTX_set_read_ahead(ctx, 1);
    SSL_CTX_set_default_read_buffer_len(ctx, 64 * 1024);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, onNewSession);
    transportIndex();
    return std::shared_ptr<TTlsContext>(new TTlsContext(options, ctx));
}
