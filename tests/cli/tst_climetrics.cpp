// quindral-cli with --prometheus and thresholds, as a process: thresholds met
// and missed against a server at a known pace, the exit codes, the JSON and
// the history, every metrics file passed by promtool, and node_exporter's
// textfile collector serving what the program wrote.

#include "clirun.h"
#include "history/historystore.h"
#include "nodeexporter.h"
#include "pacedftpserver.h"
#include "promtool.h"
#include "scriptedftpserver.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs quindral-cli with its history in Folder.
TCliResult RunCli(const QString &Folder, const QStringList &Arguments)
{
    // Starting from a copy of this process's environment keeps the child's PATH and locale as they
    // are here. insert() replaces a QUINDRAL_DATA_DIR already set outside, so the runs cannot end
    // up in another data folder.
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert(QStringLiteral("QUINDRAL_DATA_DIR"), Folder);
    return RunCliIn(Env, Arguments);
}

// Takes the last line of stdout as one JSON object. No output, or a last line that is no object,
// gives an empty object instead of a failure here, so lookups fall back to false, 0 or an empty
// array and the caller's comparisons have to notice.
QJsonObject Summary(const TCliResult &Result)
{
    const QStringList Lines = Result.OutLines();
    return Lines.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(Lines.last().toUtf8()).object();
}

// A file that cannot be opened reads as empty, so a metrics file that was never written shows up
// in the caller's contains() checks.
QByteArray ReadAll(const QString &Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

// The labels in the order the program writes them, for a loopback run with two connections; a test
// that uses them has to pass -n 2. Being a plain C string, it needs a QByteArray on the left of
// the + that joins it to a metric name.
const char *const Loopback2 = "{host=\"127.0.0.1\",scheme=\"ftp\",connections=\"2\",family=\"ipv4\"}";

} // namespace

// Tests that run the program as a child process and judge it from outside. A test sets up its
// server and a temporary folder, runs the program through RunCli, and then reads what is left
// behind: exit code, JSON on stdout, reasons on stderr, metrics file and saved history. Qt Test
// calls the private slots, and thresholds_data supplies the rows thresholds runs on.
class TstCliMetrics : public QObject
{
    Q_OBJECT

private slots:
    // 2,000,000 bytes a second over four seconds: too short for an average,
    // so the measured rate is judged.
    void thresholds_data()
    {
        // Names and types here must match the QFETCH lines in thresholds(), which look the columns
        // up by name.
        QTest::addColumn<QStringList>("thresholds");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("missed"); // the check that fails, empty: none
        QTest::addColumn<double>("minRate"); // the history's, bytes per second; 0: none
        // 8Mbit is 8,000,000 / 8 = 1,000,000 bytes a second, half the server's pace, which is also
        // the figure the history should keep.
        QTest::newRow("met") << QStringList{"--min-download", "8Mbit", "--max-loaded-latency", "1000"} << 0 << ""
                             << 1000000.0;
        // 4,000,000 bytes a second is twice what the server gives, so this misses however steady
        // the pacing is.
        QTest::newRow("download missed") << QStringList{"--min-download", "4MB"} << 3 << "min_download" << 4000000.0;
        // The limit is a microsecond, far under a realistic round trip. No minimum rate is given,
        // so the history holds none.
        QTest::newRow("loaded latency missed") << QStringList{"--max-loaded-latency", "0.001"} << 3
                                               << "max_loaded_latency" << 0.0;
    }

    void thresholds()
    {
        QFETCH(QStringList, thresholds);
        QFETCH(int, exitCode);
        QFETCH(QString, missed);
        QFETCH(double, minRate);
        PacedFtpServer Server;
        Server.setRate(2000000);
        if (!Server.start())
            QFAIL(qPrintable(Server.errorString()));
        QTemporaryDir Dir;
        // The metrics file lies beside the data folder, not in it, so the history store has that
        // folder to itself.
        const QString Metrics = Dir.filePath(QStringLiteral("quindral.prom"));
        const TCliResult R = RunCli(Dir.filePath(QStringLiteral("data")),
                                    QStringList{"--format", "json", "-n", "2", "--duration", "4", "--prometheus",
                                                Metrics}
                                        + thresholds + QStringList{Server.url()});
        // Checked first, with stderr as the message, because a wrong exit code makes the later
        // comparisons hard to read.
        QVERIFY2(R.ExitCode == exitCode, R.Err.constData());

        const QJsonObject Judged = Summary(R).value(QLatin1String("thresholds")).toObject();
        // A missing "thresholds" object also reads as false here, which the missed rows would
        // accept; the count after the loop catches that case.
        QCOMPARE(Judged.value(QLatin1String("met")).toBool(), missed.isEmpty());
        for (const QJsonValue &Check : Judged.value(QLatin1String("checks")).toArray()) {
            const QString Name = Check[QLatin1String("threshold")].toString();
            // Only the check named by the row may fail. With an empty name no check matches, so
            // they must all be met.
            QCOMPARE(Check[QLatin1String("met")].toBool(), Name != missed);
            if (Name == QLatin1String("min_download")) {
                const double Measured = Check[QLatin1String("measured_bps")].toDouble();
                // Ten per cent either way of the 2,000,000 bytes a second the server is set to.
                QVERIFY2(Measured > 1800000 && Measured < 2200000, qPrintable(QString::number(Measured)));
            }
        }
        // A threshold is an option and its value, so the four words of the "met" row make two
        // checks. This also stops an empty list from passing, as the loop above would then compare
        // nothing.
        QCOMPARE(Judged.value(QLatin1String("checks")).toArray().size(), thresholds.size() / 2);
        if (missed == QLatin1String("min_download")) {
            // The limit is reported in bytes a second despite the 32 Mbit it amounts to.
            QCOMPARE(Judged[QLatin1String("checks")][0][QLatin1String("limit_bps")].toDouble(), 4000000.0);
            // The text counts in units of 1,048,576 bytes: 2,000,000 comes to about 1.91,
            // 4,000,000 to 3.81, and the shortfall to about 1.91 again. The measured figures are
            // matched only to their first decimal, since they vary from run to run.
            QVERIFY2(R.Err.contains("Limiar não cumprido: descarga 1.9"), R.Err.constData());
            QVERIFY2(R.Err.contains(", mínimo 3.81 MB/s  (32.00 Mbps): faltam 1.9"), R.Err.constData());
        } else if (missed == QLatin1String("max_loaded_latency")) {
            QVERIFY2(R.Err.contains("Limiar não cumprido: latência com carga (Download) "), R.Err.constData());
        } else {
            // With the thresholds met, stderr must not mention one at all.
            QVERIFY2(!R.Err.contains("Limiar"), R.Err.constData());
        }

        const QByteArray Text = ReadAll(Metrics);
        const TPromtoolVerdict Verdict = CheckWithPromtool(Text);
        QVERIFY2(Verdict.ExitCode == 0, qPrintable(Verdict.Output + QString::fromUtf8(Text)));
        // Success is 1 in the missed rows too: it tells that the test got its data, and a missed
        // threshold does not change it.
        QVERIFY2(Text.contains(QByteArray("quindral_test_success") + Loopback2 + " 1\n"), Text.constData());
        // The rate differs from run to run, so only the name, the labels and the blank before the
        // value are matched.
        QVERIFY(Text.contains(QByteArray("quindral_download_bytes_per_second") + Loopback2 + " "));

        // Opens the folder the child was given, to read back what it saved.
        THistoryStore Store(Dir.filePath(QStringLiteral("data")));
        const QList<THistoryRecord> Saved = Store.List();
        QCOMPARE(Saved.size(), 1);
        QCOMPARE(Saved[0].Thresholds, missed.isEmpty() ? QStringLiteral("met") : QStringLiteral("missed"));
        // An absent minimum counts as 0, the value the table uses for none.
        QCOMPARE(Saved[0].MinRateBps.value_or(0), minRate);
    }

    // Nobody listens: no data, exit 1, and the file says so with its time.
    void failedTestWritesItsLine()
    {
        // The server exists only to give an address on this machine. url() has to be read before
        // reset() destroys the object, and after that nothing answers there.
        auto Gone = std::make_unique<ScriptedFtpServer>();
        const QString Address = Gone->url(QStringLiteral("f.bin"));
        Gone.reset();
        QTemporaryDir Dir;
        const QString Metrics = Dir.filePath(QStringLiteral("quindral.prom"));
        // Two connections, to agree with the labels in Loopback2.
        const TCliResult R = RunCli(Dir.path(), {"--no-latency", "-n", "2", "--min-download", "1MB", "--prometheus",
                                                 Metrics, Address});
        QCOMPARE(R.ExitCode, 1); // no data comes before a missed threshold
        const QByteArray Text = ReadAll(Metrics);
        QVERIFY2(Text.contains(QByteArray("quindral_test_success") + Loopback2 + " 0\n"), Text.constData());
        // A present Unix time in seconds has ten digits and starts with 1, so this first digit
        // tells a real time from a 0.
        QVERIFY(Text.contains(QByteArray("quindral_test_timestamp_seconds") + Loopback2 + " 1"));
        const TPromtoolVerdict Verdict = CheckWithPromtool(Text);
        QVERIFY2(Verdict.ExitCode == 0, qPrintable(Verdict.Output));
    }

    // A metrics file that cannot be written (its folder is a file): the
    // report as ever, the reason on stderr, exit 1 over the missed threshold.
    void unwritableMetricsPath()
    {
        ScriptedFtpServer Server;
        Server.setRetrSize(2000);
        QTemporaryDir Dir;
        // A regular file in the place of a folder makes the write fail for any user, root
        // included, which a permission bit would not do.
        QFile Blocker(Dir.filePath(QStringLiteral("blocker")));
        QVERIFY(Blocker.open(QIODevice::WriteOnly));
        const QString Metrics = Dir.filePath(QStringLiteral("blocker/quindral.prom"));
        // At 100MB a second the 2000 bytes would have to arrive in 20 microseconds, so the
        // threshold is missed as well and the exit code has to choose between the two.
        const TCliResult R = RunCli(Dir.filePath(QStringLiteral("data")),
                                    {"--format", "json", "--no-latency", "-n", "1", "--min-download", "100MB",
                                     "--prometheus", Metrics, Server.url(QStringLiteral("f.bin"))});
        QCOMPARE(R.ExitCode, 1);
        // The whole transfer is reported although the metrics could not be written.
        QCOMPARE(Summary(R).value(QLatin1String("bytes_total")).toInteger(), 2000);
        QVERIFY2(R.Err.contains(QStringLiteral("Não foi possível escrever as métricas em %1: Not a directory.\n")
                                    .arg(Metrics)
                                    .toUtf8()),
                 R.Err.constData());
    }

    // What the program wrote, as node_exporter's textfile collector serves
    // it: a test's figures, and a hostile host name kept whole in one label.
    void scrapedByNodeExporter()
    {
        QTemporaryDir Dir;
        const QString Folder = Dir.filePath(QStringLiteral("textfile"));
        // The folder has to be there before the first run writes its file into it.
        QVERIFY(QDir().mkpath(Folder));
        ScriptedFtpServer Server;
        Server.setRetrSize(3000);
        const TCliResult Good = RunCli(Dir.filePath(QStringLiteral("data")),
                                       {"--no-latency", "-n", "2", "--prometheus",
                                        QDir(Folder).filePath(QStringLiteral("quindral.prom")),
                                        Server.url(QStringLiteral("f.bin"))});
        // The two runs write to different files in the folder, so the second does not replace the
        // first and one scrape shows both.
        QVERIFY2(Good.ExitCode == 0, Good.Err.constData());
        // A control character in the host: refused before anything is sent, still reported.
        const TCliResult Hostile = RunCli(Dir.filePath(QStringLiteral("data")),
                                          {"--no-latency", "--prometheus",
                                           QDir(Folder).filePath(QStringLiteral("hostile.prom")),
                                           QStringLiteral("ftp://ev\"il\\\nhost/f.bin")});
        // Refused input has its own exit code, 2, apart from the 1 of a test without data and the
        // 3 of a missed threshold.
        QCOMPARE(Hostile.ExitCode, 2);

        // Started after both runs, so that both files are already in place for the single scrape.
        NodeExporter Exporter(Folder);
        if (!Exporter.start())
            QFAIL(qPrintable(Exporter.errorString()));
        const QByteArray Scraped = Exporter.scrape();
        // 0 means the collector could read the files it found. The leading newline ties the match
        // to the start of a line, so a longer name ending the same way does not count.
        QVERIFY2(Scraped.contains("\nnode_textfile_scrape_error 0\n"), Scraped.constData());
        // The exporter orders the labels by name.
        QVERIFY2(Scraped.contains("\nquindral_test_bytes{connections=\"2\",direction=\"download\",family=\"ipv4\","
                                  "host=\"127.0.0.1\",scheme=\"ftp\"} 6000\n"),
                 Scraped.constData());
        // The same run as above: 6000 bytes were two connections of 3000 each.
        QVERIFY(Scraped.contains("\nquindral_test_success{connections=\"2\",family=\"ipv4\",host=\"127.0.0.1\","
                                 "scheme=\"ftp\"} 1\n"));
        QVERIFY(Scraped.contains("\nquindral_test_success{connections=\"4\",family=\"any\",host=\"ev\\\"il\\\\\\nhost\","
                                 "scheme=\"ftp\"} 0\n"));
        QVERIFY(Scraped.contains("\n# TYPE quindral_download_bytes_per_second gauge\n"));
    }
};

// The tests need an event loop but no display, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TstCliMetrics)
#include "tst_climetrics.moc"
