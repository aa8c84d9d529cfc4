// The metrics file: its text for a test of two phases, of both families, a failed test and a
// hostile host name, each passed by promtool; and its writing, whole or not
// at all, into a folder that cannot take it.

#include "cli/prometheusfile.h"
#include "promtool.h"
#include "speedtest/testaddress.h"
#include "speedtest/testsummary.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>
#include <sys/stat.h>

namespace {

// Builds one finished phase with fixed figures, so that expected sample lines can be written out
// by hand. Only the download has an average rate, a stable verdict and per-connection figures; the
// upload leaves those at their defaults, which lets the tests see what the text does without them.
// Changing a number here changes expected lines in several tests.
TTestSummary Phase(TTransferDirection Direction)
{
    TTestSummary S;
    // 08:30:15.250 UTC on this day is 1714552215.25 in Unix seconds, the timestamp the tests
    // expect. The quarter second shows that the fraction is kept.
    S.StartedAt = QDateTime(QDate(2024, 5, 1), QTime(8, 30, 15, 250), Qt::UTC);
    S.Direction = Direction;
    S.Connections = 3;
    S.StopReason = TStopReason::Duration;
    TLatencyFigures L;
    if (Direction == TTransferDirection::Download) {
        S.BytesTotal = 30000000;
        // The average and the measured rate differ on purpose: the expected sample is 10000000, so
        // a text that took the measured rate would show 9990000.
        S.AverageRate = 10000000;
        S.MeasuredRate = 9990000;
        S.Steadiness.Stable = true;
        // Latencies are held in milliseconds and written in seconds: 0.45 becomes 0.00045 and 69.2
        // becomes 0.0692. The rpm figure agrees with the loaded latency, as 60000 / 69.2 is about
        // 867.
        L.IdleMs = 0.45;
        L.LoadedMs = 69.2;
        L.Rpm = 867;
        // The connect times are 12, 30 and 18 ms and the expected sample is 0.018, the middle
        // value; their mean would give 0.02. The three byte counts add up to BytesTotal.
        S.PerConnection = {TConnectionSummary{1, 10000000, TConnectionState::Done, 12, 20, {}, {}},
                           TConnectionSummary{2, 10000000, TConnectionState::Done, 30, 41, {}, {}},
                           TConnectionSummary{3, 10000000, TConnectionState::Done, 18, 25, {}, {}}};
    } else {
        S.BytesTotal = 7500000;
        S.MeasuredRate = 2500000; // too short for an average
        L.IdleMs = 0.45;
        L.LoadedMs = 120.5;
        L.Rpm = 498;
    }
    // PhaseOver changes figures through S.Latency->, so the latency has to be set for both
    // directions.
    S.Latency = L;
    return S;
}

// A phase over Family; the IPv6 ones with figures of their own, so that
// a sample put under the other family shows.
TTestSummary PhaseOver(TTransferDirection Direction, TSocketFamily Family)
{
    TTestSummary S = Phase(Direction);
    S.Family = Family;
    // An IPv4 phase keeps the figures of Phase, so the IPv4 lines of twoFamilies carry the same
    // values as those of twoPhases.
    if (Family != TSocketFamily::IPv6)
        return S;
    if (Direction == TTransferDirection::Download) {
        S.AverageRate = 12000000;
        S.Latency->IdleMs = 0.6;
        S.Latency->LoadedMs = 50;
        S.Latency->Rpm = 1200;
        // Connect times of 40, 60 and 50 ms give 0.05 s, well away from the 0.018 of IPv4.
        S.PerConnection = {TConnectionSummary{1, 10000000, TConnectionState::Done, 40, 45, {}, {}},
                           TConnectionSummary{2, 10000000, TConnectionState::Done, 60, 70, {}, {}},
                           TConnectionSummary{3, 10000000, TConnectionState::Done, 50, 55, {}, {}}};
    } else {
        // The upload has no average, so its sample comes from the measured rate and this is the
        // figure to change. Its loaded latency and rpm stay those of Phase, which is why both
        // families expect 0.1205 and 498 for the upload.
        S.MeasuredRate = 3000000;
        S.Latency->IdleMs = 0.6;
    }
    return S;
}

// The sample lines, without the HELP and TYPE lines promtool checks.
QStringList Samples(const QByteArray &Text)
{
    // The lines keep their order, so a comparison with the whole list also pins the order in which
    // the metrics are written. Skipping empty parts drops the piece after the last line break.
    QStringList Lines;
    for (const QString &Line : QString::fromUtf8(Text).split(u'\n', Qt::SkipEmptyParts))
        if (!Line.startsWith(u'#'))
            Lines << Line;
    return Lines;
}

// Gives a marker instead of empty bytes when the file cannot be opened, so that a failed
// comparison tells a missing file from an empty one.
QByteArray ReadAll(const QString &Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray("(unreadable)");
}

} // namespace

// Checks the metrics text and the writing of it separately: the text tests build labels and
// phases, render them and compare the sample lines, most of them also passing the text to
// promtool, while the last two tests write short contents to temporary folders. The slots share no
// state, and a slot with a _data partner runs once for each row.
class TstPrometheusFile : public QObject
{
    Q_OBJECT

private slots:
    void twoPhases()
    {
        // The scheme is given in capitals and expected as "ftp" in the label. The 3 becomes the
        // connections label.
        const TMetricLabels Labels = TMetricLabels::Of(
            TTestAddress::Read(QStringLiteral("FTP://ftp.example.org/pub/f.bin"), QString()), 3);
        // The time passed in is an invalid one: with phases present the timestamp must come from
        // the start of the first, and any use of this argument would show.
        const QByteArray Text = prometheusfile::Text(
            Labels, {Phase(TTransferDirection::Download), Phase(TTransferDirection::Upload)}, QDateTime());
        const QString L = QStringLiteral("host=\"ftp.example.org\",scheme=\"ftp\",connections=\"3\",family=\"any\"");
        // The stable line is 0 although the download was stable, because the upload was not: one
        // unstable phase is enough. Rates carry the direction in the metric's name, while loaded
        // latency, rpm and bytes carry it as a label.
        QCOMPARE(Samples(Text), (QStringList{
                                    "quindral_download_bytes_per_second{" + L + "} 10000000",
                                    "quindral_upload_bytes_per_second{" + L + "} 2500000",
                                    "quindral_latency_idle_seconds{" + L + "} 0.00045",
                                    "quindral_latency_loaded_seconds{" + L + ",direction=\"download\"} 0.0692",
                                    "quindral_latency_loaded_seconds{" + L + ",direction=\"upload\"} 0.1205",
                                    "quindral_responsiveness_rpm{" + L + ",direction=\"download\"} 867",
                                    "quindral_responsiveness_rpm{" + L + ",direction=\"upload\"} 498",
                                    "quindral_connect_seconds{" + L + "} 0.018",
                                    "quindral_test_stable{" + L + "} 0",
                                    "quindral_test_success{" + L + "} 1",
                                    "quindral_test_timestamp_seconds{" + L + "} 1714552215.25",
                                    "quindral_test_bytes{" + L + ",direction=\"download\"} 30000000",
                                    "quindral_test_bytes{" + L + ",direction=\"upload\"} 7500000",
                                }));
        // Samples drops the comment lines, so these are looked for in the raw text.
        QVERIFY(Text.contains("# HELP quindral_upload_bytes_per_second "));
        QVERIFY(Text.contains("# TYPE quindral_upload_bytes_per_second gauge\n"));
        const TPromtoolVerdict Verdict = CheckWithPromtool(Text);
        QVERIFY2(Verdict.ExitCode == 0, qPrintable(Verdict.Output));
    }

    // A test of both families: each phase's samples under its own family,
    // each family's idle latency and connect time from its first phase, the
    // test's own lines under the address's family.
    void twoFamilies()
    {
        const TMetricLabels Labels = TMetricLabels::Of(
            TTestAddress::Read(QStringLiteral("FTP://ftp.example.org/pub/f.bin"), QString()), 3);
        const QByteArray Text = prometheusfile::Text(Labels,
                                                     {PhaseOver(TTransferDirection::Download, TSocketFamily::IPv4),
                                                      PhaseOver(TTransferDirection::Upload, TSocketFamily::IPv4),
                                                      PhaseOver(TTransferDirection::Download, TSocketFamily::IPv6),
                                                      PhaseOver(TTransferDirection::Upload, TSocketFamily::IPv6)},
                                                     QDateTime());
        // Stops before the family's value, so that each of the three strings below adds its own.
        const QString L = QStringLiteral("host=\"ftp.example.org\",scheme=\"ftp\",connections=\"3\",family=");
        const QString V4 = L + "\"ipv4\"";
        const QString V6 = L + "\"ipv6\"";
        const QString Any = L + "\"any\"";
        // All the lines of one metric stand together, IPv4 before IPv6 and then by direction, as
        // the text format wants a metric's samples in one group. The phases came in the order of
        // the run, so the text has to regroup them.
        QCOMPARE(Samples(Text), (QStringList{
                                    "quindral_download_bytes_per_second{" + V4 + "} 10000000",
                                    "quindral_download_bytes_per_second{" + V6 + "} 12000000",
                                    "quindral_upload_bytes_per_second{" + V4 + "} 2500000",
                                    "quindral_upload_bytes_per_second{" + V6 + "} 3000000",
                                    "quindral_latency_idle_seconds{" + V4 + "} 0.00045",
                                    "quindral_latency_idle_seconds{" + V6 + "} 0.0006",
                                    "quindral_latency_loaded_seconds{" + V4 + ",direction=\"download\"} 0.0692",
                                    "quindral_latency_loaded_seconds{" + V4 + ",direction=\"upload\"} 0.1205",
                                    "quindral_latency_loaded_seconds{" + V6 + ",direction=\"download\"} 0.05",
                                    "quindral_latency_loaded_seconds{" + V6 + ",direction=\"upload\"} 0.1205",
                                    "quindral_responsiveness_rpm{" + V4 + ",direction=\"download\"} 867",
                                    "quindral_responsiveness_rpm{" + V4 + ",direction=\"upload\"} 498",
                                    "quindral_responsiveness_rpm{" + V6 + ",direction=\"download\"} 1200",
                                    "quindral_responsiveness_rpm{" + V6 + ",direction=\"upload\"} 498",
                                    "quindral_connect_seconds{" + V4 + "} 0.018",
                                    "quindral_connect_seconds{" + V6 + "} 0.05",
                                    "quindral_test_stable{" + Any + "} 0",
                                    "quindral_test_success{" + Any + "} 1",
                                    "quindral_test_timestamp_seconds{" + Any + "} 1714552215.25",
                                    "quindral_test_bytes{" + V4 + ",direction=\"download\"} 30000000",
                                    "quindral_test_bytes{" + V4 + ",direction=\"upload\"} 7500000",
                                    "quindral_test_bytes{" + V6 + ",direction=\"download\"} 30000000",
                                    "quindral_test_bytes{" + V6 + ",direction=\"upload\"} 7500000",
                                }));
        const TPromtoolVerdict Verdict = CheckWithPromtool(Text);
        QVERIFY2(Verdict.ExitCode == 0, qPrintable(Verdict.Output));
    }

    // -6 to a name: the whole test is over IPv6, its own lines too.
    void oneChosenFamily()
    {
        // From a name alone the labels cannot tell the family; it is the list of phases, all over
        // IPv6, that must turn the test's own lines from "any" to "ipv6".
        const TMetricLabels Labels = TMetricLabels::Of(
            TTestAddress::Read(QStringLiteral("ftp://ftp.example.org/pub/f.bin"), QString()), 3);
        const QByteArray Text = prometheusfile::Text(
            Labels, {PhaseOver(TTransferDirection::Download, TSocketFamily::IPv6)}, QDateTime());
        const QString V6 = QStringLiteral("host=\"ftp.example.org\",scheme=\"ftp\",connections=\"3\",family=\"ipv6\"");
        QVERIFY2(Samples(Text).contains("quindral_download_bytes_per_second{" + V6 + "} 12000000"), Text.constData());
        QVERIFY2(Samples(Text).contains("quindral_test_success{" + V6 + "} 1"), Text.constData());
        QVERIFY2(Samples(Text).contains("quindral_test_timestamp_seconds{" + V6 + "} 1714552215.25"), Text.constData());
        QVERIFY2(!Text.contains("family=\"any\""), Text.constData());
    }

    // A phase that failed after its data, or a test that never started: the
    // failing line is there, with the time, and the file still passes.
    void failedTests_data()
    {
        // The first column decides whether failedTests passes a phase at all, the second holds the
        // full list of lines expected.
        QTest::addColumn<bool>("started");
        QTest::addColumn<QStringList>("samples");
        // The address is [::1]:2121, and the host label has neither the brackets nor the port.
        const QString L = QStringLiteral("host=\"::1\",scheme=\"ftp\",connections=\"2\",family=\"ipv6\"");
        // With no phase there is no start time, so the timestamp is the one handed to Text:
        // 12:00:00.500 UTC on 1 June 2024 is 1717243200.5.
        QTest::newRow("never started") << false
                                       << QStringList{"quindral_test_stable{" + L + "} 0",
                                                      "quindral_test_success{" + L + "} 0",
                                                      "quindral_test_timestamp_seconds{" + L + "} 1717243200.5"};
        // The figures measured before the failure are still written. Stable is 1 because the only
        // phase was steady; success is 0 because of its stop reason. The time is the phase's
        // start, not the one handed in.
        QTest::newRow("failed after data")
            << true
            << QStringList{"quindral_download_bytes_per_second{" + L + "} 10000000",
                           "quindral_latency_idle_seconds{" + L + "} 0.00045",
                           "quindral_latency_loaded_seconds{" + L + ",direction=\"download\"} 0.0692",
                           "quindral_responsiveness_rpm{" + L + ",direction=\"download\"} 867",
                           "quindral_connect_seconds{" + L + "} 0.018",
                           "quindral_test_stable{" + L + "} 1",
                           "quindral_test_success{" + L + "} 0",
                           "quindral_test_timestamp_seconds{" + L + "} 1714552215.25",
                           "quindral_test_bytes{" + L + ",direction=\"download\"} 30000000"};
    }

    void failedTests()
    {
        QFETCH(bool, started);
        const TMetricLabels Labels =
            TMetricLabels::Of(TTestAddress::Read(QStringLiteral("ftp://[::1]:2121/f.bin"), QString()), 2);
        QList<TTestSummary> Phases;
        if (started) {
            Phases << Phase(TTransferDirection::Download);
            // Only the stop reason differs from a good download, so a change in the other lines
            // cannot come from the figures.
            Phases[0].StopReason = TStopReason::Failed;
        }
        const QByteArray Text =
            prometheusfile::Text(Labels, Phases, QDateTime(QDate(2024, 6, 1), QTime(12, 0, 0, 500), Qt::UTC));
        QTEST(Samples(Text), "samples");
        const TPromtoolVerdict Verdict = CheckWithPromtool(Text);
        QVERIFY2(Verdict.ExitCode == 0, qPrintable(Verdict.Output));
    }

    // A host name is the server's or the directory's to choose: its quotes,
    // backslashes and line breaks stay inside one label value.
    void hostileHostStaysOneLabel()
    {
        // Filled by hand rather than through Of, so that the host reaches Text exactly as written
        // here. The family is left at its default, expected as "any".
        TMetricLabels Labels;
        // Written raw, this would close the label, end the sample with a value of 1 and start a
        // forged success line; the backslash at the end would then swallow the closing quote.
        Labels.Host = QStringLiteral("evil\"} 1\nquindral_test_success{host=\"x\\");
        Labels.Scheme = QStringLiteral("ftp");
        Labels.Connections = 1;
        const QByteArray Text = prometheusfile::Text(Labels, {}, QDateTime(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC));
        // Without phases the lines are stable, success and timestamp, so success is at index 1.
        // value() gives an empty string if the list is shorter, which fails the comparison instead
        // of stopping the program.
        QCOMPARE(Samples(Text).value(1),
                 QStringLiteral("quindral_test_success{host=\"evil\\\"} 1\\nquindral_test_success{host=\\\"x\\\\\","
                                "scheme=\"ftp\",connections=\"1\",family=\"any\"} 0"));
        // A line break left raw in the host would split each sample in two and raise this count.
        QCOMPARE(Samples(Text).size(), 3);
        const TPromtoolVerdict Verdict = CheckWithPromtool(Text);
        QVERIFY2(Verdict.ExitCode == 0, qPrintable(Verdict.Output));
    }

    // A literal address fixes the family, while a name can lead to either and gives "any", even
    // localhost. In the zone row, %25 is the URL form of the percent sign before the zone.
    void familyOfTheAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("family");
        QTest::newRow("IPv4 literal") << "ftp://127.0.0.1:21/f" << "ipv4";
        QTest::newRow("IPv6 literal") << "https://[2001:db8::1]/f" << "ipv6";
        QTest::newRow("IPv6 with a zone") << "ftp://[fe80::1%25lo]/f" << "ipv6";
        QTest::newRow("a name") << "http://localhost/f" << "any";
    }

    void familyOfTheAddress()
    {
        QFETCH(QString, address);
        QTEST(TMetricLabels::Of(TTestAddress::Read(address, QString()), 4).Family, "family");
    }

    // Written: the text, mode 0644 whatever the umask, and no other file left.
    void writesWholeFile()
    {
        QTemporaryDir Dir;
        const QString Path = Dir.filePath(QStringLiteral("quindral.prom"));
        // Under this mask a file created with 0644 would end up 0600, so the expected mode shows
        // that it is set explicitly. The mask belongs to the whole process: the result is kept in
        // a variable and checked after the mask is restored, because a failing QVERIFY returns
        // from the function at once.
        const mode_t Before = ::umask(077);
        QString Error;
        const bool Written = prometheusfile::Write(Path, "a 1\n", Error);
        ::umask(Before);
        QVERIFY2(Written, qPrintable(Error));
        QCOMPARE(ReadAll(Path), QByteArray("a 1\n"));
        struct stat Info = {};
        QCOMPARE(::stat(QFile::encodeName(Path).constData(), &Info), 0);
        // st_mode also holds the file type; the mask keeps just the permission and special bits.
        QCOMPARE(Info.st_mode & 07777, mode_t(0644));
        // A second write must replace a file that is already there.
        QVERIFY(prometheusfile::Write(Path, "a 2\n", Error));
        QCOMPARE(ReadAll(Path), QByteArray("a 2\n"));
        // Hidden files are listed too, so a leftover temporary file with a leading dot would be
        // seen.
        QCOMPARE(QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"quindral.prom"});
    }

    // A folder that is a file (ENOTDIR: root may write anywhere else), and a
    // full disk: the reason given, the previous file as it was, no
    // temporary file left.
    void unwritablePaths_data()
    {
        // The fault picks the branch in unwritablePaths; the reason is the system's own error
        // text, expected at the end of the message.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a file in the path") << "notdir" << "Not a directory";
        QTest::newRow("full disk") << "full" << "No space left on device";
    }

    void unwritablePaths()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        QTemporaryDir Dir;
        QString Folder = Dir.filePath(QStringLiteral("full"));
        QString Path;
        QString Error;
        if (fault == QLatin1String("notdir")) {
            // Opening for writing creates the file, and using it as a folder in the path below
            // then fails with ENOTDIR.
            QFile Blocker(Dir.filePath(QStringLiteral("blocker")));
            QVERIFY(Blocker.open(QIODevice::WriteOnly));
            Path = Dir.filePath(QStringLiteral("blocker/quindral.prom"));
            QVERIFY(!prometheusfile::Write(Path, "a 1\n", Error));
            QCOMPARE(Error, QStringLiteral("Não foi possível escrever as métricas em %1: %2.").arg(Path, reason));
            return;
        }
        // A tmpfs of 16 KiB, filled once the previous file is in.
        QVERIFY(QDir().mkpath(Folder));
        // Without the right to mount, this row is skipped and not failed; the ENOTDIR row needs no
        // such right.
        if (::mount("tmpfs", QFile::encodeName(Folder).constData(), "tmpfs", 0, "size=16k") != 0)
            QSKIP("mounting a tmpfs needs root");
        // Declared after Dir, so it runs first and the folder is unmounted before Dir removes its
        // tree. It also runs when a check below fails and returns early. MNT_DETACH lets the
        // unmount go through even if something still holds the folder.
        const auto Unmount = qScopeGuard([&Folder] { ::umount2(QFile::encodeName(Folder).constData(), MNT_DETACH); });
        Path = QDir(Folder).filePath(QStringLiteral("quindral.prom"));
        QVERIFY2(prometheusfile::Write(Path, "previous 1\n", Error), qPrintable(Error));
        {
            // write() may only fill QFile's buffer, so the full disk can first show in flush();
            // the loop ends when either fails. The inner scope closes the file before the write
            // under test.
            QFile Filler(QDir(Folder).filePath(QStringLiteral("filler")));
            QVERIFY(Filler.open(QIODevice::WriteOnly));
            const QByteArray Block(4096, 'x');
            while (Filler.write(Block) == Block.size() && Filler.flush()) {
            }
        }
        // Two blocks of 4096 bytes, for which the filler has left no room.
        QVERIFY(!prometheusfile::Write(Path, QByteArray(8192, '#'), Error));
        QCOMPARE(Error, QStringLiteral("Não foi possível escrever as métricas em %1: %2.").arg(Path, reason));
        // The failed write must not have touched the earlier contents, so new text cannot be
        // written straight over the old file.
        QCOMPARE(ReadAll(Path), QByteArray("previous 1\n"));
        QCOMPARE(QDir(Folder).entryList(QDir::Files | QDir::Hidden), (QStringList{"filler", "quindral.prom"}));
    }
};

// Runs the slots under a QCoreApplication, with no display needed. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstPrometheusFile)
#include "tst_prometheusfile.moc"
