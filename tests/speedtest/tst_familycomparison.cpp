// The side-by-side block of a test of both families: which phase each
// figure comes from, the difference, and the text.
#include "latency/latencyfigures.h"
#include "speedtest/familycomparison.h"
#include "speedtest/testsummary.h"

#include <QTest>

namespace {

// Builds a finished phase holding only what these tests need: direction, family, average rate,
// latency and one entry per value of ConnectMs. The latency is set even when IdleMs is nullopt, so
// a caller that wants a phase without figures must reset it afterwards, as partialOrNone does. A
// ConnectMs of -1 stands for a connection that never reached the server.
TTestSummary Phase(TTransferDirection Direction, TSocketFamily Family, uint64_t Rate, std::optional<double> IdleMs,
                   double LoadedMs, QList<int64_t> ConnectMs)
{
    TTestSummary S;
    S.Direction = Direction;
    S.Family = Family;
    S.AverageRate = Rate;
    TLatencyFigures L;
    L.IdleMs = IdleMs;
    L.LoadedMs = LoadedMs;
    S.Latency = L;
    int N = 0;
    for (int64_t Ms : ConnectMs) {
        TConnectionSummary C;
        C.N = ++N;
        C.ConnectMs = Ms;
        S.PerConnection << C;
    }
    return S;
}

} // namespace

class TestFamilyComparison : public QObject
{
    Q_OBJECT

private slots:
    void figuresOfEachFamily()
    {
        using enum TTransferDirection;
        // The two phases of a family differ in each figure, so one taken from the wrong phase
        // shows: IPv4 connects in {3, 5, 4} in its download but in {9, 9, 9} in its upload.
        const QList<TTestSummary> Summaries{
            Phase(Download, TSocketFamily::IPv4, 10000000, 2.0, 40.0, {3, 5, 4}),
            Phase(Upload, TSocketFamily::IPv4, 2000000, std::nullopt, 80.0, {9, 9, 9}),
            Phase(Download, TSocketFamily::IPv6, 9000000, 2.5, 30.0, {6, -1, 8}),
            Phase(Upload, TSocketFamily::IPv6, 2500000, std::nullopt, 60.0, {1, 1, 1}),
        };
        const std::optional<TFamilyComparison> C = TFamilyComparison::Of(Summaries);
        QVERIFY(C);
        QCOMPARE(C->Rows.size(), 6);
        // Gives a copy of the row with that key, or an empty row when there is none, so a missing
        // key fails the comparison that follows instead of reading past the list.
        const auto Row = [&](const char *Key) {
            for (const TFamilyRow &R : C->Rows) {
                if (R.Key == QLatin1String(Key))
                    return R;
            }
            return TFamilyRow{};
        };
        QCOMPARE(Row("download_bps").IPv4, std::optional<double>(10000000));
        // IPv4 is the base of the percentage: (9000000 - 10000000) / 10000000 is -10%, and for the
        // upload (2500000 - 2000000) / 2000000 is +25%.
        QCOMPARE(Row("download_bps").DifferencePct(), std::optional<double>(-10));
        QCOMPARE(Row("upload_bps").DifferencePct(), std::optional<double>(25));
        QCOMPARE(Row("idle_ms").IPv6, std::optional<double>(2.5)); // the family's first phase
        QCOMPARE(Row("loaded_upload_ms").IPv4, std::optional<double>(80));
        // The median of the connections that reached the server, of the family's first phase.
        QCOMPARE(Row("connect_ms").IPv4, std::optional<double>(4));
        // The -1 is left out and the middle of 6 and 8 is 7; counted in, it would make the median
        // 6.
        QCOMPARE(Row("connect_ms").IPv6, std::optional<double>(7));

        const QStringList Lines = C->Lines(TNumberSeparators{QStringLiteral("."), QStringLiteral(",")});
        QCOMPARE(Lines.value(0), QStringLiteral("IPv4 e IPv6 lado a lado:"));
        QCOMPARE(Lines.value(3), QStringLiteral("Latência em repouso: IPv4 2,00 ms | IPv6 2,50 ms | diferença +25,0%"));
        // The rates are bytes per second: 10000000 / 1048576 is 9,54 MB/s, and 10000000 * 8 is
        // 80,00 Mbps.
        QCOMPARE(Lines.value(1),
                 QStringLiteral("Download: IPv4 9,54 MB/s  (80,00 Mbps) | IPv6 8,58 MB/s  (72,00 Mbps) | diferença -10,0%"));
        // The heading and one line for each of the six rows.
        QCOMPARE(Lines.size(), 7);
    }

    // A family without the figure, or one phase's family alone, is no comparison.
    void partialOrNone()
    {
        using enum TTransferDirection;
        // Phase sets a rate and a latency whatever it is given, so both are reset to get an IPv6
        // phase that ran and measured nothing. The family still counts as present: the row stays,
        // with its IPv6 side and its difference empty.
        TTestSummary Failed = Phase(Download, TSocketFamily::IPv6, 0, std::nullopt, 0, {});
        Failed.AverageRate.reset();
        Failed.Latency.reset();
        const std::optional<TFamilyComparison> C =
            TFamilyComparison::Of({Phase(Download, TSocketFamily::IPv4, 5000, 1.0, 2.0, {1}), Failed});
        QVERIFY(C);
        QCOMPARE(C->Rows.value(0).Key, QStringLiteral("download_bps"));
        QCOMPARE(C->Rows.value(0).IPv6, std::nullopt);
        QCOMPARE(C->Rows.value(0).DifferencePct(), std::nullopt);
        QVERIFY(!TFamilyComparison::Of({Phase(Download, TSocketFamily::IPv4, 5000, 1.0, 2.0, {1})}));
        QVERIFY(!TFamilyComparison::Of({Phase(Download, TSocketFamily::Any, 5000, 1.0, 2.0, {1})}));
    }
};

QTEST_GUILESS_MAIN(TestFamilyComparison)
#include "tst_familycomparison.moc"
