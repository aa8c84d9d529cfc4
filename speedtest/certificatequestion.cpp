#include "speedtest/speedtest.h"

#include "ftp/ftpclient.h"
#include "tls/tlscontext.h"
#include "tls/tlstransport.h"

// The question of a certificate that fails its check, for a view that can
// ask its user (the window): the connections that hit it wait, unfailed,
// for one answer a test.

bool TSpeedTest::HoldForTrust(TCustomFtpCli *Sender, int N)
{
    const TTlsTransport *Tls = Sender->ControlTls();
    if (!m_settings.AskToTrust || !Tls || !Tls->FailedOnCertificate())
        return false;
    const bool SameCertificate = TlsPinKey(Sender->HostName, Sender->Port.toInt()) == m_trustKey
        && Tls->Certificate().Fingerprint == m_trustFingerprint;
    if (m_trust == TTrustQuestion::Trusted && SameCertificate) {
        // Checked before the answer came: opened again, now trusted.
        OpenConnection(N);
        return true;
    }
    if (m_trust == TTrustQuestion::Trusted || m_trust == TTrustQuestion::Refused)
        return false; // another certificate, or the one refused: fails with its reason
    m_heldForTrust << N;
    if (m_trust == TTrustQuestion::NotAsked)
        AskToTrustFrom(Sender);
    return true;
}

void TSpeedTest::AskToTrustFrom(const TCustomFtpCli *Sender)
{
    m_trust = TTrustQuestion::Asked;
    const TCertificateCheck Check = Sender->ControlTls()->Certificate();
    const QString Host = Sender->HostName;
    const int Port = Sender->Port.toInt();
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
    const QList<int> Held = std::exchange(m_heldForTrust, {});
    for (int N : Held)
        OpenConnection(N);
}

void TSpeedTest::FailHeldForTrust()
{
    const QList<int> Held = std::exchange(m_heldForTrust, {});
    for (int N : Held)
        FailUnopened(N, m_clients[N - 1]->Failure());
}
