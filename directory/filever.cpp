/*
 * Reads the program's version from a build constant and compares dotted versions. IsNewerVersion
 * takes both texts apart with ExtractField and turns each field into a number with StrToIntDef,
 * whose default of 0 covers missing and malformed fields, so no text makes the comparison fail.
 */
#include "directory/filever.h"

#include "platform/version.h"

#include <QStringList>

#include <cstdint>

QString GetExeVersion()
{
    // The build constant stands in for the executable's version resource: four
    // 16-bit numbers, or no version at all.
    const QStringList parts = QStringLiteral(QUINDRAL_VERSION).split(u'.');
    if (parts.size() != 4)
        return QString();
    unsigned numbers[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        numbers[i] = parts.at(i).toUInt(&ok);
        if (!ok || numbers[i] > 0xFFFF)
            return QString();
    }
    return QString::asprintf("%u.%u.%u.%u", numbers[0], numbers[1], numbers[2], numbers[3]);
}

QString ExtractField(QString S, QChar Sep, int N)
{
    QString result;
    if (S.isEmpty())
        return result;
    if (S.back() != Sep)
        S.append(Sep);
    // "1..3" has become "1..3."; the first pass takes "1" and leaves ".3.", the second finds the
    // separator at once and gives "". Once S is used up, p is 0 and nothing is removed.
    for (int i = 0; i < N; ++i) {
        const qsizetype p = S.indexOf(Sep) + 1; // 1-based, 0 when absent
        result = p > 1 ? S.left(p - 1) : QString();
        S.remove(0, p);
    }
    return result;
}

int StrToIntDef(const QString &S, int Default)
{
    qsizetype i = 0;
    while (i < S.size() && S.at(i) == u' ')
        ++i;
    bool negative = false;
    if (i < S.size() && (S.at(i) == u'+' || S.at(i) == u'-')) {
        negative = S.at(i) == u'-';
        ++i;
    }
    if (i == S.size())
        return Default;
    qint64 value = 0;
    for (; i < S.size(); ++i) {
        const QChar c = S.at(i);
        if (c < u'0' || c > u'9')
            return Default;
        value = value * 10 + (c.unicode() - u'0');
        // Checked at each digit, so value stays far from 64-bit overflow; 2147483648 itself passes
        // here because it is valid after a minus sign.
        if (value > qint64(1) << 31)
            return Default;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX || value < INT32_MIN)
        return Default;
    return int(value);
}

bool IsNewerVersion(const QString &Remote, const QString &Local)
{
    // An empty Local counts as 0.0.0.0.
    for (int i = 1; i <= 4; ++i) {
        const int remote = StrToIntDef(ExtractField(Remote, u'.', i), 0);
        const int local = StrToIntDef(ExtractField(Local, u'.', i), 0);
        if (remote != local)
            return remote > local;
    }
    return false;
}
