/*
 * Keeps the fingerprints the user accepted as one map in QSettings. A failed check leads to the
 * Yes/No box, and a Yes writes the pin that later loads return.
 */
#include "app/certificatepins.h"

#include "platform/messagebox.h"
#include "tls/tlsoptions.h"

#include <QSettings>

namespace {

const char *const SettingsName = "Quindral";
const char *const PinsKey = "TrustedCertificates";

} // namespace

QMap<QString, QString> LoadCertificatePins()
{
    const QSettings Settings{QLatin1String(SettingsName), QLatin1String(SettingsName)};
    QMap<QString, QString> Pins;
    const QVariantMap Stored = Settings.value(QLatin1String(PinsKey)).toMap();
    for (auto It = Stored.cbegin(); It != Stored.cend(); ++It)
        Pins.insert(It.key(), It.value().toString());
    return Pins;
}

void SaveCertificatePin(const QString &Host, int Port, const QString &Fingerprint)
{
    QSettings Settings{QLatin1String(SettingsName), QLatin1String(SettingsName)};
    // The map is stored as one value, so it is read, changed and written back whole; saving the
    // new entry alone would drop the other pins. The same host and port replaces its old
    // fingerprint.
    QVariantMap Stored = Settings.value(QLatin1String(PinsKey)).toMap();
    Stored.insert(TlsPinKey(Host, Port), Fingerprint);
    Settings.setValue(QLatin1String(PinsKey), Stored);
}

bool AskToTrustCertificate(const QString &Host, int Port, const TCertificateCheck &Check)
{
    TMessageBoxRequest Box;
    // One arg() call fills all five places in a single pass, so a "%5" inside a certificate's
    // subject stays plain text.
    Box.Text = QStringLiteral("O certificado de %1 não foi verificado: %2. Confiar neste certificado?\n\n"
                              "Assunto: %3\nEmissor: %4\nSHA-256: %5")
                   .arg(Host, Check.Reason, Check.Subject, Check.Issuer, Check.Fingerprint);
    Box.Caption = QStringLiteral("Certificado");
    Box.Icon = TMsgIcon::Warning;
    Box.Buttons = TMsgButtons::YesNo;
    if (ShowMessageBox(Box) != TMsgResult::Yes)
        return false;
    SaveCertificatePin(Host, Port, Check.Fingerprint);
    return true;
}
