#pragma once

#include <QString>

// What the check of a server's certificate found. The reasons are the texts
// the log, the command line and the window's question show.
struct TCertificateCheck
{
    bool Verified = false;   // the system's check passed: trusted chain, right name, in date
    bool Trusted = false;    // Verified, or trusted anyway (--insecure, a pinned fingerprint)
    QString Reason;          // why not Verified, in Portuguese: "expirado", "nome errado", …
    QString SystemReason;    // the library's own words for it ("certificate has expired")
    QString Subject;         // "CN=ftp.example.com,O=…" (RFC 2253)
    QString Issuer;
    QString Fingerprint;     // SHA-256 of the certificate, "AB:CD:…"
};

// The Portuguese reason for a verification result of the library
// (X509_V_ERR_*): the common ones by name, any other in the library's words.
QString CertificateReasonText(long verifyResult);

// The text of a failed check, for an "ERRO" line: the host, the reason, the
// library's words and the certificate's subject.
QString CertificateFailureText(const QString &host, const TCertificateCheck &check);
