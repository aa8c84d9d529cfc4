#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

// The 1, 5 and 15 minute load averages as the kernel prints them: every
// benchmark prints them before and after, so that a figure taken on a busy
// machine shows itself.
inline QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "unknown";
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() >= 3 ? fields[0] + ' ' + fields[1] + ' ' + fields[2] : QByteArray("unknown");
}
