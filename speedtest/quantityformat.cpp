#include "speedtest/quantityformat.h"

#include <QLocale>
#include <cstdio>

namespace {

// The quotient as 18 significant decimal digits and the power of ten of the
// first of them. Formatting through printf on a long double (64-bit
// significand) and keeping 18 digits is what makes 128 / 1024 = 0.125 a true
// half; rounding straight to two places with printf would give 0.12.
struct TDecimalDigits
{
    QByteArray Digits; // 18 digits, no point
    int Exponent = 0;  // value = 0.Digits * 10^(Exponent + 1)
};

TDecimalDigits SignificantDigits(long double Quotient)
{
    char Text[64];
    std::snprintf(Text, sizeof Text, "%.17Le", Quotient); // d.ddddddddddddddddde±x
    TDecimalDigits Result;
    const char *p = Text;
    for (; *p != 'e' && *p != '\0'; ++p) {
        if (*p >= '0' && *p <= '9')
            Result.Digits.append(*p);
    }
    if (*p == 'e')
        Result.Exponent = std::atoi(p + 1);
    return Result;
}

// Adds one unit in the last place of a string of decimal digits; may grow it.
void IncrementDigits(QByteArray &Digits)
{
    for (qsizetype i = Digits.size() - 1; i >= 0; --i) {
        if (Digits[i] != '9') {
            ++Digits[i];
            return;
        }
        Digits[i] = '0';
    }
    Digits.prepend('1');
}

QString GroupThousands(const QByteArray &IntegerDigits, const QString &Thousand)
{
    QString Result;
    const qsizetype Count = IntegerDigits.size();
    for (qsizetype i = 0; i < Count; ++i) {
        if (i > 0 && (Count - i) % 3 == 0)
            Result += Thousand;
        Result += QChar::fromLatin1(IntegerDigits[i]);
    }
    return Result;
}

QString FormatWithUnit(int64_t Value, int64_t Unit, int Decimals, const char *Suffix,
                       const TNumberSeparators &Sep)
{
    return FormatQuotient(Value, Unit, Decimals, Sep) + QLatin1String(Suffix);
}

} // namespace

TNumberSeparators SystemNumberSeparators()
{
    const QLocale Locale = QLocale::system();
    TNumberSeparators Sep;
    Sep.Thousand = Locale.groupSeparator();
    Sep.Decimal = Locale.decimalPoint();
    return Sep;
}

QString FormatQuotient(int64_t Value, int64_t Unit, int Decimals, const TNumberSeparators &Sep)
{
    const bool Negative = Value < 0;
    long double Quotient = static_cast<long double>(Value) / static_cast<long double>(Unit);
    if (Negative)
        Quotient = -Quotient;

    QByteArray Digits; // integer digits followed by every decimal kept
    int PointPos = 0;  // number of integer digits in Digits
    if (Quotient != 0) {
        const TDecimalDigits Sig = SignificantDigits(Quotient);
        Digits = Sig.Digits;
        PointPos = Sig.Exponent + 1;
        if (PointPos < 0) {
            Digits.prepend(QByteArray(-PointPos, '0'));
            PointPos = 0;
        }
        if (Digits.size() < PointPos + Decimals + 1)
            Digits.append(QByteArray(PointPos + Decimals + 1 - Digits.size(), '0'));
    } else {
        Digits = QByteArray(Decimals + 1, '0');
    }

    // Keep the integer part and `Decimals` places; the next digit decides.
    const bool RoundUp = Digits[PointPos + Decimals] >= '5';
    Digits.truncate(PointPos + Decimals);
    if (Digits.isEmpty())
        Digits = "0";
    if (RoundUp) {
        const qsizetype Before = Digits.size();
        IncrementDigits(Digits);
        PointPos += int(Digits.size() - Before);
    }

    QByteArray IntegerDigits = Digits.left(qMax(0, PointPos));
    while (IntegerDigits.size() > 1 && IntegerDigits[0] == '0')
        IntegerDigits.remove(0, 1);
    if (IntegerDigits.isEmpty())
        IntegerDigits = "0";

    QString Text = GroupThousands(IntegerDigits, Sep.Thousand);
    if (Decimals > 0)
        Text += Sep.Decimal + QString::fromLatin1(Digits.mid(qMax(0, PointPos), Decimals));
    if (Negative)
        Text.prepend(u'-');
    return Text;
}

QString FormatSize(int64_t Bytes, const TNumberSeparators &Sep)
{
    if (Bytes < 1024)
        return FormatWithUnit(Bytes, 1, 0, " B", Sep);
    if (Bytes < 1048576)
        return FormatWithUnit(Bytes, 1024, 2, " KB", Sep);
    if (Bytes < 1073741824)
        return FormatWithUnit(Bytes, 1048576, 2, " MB", Sep);
    return FormatWithUnit(Bytes, 1073741824, 2, " GB", Sep);
}

QString FormatByteRate(int64_t BytesPerSecond, const TNumberSeparators &Sep)
{
    if (BytesPerSecond < 1048576)
        return FormatWithUnit(BytesPerSecond, 1024, 2, " KB/s", Sep);
    return FormatWithUnit(BytesPerSecond, 1048576, 2, " MB/s", Sep);
}

QString FormatBitRate(int64_t BitsPerSecond, const TNumberSeparators &Sep)
{
    if (BitsPerSecond < 1000000)
        return FormatWithUnit(BitsPerSecond, 1000, 2, " Kbps", Sep);
    return FormatWithUnit(BitsPerSecond, 1000000, 2, " Mbps", Sep);
}

QString FormatRate(uint64_t BytesPerSecond, const TNumberSeparators &Sep)
{
    return FormatByteRate(int64_t(BytesPerSecond), Sep) + QStringLiteral("  (")
        + FormatBitRate(int64_t(BytesPerSecond * 8), Sep) + QLatin1Char(')');
}
