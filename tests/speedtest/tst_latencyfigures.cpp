// The latency figures' arithmetic against literal tables: every rule a
// figure is made by, and the grade's and the confidence's boundaries.

#include "latency/latencyfigures.h"

#include <QTest>

using Values = QList<double>;
using Maybe = std::optional<double>;

// Lets QTest carry these types in data columns: addColumn and QFETCH need them known to the
// meta-type system.
Q_DECLARE_METATYPE(Maybe)
Q_DECLARE_METATYPE(TLatencyGrade)
Q_DECLARE_METATYPE(TLatencyConfidence)

namespace {

// A failed check in here returns from this helper only, not from the test that called it, so the
// caller's later comparisons still run.
void CompareMaybe(const Maybe &Actual, const Maybe &Expected)
{
    // Presence is compared first: when the two differ the helper returns here, so below an
    // expected value implies an actual one to dereference. Two empty values count as equal.
    QCOMPARE(Actual.has_value(), Expected.has_value());
    if (Expected)
        QVERIFY2(qAbs(*Actual - *Expected) < 1e-9,
                 qPrintable(QStringLiteral("%1 != %2").arg(*Actual, 0, 'g', 17).arg(*Expected, 0, 'g', 17)));
}

} // namespace

class TstLatencyFigures : public QObject
{
    Q_OBJECT

private slots:
    // One row, every statistic of the same values.
    void statistics_data()
    {
        QTest::addColumn<Values>("input");
        QTest::addColumn<Maybe>("median");
        QTest::addColumn<Maybe>("iqm");
        // Only the slowest n/20 values are dropped, rounded down, and none from the fast end.
        // Below twenty values nothing goes, which is why 1, 2, 3, 100 keeps its spike and gives
        // 106/4 = 26.5.
        QTest::addColumn<Maybe>("trimmed");
        // The mean absolute step between neighbours in the order given, not sorted: 9, 1, 5 gives
        // (8 + 4) / 2 = 6, where the sorted values would give 4. A single value has no step and so
        // no jitter.
        QTest::addColumn<Maybe>("jitter");
        QTest::newRow("none") << Values{} << Maybe{} << Maybe{} << Maybe{} << Maybe{};
        QTest::newRow("one") << Values{7} << Maybe{7} << Maybe{7} << Maybe{7} << Maybe{};
        QTest::newRow("two") << Values{4, 10} << Maybe{7} << Maybe{7} << Maybe{7} << Maybe{6};
        // Three: floor(3/4) = 0, nothing dropped.
        QTest::newRow("three, unsorted") << Values{9, 1, 5} << Maybe{5} << Maybe{5} << Maybe{5} << Maybe{6};
        // Four: one dropped from each end, the mean of 2 and 3.
        QTest::newRow("four") << Values{1, 2, 3, 100} << Maybe{2.5} << Maybe{2.5} << Maybe{26.5}
                              << Maybe{(1 + 1 + 97) / 3.0};
        // Eight: two dropped from each end: 3, 4, 5, 6.
        QTest::newRow("eight, one spike") << Values{1, 2, 3, 4, 5, 6, 7, 800} << Maybe{4.5} << Maybe{4.5}
                                          << Maybe{103.5} << Maybe{(6 * 1 + 793) / 7.0};
        // Twenty: the slowest one dropped for the trimmed mean (1..19 mean 10).
        QTest::newRow("twenty")
            << Values{20, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19} << Maybe{10.5}
            << Maybe{10.5} << Maybe{10} << Maybe{(19 + 18 * 1) / 19.0};
        // Forty: two slowest dropped; ten dropped from each end for the IQM.
        Values Forty;
        // The two slow values stand last, so there is just one step of 950 among the 39 between
        // neighbours.
        for (int i = 1; i <= 40; ++i)
            Forty << (i <= 38 ? 50.0 : 1000.0);
        QTest::newRow("forty, two stragglers") << Forty << Maybe{50} << Maybe{50} << Maybe{50}
                                               << Maybe{950 / 39.0};
    }

    void statistics()
    {
        QFETCH(Values, input);
        QFETCH(Maybe, median);
        QFETCH(Maybe, iqm);
        QFETCH(Maybe, trimmed);
        QFETCH(Maybe, jitter);
        CompareMaybe(TLatencyFigures::Median(input), median);
        CompareMaybe(TLatencyFigures::InterquartileMean(input), iqm);
        CompareMaybe(TLatencyFigures::TrimmedMean(input), trimmed);
        CompareMaybe(TLatencyFigures::Jitter(input), jitter);
    }

    void grade_data()
    {
        // Each limit belongs to the worse grade: 5 is already A, 30 B, 60 C, 200 D and 400 F. A
        // negative increase, a connection quicker under load than idle, still earns A+.
        QTest::addColumn<double>("increase");
        QTest::addColumn<QString>("grade");
        QTest::newRow("negative") << -2.0 << "A+";
        QTest::newRow("4.99") << 4.99 << "A+";
        QTest::newRow("5") << 5.0 << "A";
        QTest::newRow("29.99") << 29.99 << "A";
        QTest::newRow("30") << 30.0 << "B";
        QTest::newRow("59.99") << 59.99 << "B";
        QTest::newRow("60") << 60.0 << "C";
        QTest::newRow("199.99") << 199.99 << "C";
        QTest::newRow("200") << 200.0 << "D";
        QTest::newRow("399.99") << 399.99 << "D";
        QTest::newRow("400") << 400.0 << "F";
        QTest::newRow("5000") << 5000.0 << "F";
    }

    void grade()
    {
        QFETCH(double, increase);
        QFETCH(QString, grade);
        QCOMPARE(TLatencyFigures::GradeName(TLatencyFigures::GradeOf(increase)), grade);
    }

    void confidence_data()
    {
        // Fewer than 10 loaded probes is low whatever the rest. High takes 40 loaded probes, five
        // idle ones and a steady run together; missing either of the last two leaves it at medium.
        QTest::addColumn<int>("loaded");
        QTest::addColumn<int>("idle");
        QTest::addColumn<bool>("steady");
        QTest::addColumn<QString>("confidence");
        QTest::newRow("9 probes") << 9 << 5 << true << "low";
        QTest::newRow("10 probes") << 10 << 5 << true << "medium";
        QTest::newRow("39 probes") << 39 << 5 << true << "medium";
        QTest::newRow("40 probes, steady") << 40 << 5 << true << "high";
        QTest::newRow("40 probes, not steady") << 40 << 5 << false << "medium";
        QTest::newRow("40 probes, four idle") << 40 << 4 << true << "medium";
        QTest::newRow("0 probes") << 0 << 0 << true << "low";
    }

    void confidence()
    {
        QFETCH(int, loaded);
        QFETCH(int, idle);
        QFETCH(bool, steady);
        QFETCH(QString, confidence);
        QCOMPARE(TLatencyFigures::ConfidenceName(TLatencyFigures::ConfidenceOf(loaded, idle, steady)), confidence);
    }

    // The whole set from one test's samples.
    void figures()
    {
        TLatencySamples Samples;
        // Sorted, the middle three are 0.3, 0.4 and 0.5, so the median and the interquartile mean
        // are both 0.4.
        Samples.IdleConnect = {0.5, 0.3, 0.4, 0.9, 0.2};
        // The order matters for the jitter: the 300 sits between 71 and 70 and so adds two large
        // steps, 229 and 230.
        Samples.LoadedConnect = {70, 68, 72, 69, 71, 300, 70, 66};
        Samples.LoadedNoop = {75, 71, 90};
        Samples.KernelRtt = {65, 80};
        const TLatencyFigures F = TLatencyFigures::From(Samples, true);
        CompareMaybe(F.IdleMs, 0.4);
        QCOMPARE(F.IdleCount, 5);
        CompareMaybe(F.LoadedMs, 70.0); // 68 69 70 70 71 72 -> 2 dropped each end: 69 70 70 71
        // Low and high are the plain extremes: the 300 that the loaded figure drops is still
        // reported as the highest.
        CompareMaybe(F.LoadedLowMs, 66.0);
        CompareMaybe(F.LoadedHighMs, 300.0);
        CompareMaybe(F.JitterMs, (2 + 4 + 3 + 2 + 229 + 230 + 4) / 7.0);
        QCOMPARE(F.LoadedCount, 8);
        // 70 loaded less 0.4 idle. At 69.6 it lies between 60 and 200, hence the grade C below.
        CompareMaybe(F.IncreaseMs, 69.6);
        // 60000 is the milliseconds in a minute. This figure rests on the trimmed mean, so with
        // only eight samples the 300 stays in and pulls it down to about 611.
        CompareMaybe(F.Rpm, 60000.0 / 98.25); // n/20 = 0: nothing dropped, mean 786/8
        QCOMPARE(TLatencyFigures::GradeName(*F.Grade), QStringLiteral("C"));
        // Eight loaded probes are under the ten needed for medium, even with five idle ones and a
        // steady run.
        QCOMPARE(TLatencyFigures::ConfidenceName(F.Confidence), QStringLiteral("low"));
        // Ends the test here if the NOOP figures are missing, before the lines below dereference
        // them.
        QVERIFY(F.Noop);
        CompareMaybe(F.Noop->MedianMs, 75.0);
        CompareMaybe(F.Noop->LowMs, 71.0);
        CompareMaybe(F.Noop->HighMs, 90.0);
        QCOMPARE(F.Noop->Count, 3);
        QVERIFY(F.Kernel);
        CompareMaybe(F.Kernel->MedianMs, 72.5);
        QCOMPARE(F.KernelFieldName(), QStringLiteral("tcpi_rcv_rtt"));
        // An upload's sockets read the acknowledgements' round trip.
        Samples.KernelSending = true;
        // The same samples with only the direction flag changed, so the field name must follow
        // from KernelSending alone.
        QCOMPARE(TLatencyFigures::From(Samples, true).KernelFieldName(), QStringLiteral("tcpi_rtt"));
    }

    // No loaded probe: no loaded figure, no increase, no grade, no RPM.
    void figuresWithoutLoad()
    {
        TLatencySamples Samples;
        Samples.IdleConnect = {1, 2};
        Samples.EndedBecause = QStringLiteral("recusada");
        const TLatencyFigures F = TLatencyFigures::From(Samples, true);
        CompareMaybe(F.IdleMs, 1.5);
        // Figures that cannot be made are left empty, not zero: a zero increase would otherwise
        // read as an A+.
        QVERIFY(!F.LoadedMs && !F.IncreaseMs && !F.Grade && !F.Rpm && !F.Noop && !F.Kernel);
        // The reason probing ended passes through unchanged, even when there are no loaded
        // samples.
        QCOMPARE(F.EndedBecause, QStringLiteral("recusada"));
    }
};

// No application object is created: these tests are plain arithmetic and need no event loop.
QTEST_APPLESS_MAIN(TstLatencyFigures)
#include "tst_latencyfigures.moc"
