/*
 * Turns the verification result that TTlsTransport::checkServer gets from OpenSSL into the short
 * reason it stores, and builds the failure message from the filled-in check.
 */
#include "tls/certificatecheck.h"

#include <openssl/x509_vfy.h>

QString CertificateReasonText(long verifyResult)
{
    switch (verifyResult) {
    case X509_V_OK:
        return QString();
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return QStringLiteral("expirado");
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return QStringLiteral("ainda não válido");
    // Either code can arise, since the transport checks a host name or an address literal.
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return QStringLiteral("nome errado");
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return QStringLiteral("emissor desconhecido");
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return QStringLiteral("autoassinado");
    // Here Reason and SystemReason hold the same English words, so the failure text repeats them.
    default:
        return QString::fromUtf8(X509_verify_cert_error_string(verifyResult));
    }
}

QString CertificateFailureText(const QString &host, const TCertificateCheck &check)
{
    // One arg call with all four values substitutes in a single pass, so a "%1" inside a
    // certificate's subject stays literal.
    return QStringLiteral("O certificado de %1 não foi verificado: %2 (%3); assunto: %4")
        .arg(host, check.Reason, check.SystemReason, check.Subject);
}
