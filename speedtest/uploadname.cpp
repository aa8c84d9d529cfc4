#include "speedtest/uploadname.h"

#include <QRandomGenerator>

QString NewUploadName()
{
    // The system's generator: unpredictable, unlike a seeded one.
    quint64 Bits[2];
    QRandomGenerator::system()->fillRange(Bits);
    return QStringLiteral("quindral-%1%2.bin")
        .arg(Bits[0], 16, 16, QLatin1Char('0'))
        .arg(Bits[1], 16, 16, QLatin1Char('0'));
}
