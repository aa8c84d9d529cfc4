#pragma once

#include "tls/tlsoptions.h"

#include <QString>
#include <memory>
#include <mutex>

struct ssl_ctx_st;
struct ssl_session_st;

// A TLS session a server gave one connection, which another connection to the
// same server may resume (an FTP data connection resumes its control
// connection's). Shared: the library frees it with the last owner.
using TTlsSession = std::shared_ptr<ssl_session_st>;

// The slot of an SSL that holds its TTlsTransport, for the library's callbacks.
int TlsTransportIndex();

// The library's client settings for one run: the trust store (the system's
// and the run's CA file), TLS 1.2 at least, sessions kept for resumption by
// the connections themselves rather than by the library's cache.
//
// The system's store is read when the first connection is made from the
// context (or LoadSystemTrust asks for it sooner), not when the context is
// made: reading the system's bundle of authorities takes tens of
// milliseconds, and a plain http run holds a context only in case a
// redirection leads to https.
class TTlsContext
{
public:
    // Null, with the reason in `error`, when the CA file cannot be read.
    static std::shared_ptr<TTlsContext> Create(const TTlsOptions &options, QString &error);
    ~TTlsContext();
    TTlsContext(const TTlsContext &) = delete;
    TTlsContext &operator=(const TTlsContext &) = delete;

    const TTlsOptions &Options() const { return m_options; }
    // Trusts a certificate for the rest of this context's life (the
    // window's user said yes): connections opened from now on see it.
    void Pin(const QString &Key, const QString &Fingerprint) { m_options.PinnedFingerprints.insert(Key, Fingerprint); }
    // The library's context, for a new connection: the system's store is
    // in it by the time this returns.
    ssl_ctx_st *Handle() const;
    // Reads the system's store now, once for the context's life: a run that
    // will open TLS anyway pays for it before its connections start, not in
    // the opening of its first one.
    void LoadSystemTrust() const;

private:
    TTlsContext(const TTlsOptions &options, ssl_ctx_st *ctx);
    TTlsOptions m_options;
    ssl_ctx_st *m_ctx = nullptr;
    mutable std::once_flag m_systemTrust;
};
