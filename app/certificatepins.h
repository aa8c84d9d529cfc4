#pragma once

#include "tls/certificatecheck.h"

#include <QMap>
#include <QString>

// The certificates the window's user chose to trust although they failed
// their check (self-signed ones, mostly), kept in the program's settings:
// "host:port" to the SHA-256 fingerprint. A changed certificate has another
// fingerprint, so it is asked about again.
QMap<QString, QString> LoadCertificatePins();
void SaveCertificatePin(const QString &Host, int Port, const QString &Fingerprint);

// Asks once, with a Yes/No box, whether to trust the certificate of Host
// that failed its check; Yes pins it. True when the user trusts it.
bool AskToTrustCertificate(const QString &Host, int Port, const TCertificateCheck &Check);
