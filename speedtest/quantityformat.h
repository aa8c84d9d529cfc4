#pragma once

#include <QString>
#include <cstdint>

// The marks the user's regional settings put in numbers. Read once at start-up
// (SystemNumberSeparators) and handed to every formatting call, so the
// functions below stay pure and a test can choose the marks.
struct TNumberSeparators
{
    QString Thousand = QStringLiteral(",");
    QString Decimal = QStringLiteral(".");
};

TNumberSeparators SystemNumberSeparators();

// Sizes and byte rates in units of 1024, bit rates in units of 1000. The unit
// is chosen on the whole 64-bit value before rounding, so the last value below
// a threshold may read "1,024.00 KB". A negative value takes the first branch.
QString FormatSize(int64_t Bytes, const TNumberSeparators &Sep);
QString FormatByteRate(int64_t BytesPerSecond, const TNumberSeparators &Sep);
QString FormatBitRate(int64_t BitsPerSecond, const TNumberSeparators &Sep);

// Value / Unit rounded to `Decimals` places, halves away from zero, a half
// being judged on the quotient's first 18 significant digits; the integer part
// grouped by three. The building block of the three functions above.
QString FormatQuotient(int64_t Value, int64_t Unit, int Decimals, const TNumberSeparators &Sep);

// A rate as the window shows it: the byte rate, two blanks, and the bit rate
// in parentheses, e.g. "1.46 MB/s  (12.29 Mbps)".
QString FormatRate(uint64_t BytesPerSecond, const TNumberSeparators &Sep);
