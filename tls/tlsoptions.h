#pragma once

#include <QMap>
#include <QString>

// How the secure layer of a run's connections checks the server, whatever
// protocol asks for it (ftps://, ftpes://, https://). The command line's
// --ca-file and --insecure fill it; the window adds the certificates its
// user chose to trust.
struct TTlsOptions
{
    // Trusted in addition to the system's store: a CA's certificate, or the
    // server's own self-signed one (PEM). Empty: the system's store only.
    QString CaFile;
    // No check at all: the connection is still encrypted, but anybody on the
    // path can pose as the server. The summary and the history say so.
    bool Insecure = false;
    // Certificates trusted as they are, whatever the check says: "host:port"
    // to the SHA-256 fingerprint ("AB:CD:…", as TCertificateCheck shows it).
    // A changed certificate has another fingerprint and is checked again.
    QMap<QString, QString> PinnedFingerprints;
    // The newest protocol version offered; TLS 1.2 is always the oldest.
    enum class TMaxVersion { Newest, Tls12 };
    TMaxVersion MaxVersion = TMaxVersion::Newest;
};

// The key of PinnedFingerprints for a server.
QString TlsPinKey(const QString &host, int port);
