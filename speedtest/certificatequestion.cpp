#include "speedtest/speedtest.h"

#include "tls/tlscontext.h"

// The question of a certificate that fails its check, for a view that can
// ask its user (the window): the connections that hit it wait, unfailed,
// for one answer a test.

bool TSpeedTest::HoldForTrust(int N, const QString &Host, int Port, const TCertificateCheck &Check,
                              const TFailure &Failure)
{
    if (!m_settings.AskToTrust)
        return false;
    const bool SameCertificate = TlsPinKey(Host, Port) == m_trustKey && Check.Fingerprint == m_trustFingerprint;
    if (m_trust == TTrustQuestion::Trusted && SameCertificate) {
        // Checked before the answer came: opened again, now trusted.
        m_sessions[N - 1]->Reopen();
        return true;
    }
    if (m_trust == TTrustQuestion::Trusted || m_trust == TTrustQuestion::Refused)
        return false; // another certificate, or the one refused: fails with its reason
    m_heldForTrust << THeldForTrust{N, Failure};
    if (m_trust == TTrustQuestion::NotAsked)
        AskToTrust(Host, Port, Check);
    return true;
}

void TSpeedTest::AskToTrust(const QString &Host, int Port, const TCertificateCheck &Check)
{
    m_trust = TTrustQuestion::Asked;
    m_trustKey = TlsPinKey(Host, Port);
    m_trustFingerprint = Check.Fingerprint;
    // From the event loop: the receiver may open a modal box, and we are
    // inside a connection's notification.
    const quint64 Generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, Generation, Host, Port, Check] {
            if (m_running && Generation == m_generation && m_trust == TTrustQuestion::Asked)
                emit CertificateUnverified(Host, Port, Check);
        },
        Qt::QueuedConnection);
}

void TSpeedTest::AnswerCertificate(bool Trusted)
{
    if (!m_running || m_trust != TTrustQuestion::Asked)
        return;
    m_trust = Trusted ? TTrustQuestion::Trusted : TTrustQuestion::Refused;
    if (Trusted) {
        m_tlsContext->Pin(m_trustKey, m_trustFingerprint);
        ReopenHeldForTrust();
    } else {
        FailHeldForTrust();
    }
}

void TSpeedTest::ReopenHeldForTrust()
{
    const QList<THeldForTrust> Held = std::exchange(m_heldForTrust, {});
    for (const THeldForTrust &Connection : Held)
        m_sessions[Connection.N - 1]->Reopen();
}

void TSpeedTest::FailHeldForTrust()
{
    const QList<THeldForTrust> Held = std::exchange(m_heldForTrust, {});
    for (const THeldForTrust &Connection : Held)
        FailChain(Connection.N, Connection.Failure);
}
