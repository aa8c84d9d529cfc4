/*
 * Checks the texts that the formatting functions give for sizes, byte rates, bit rates and plain
 * quotients against fixed expected strings. The main table holds one text for each value, written
 * with "," and "."; its data function turns each row into two cases, the second with the marks
 * swapped, and the test sets up the separators from a flag in the case. Rounding at two decimals
 * and a non-breaking space as the group mark have tests of their own. The cases share no state, so
 * their order does not matter.
 */
#include "speedtest/quantityformat.h"

#include <QTest>

// The texts are written for "," thousands and "." decimals; the same table
// runs again with the marks the other way round.
class TstQuantityFormat : public QObject
{
    Q_OBJECT

private:
    // Travels through the test data as an int, which table() casts back before it picks the
    // formatter.
    enum Function { Size, ByteRate, BitRate };

    static QString Call(Function F, int64_t Value, const TNumberSeparators &Sep)
    {
        switch (F) {
        case Size:
            return FormatSize(Value, Sep);
        case ByteRate:
            return FormatByteRate(Value, Sep);
        case BitRate:
            return FormatBitRate(Value, Sep);
        }
        // Reached only by a number outside the enum, which the cast in table() would let through;
        // the empty text then fails the comparison, since no row expects one.
        return {};
    }

    // "1,234.50" -> "1.234,50"
    static QString SwapMarks(QString Text)
    {
        // U+0001 holds the place of the commas while the points change; without it both marks
        // would end up the same. Writing # for it, "1,234.50" becomes "1#234.50", then "1#234,50",
        // then "1.234,50".
        Text.replace(u',', u'\x01').replace(u'.', u',').replace(u'\x01', u'.');
        return Text;
    }

private slots:
    void table_data()
    {
        QTest::addColumn<int>("function");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("commaGroups"); // true: "," "."; false: "." ","

        struct Row
        {
            const char *Name;
            Function F;
            qint64 Value;
            const char *Text;
        };
        // The rows sit on both sides of each change of unit. The unit follows from the raw value,
        // before rounding: 1048575 / 1024 is 1023.999, which stays in KB and shows as 1,024.00 KB,
        // while one byte more gives 1.00 MB. Sizes and byte rates step by 1024, bit rates by 1000.
        // Only sizes have a plain byte form; a rate of 0 is already 0.00 KB/s or 0.00 Kbps.
        const Row Rows[] = {
            {"size 0", Size, 0, "0 B"},
            {"size 999", Size, 999, "999 B"},
            {"size 1000", Size, 1000, "1,000 B"},
            {"size 1023", Size, 1023, "1,023 B"},
            {"size 1024", Size, 1024, "1.00 KB"},
            {"size 1536", Size, 1536, "1.50 KB"},
            {"size 1048575", Size, 1048575, "1,024.00 KB"},
            {"size 1048576", Size, 1048576, "1.00 MB"},
            {"size 209715200", Size, 209715200, "200.00 MB"},
            {"size 1073741823", Size, 1073741823, "1,024.00 MB"},
            {"size 1073741824", Size, 1073741824, "1.00 GB"},
            {"size 2^32", Size, Q_INT64_C(4294967296), "4.00 GB"},
            {"size 5GiB", Size, Q_INT64_C(5368709120), "5.00 GB"},
            {"size 1e15", Size, Q_INT64_C(1000000000000000), "931,322.57 GB"},
            {"size int64 max", Size, std::numeric_limits<qint64>::max(), "8,589,934,592.00 GB"},
            {"byte rate 0", ByteRate, 0, "0.00 KB/s"},
            {"byte rate 128 (a half, up)", ByteRate, 128, "0.13 KB/s"},
            {"byte rate 5 (0.0048828125)", ByteRate, 5, "0.00 KB/s"},
            {"byte rate 512", ByteRate, 512, "0.50 KB/s"},
            {"byte rate 1048575", ByteRate, 1048575, "1,024.00 KB/s"},
            {"byte rate 1048576", ByteRate, 1048576, "1.00 MB/s"},
            {"byte rate 1536000", ByteRate, 1536000, "1.46 MB/s"},
            {"byte rate 600000000", ByteRate, 600000000, "572.20 MB/s"},
            {"bit rate 0", BitRate, 0, "0.00 Kbps"},
            {"bit rate 125 (0.125, up)", BitRate, 125, "0.13 Kbps"},
            {"bit rate 999999", BitRate, 999999, "1,000.00 Kbps"},
            {"bit rate 1000000", BitRate, 1000000, "1.00 Mbps"},
            {"bit rate 12288000", BitRate, 12288000, "12.29 Mbps"},
            {"bit rate 4800000000", BitRate, Q_INT64_C(4800000000), "4,800.00 Mbps"},
            {"bit rate 1234567890005", BitRate, Q_INT64_C(1234567890005), "1,234,567.89 Mbps"},
        };
        for (const Row &R : Rows) {
            // The suffix keeps the two cases of a row apart in the test report.
            QTest::addRow("%s ,.", R.Name) << int(R.F) << R.Value << QString::fromUtf8(R.Text) << true;
            QTest::addRow("%s .,", R.Name) << int(R.F) << R.Value << SwapMarks(QString::fromUtf8(R.Text))
                                          << false;
        }
    }

    void table()
    {
        QFETCH(int, function);
        QFETCH(qint64, value);
        QFETCH(QString, expected);
        QFETCH(bool, commaGroups);
        TNumberSeparators Sep;
        // The other cases keep the default separators, so they also pin the defaults to "," and
        // ".".
        if (!commaGroups) {
            Sep.Thousand = QStringLiteral(".");
            Sep.Decimal = QStringLiteral(",");
        }
        QCOMPARE(Call(Function(function), value, Sep), expected);
    }

    // Halves are judged on 18 significant digits, then rounded away from
    // zero: 0.125 exactly and 2.675 (stored a little below) both go up, while
    // a quotient clearly below the half goes down.
    void roundingOnEighteenDigits_data()
    {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<qint64>("unit");
        QTest::addColumn<QString>("expected");
        QTest::newRow("0.125") << qint64(125) << qint64(1000) << QStringLiteral("0.13");
        QTest::newRow("2.675") << qint64(2675) << qint64(1000) << QStringLiteral("2.68");
        QTest::newRow("1.005") << qint64(1005) << qint64(1000) << QStringLiteral("1.01");
        QTest::newRow("0.124999") << qint64(124999) << qint64(1000000) << QStringLiteral("0.12");
        // Rounding carries into a fourth whole digit, so the grouping has to be done on the
        // rounded number, not on 999.
        QTest::newRow("999.995 carries") << qint64(999995) << qint64(1000) << QStringLiteral("1,000.00");
        QTest::newRow("0.005") << qint64(5) << qint64(1000) << QStringLiteral("0.01");
        QTest::newRow("0.0049") << qint64(49) << qint64(10000) << QStringLiteral("0.00");
    }

    void roundingOnEighteenDigits()
    {
        QFETCH(qint64, value);
        QFETCH(qint64, unit);
        QFETCH(QString, expected);
        QCOMPARE(FormatQuotient(value, unit, 2, TNumberSeparators()), expected);
    }

    void multiCharacterMarks()
    {
        // Some regional settings group with a non-breaking space.
        TNumberSeparators Sep;
        Sep.Thousand = QStringLiteral("\u00a0");
        Sep.Decimal = QStringLiteral(",");
        // 1099511627776000 / 1073741824 is 1024000, long enough to need the group mark twice.
        QCOMPARE(FormatSize(Q_INT64_C(1099511627776000), Sep), QStringLiteral("1\u00a0024\u00a0000,00 GB"));
    }
};

QTEST_GUILESS_MAIN(TstQuantityFormat)
#include "tst_quantityformat.moc"
