// quindral-cli's command line: sizes, and what is refused before anything is sent.

#include "cli/clioptions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Tests of the command line parser and its value parsers, called in this process, with no server
// started and no test run. Most slots hand a list of words to ParseCommandLine and compare the
// outcome, the options or the message text it returns; byteSize, rate and moment call the parser
// of one kind of value directly. A slot whose name ends in _data fills the table for the slot it
// is named after, and Qt Test runs that slot once for each row. The words start with the program's
// name, as in a real argument list.
class TstCliOptions : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Raised before use, so the files are q1.conf, q2.conf and so on. The number goes on through
    // the whole run, because the folder is shared by the tests.
    int m_files = 0;

    // A --config file of this text, one per call, removed with the test's folder.
    QString WriteConfig(const QByteArray &Text)
    {
        const QString Path = m_dir.filePath(QStringLiteral("q%1.conf").arg(++m_files));
        QFile File(Path);
        // A short write counts as a failure too, or a test would parse half its text. QVERIFY is
        // no use here: it returns without a value, and this method has to return a QString.
        if (!File.open(QIODevice::WriteOnly) || File.write(Text) != Text.size())
            qFatal("cannot write %s", qPrintable(Path));
        // File is closed as the method returns, which flushes its buffer, so the text is on disk
        // before the caller parses it.
        return Path;
    }

private slots:
    // Accepted and refused sizes share one table, with -1 marking the refused since no valid size
    // is negative.
    void byteSize_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("bytes"); // -1: refused
        QTest::newRow("bytes") << "209715200" << qint64(209715200);
        // 200 × 1,048,576 = 209,715,200, the same as the plain number in the first row.
        QTest::newRow("MiB") << "200MiB" << qint64(209715200);
        QTest::newRow("Mi") << "200Mi" << qint64(209715200);
        // Without the i the prefixes are decimal, with or without the B, so 200M is almost ten
        // million bytes short of 200Mi.
        QTest::newRow("M is a million") << "200M" << qint64(200000000);
        QTest::newRow("MB is a million") << "200MB" << qint64(200000000);
        QTest::newRow("k, fraction of G") << "512k" << qint64(512000);
        // A fraction is accepted where the unit turns it into whole bytes: 1.5 × 1,000,000,000.
        QTest::newRow("1.5G") << "1.5G" << qint64(1500000000);
        // 1.5 × 1,073,741,824 = 1,610,612,736.
        QTest::newRow("1.5GiB") << "1.5GiB" << qint64(1610612736);
        QTest::newRow("1Ki") << "1Ki" << qint64(1024);
        QTest::newRow("empty") << "" << qint64(-1);
        // Zero is refused like a negative size, so a parsed limit is at least one byte.
        QTest::newRow("zero") << "0" << qint64(-1);
        QTest::newRow("negative") << "-5" << qint64(-1);
        // The same digits as in 1.5G, but without a unit they would leave half a byte.
        QTest::newRow("half a byte") << "1.5" << qint64(-1);
        QTest::newRow("unknown unit") << "5X" << qint64(-1);
        QTest::newRow("T is no unit") << "1T" << qint64(-1);
        // The number and its unit must be written together.
        QTest::newRow("blank inside") << "200 MiB" << qint64(-1);
        // About 10^19: more than 2^63, some 9.22 × 10^18, but less than 2^64. The uint64_t result
        // could hold it, so the bound being tested is the signed one.
        QTest::newRow("past 2^63") << "9999999999G" << qint64(-1);
    }

    void byteSize()
    {
        QFETCH(QString, text);
        QFETCH(qint64, bytes);
        const std::optional<uint64_t> Parsed = ParseByteSize(text);
        // Whether there is a value is compared first; the value itself is read only when there is
        // one, because dereferencing an empty optional is undefined.
        QCOMPARE(Parsed.has_value(), bytes >= 0);
        if (Parsed)
            QCOMPARE(*Parsed, uint64_t(bytes));
    }

    // Rates for the thresholds: bytes or bits per second, --limit's prefixes.
    void rate_data()
    {
        // Unlike a size, a rate has to end in B or bit, and comes out as a double in bytes a
        // second.
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("bytesPerSecond"); // -1: refused
        // 100 × 1,000,000 bits / 8 = 12,500,000 bytes, the same rate as the 12.5MB of the next
        // row.
        QTest::newRow("Mbit") << "100Mbit" << 12500000.0;
        QTest::newRow("MB with a fraction") << "12.5MB" << 12500000.0;
        // 800 × 1000 / 8 = 100,000.
        QTest::newRow("lower-case prefix") << "800kbit" << 100000.0;
        // 1024 bits / 8 = 128 bytes.
        QTest::newRow("Kibit") << "1Kibit" << 128.0;
        QTest::newRow("GiB") << "1GiB" << 1073741824.0;
        QTest::newRow("bytes, no prefix") << "500B" << 500.0;
        // An eighth of a byte a second: rates are not rounded to whole bytes as sizes must be.
        QTest::newRow("one bit") << "1bit" << 0.125;
        // A lone b is refused instead of being taken as bits or bytes, two readings that differ by
        // a factor of eight.
        QTest::newRow("a bare b") << "100Mb" << -1.0;
        // ParseByteSize takes this same form, 200M for example, but a rate without B or bit does
        // not say which of the two it counts.
        QTest::newRow("no unit") << "100M" << -1.0;
        QTest::newRow("bps is no unit") << "100Mbps" << -1.0;
        // The unit is matched by case, although the prefix k may be written small.
        QTest::newRow("upper-case BIT") << "100MBIT" << -1.0;
        QTest::newRow("zero") << "0Mbit" << -1.0;
        QTest::newRow("negative") << "-5MB" << -1.0;
        QTest::newRow("blank inside") << "100 Mbit" << -1.0;
        // The bound applies after the prefix is multiplied out: 9,999,999,999 × 10^9 is past 2^63.
        QTest::newRow("past 2^63 bytes") << "9999999999GB" << -1.0;
    }

    void rate()
    {
        QFETCH(QString, text);
        QFETCH(double, bytesPerSecond);
        const std::optional<double> Parsed = ParseRate(text);
        // A valid rate is above zero, so the sign alone tells a refused row from an accepted one.
        QCOMPARE(Parsed.has_value(), bytesPerSecond >= 0);
        if (Parsed)
            QCOMPARE(*Parsed, bytesPerSecond);
    }

    void thresholdsAndMetrics()
    {
        // --direction both is needed here: a minimum for a direction that is not tested is
        // refused, as refused_data shows for both.
        const TCliParse P = ParseCommandLine({"quindral-cli", "--direction", "both", "--min-download", "100Mbit",
                                              "--min-upload", "2.5MB", "--max-loaded-latency", "80.5",
                                              "--prometheus", "/var/lib/prometheus/node-exporter/q.prom", "ftp://h/f"});
        QCOMPARE(P.Outcome, TCliParse::TOutcome::Run);
        // 100Mbit is stored as bytes a second, 100,000,000 / 8, so the thresholds share one unit
        // whichever way they were written.
        QCOMPARE(P.Options.Thresholds.MinDownloadBps, std::optional<double>(12500000));
        QCOMPARE(P.Options.Thresholds.MinUploadBps, std::optional<double>(2500000));
        QCOMPARE(P.Options.Thresholds.MaxLoadedLatencyMs, std::optional<double>(80.5));
        QCOMPARE(P.Options.PrometheusPath, QStringLiteral("/var/lib/prometheus/node-exporter/q.prom"));
        const TCliParse None = ParseCommandLine({"quindral-cli", "ftp://h/f"});
        // Any() has to be false when no threshold option is given, and the path empty, so that a
        // plain run neither judges nor writes metrics.
        QVERIFY(!None.Options.Thresholds.Any());
        QCOMPARE(None.Options.PrometheusPath, QString());
    }

    // --config: the file's options, the command line's over them.
    void configFile()
    {
        // The lines go through the forms the file allows: a comment, an empty line, name and value
        // parted by a blank or by = with or without blanks around it, leading blanks and dashes,
        // and a flag by itself. The last one has both a blank and a # inside its value.
        const QString Path = WriteConfig("# the hourly test\n"
                                         "\n"
                                         "connections 8\n"
                                         "  --duration=15\n"
                                         "no-history\n"
                                         "direction = both\n"
                                         "min-download 100Mbit\n"
                                         "prometheus /var/lib/node exporter/q#1.prom\n");
        const TCliParse P = ParseCommandLine({"quindral-cli", "--config", Path, "ftp://h/f"});
        QCOMPARE(P.Outcome, TCliParse::TOutcome::Run);
        QCOMPARE(P.Options.Connections, 8);
        // Seconds in the file, milliseconds in the options: 15 becomes 15000.
        QCOMPARE(P.Options.Rule.DurationMs, std::optional<uint32_t>(15000));
        // A duration from the file displaces the default size limit just as --duration does on the
        // command line.
        QVERIFY(!P.Options.Rule.LimitBytes);
        QVERIFY(P.Options.NoHistory);
        // A flag the file does not name stays off.
        QVERIFY(!P.Options.NoLatency);
        QCOMPARE(P.Options.Direction, TDirectionChoice::Both);
        QCOMPARE(P.Options.Thresholds.MinDownloadBps, std::optional<double>(12500000));
        // The value runs to the end of its line: the blank does not split it, and the # within it
        // does not begin a comment.
        QCOMPARE(P.Options.PrometheusPath, QStringLiteral("/var/lib/node exporter/q#1.prom"));

        // Options stand on both sides of --config on purpose. They win over the file by being on
        // the command line, not by coming after it.
        const TCliParse Over = ParseCommandLine(
            {"quindral-cli", "-n", "3", "--config", Path, "--duration", "2", "--direction", "down", "ftp://h/f"});
        QCOMPARE(Over.Outcome, TCliParse::TOutcome::Run);
        QCOMPARE(Over.Options.Connections, 3);
        // The file's 15 seconds are replaced by 2, without the complaint that the option is given
        // twice; that is kept for repeats within the file.
        QCOMPARE(Over.Options.Rule.DurationMs, std::optional<uint32_t>(2000));
        QCOMPARE(Over.Options.Direction, TDirectionChoice::Download);
        // What the command line leaves out is still taken from the file.
        QVERIFY(Over.Options.NoHistory);

        // The scheduled test's server from the file; an address given as a word wins.
        const QString WithAddress = WriteConfig("address ftp://speed.example/pub/f.bin\n");
        // No address among the words, so the file's is enough for a test to run.
        const TCliParse FromFile = ParseCommandLine({"quindral-cli", "--config", WithAddress});
        QCOMPARE(FromFile.Outcome, TCliParse::TOutcome::Run);
        QCOMPARE(FromFile.Options.Address, QStringLiteral("ftp://speed.example/pub/f.bin"));
        const TCliParse Word = ParseCommandLine({"quindral-cli", "--config", WithAddress, "ftp://h/f"});
        // The file's address gives way to the word. It does not count as a second address, which
        // would be refused.
        QCOMPARE(Word.Options.Address, QStringLiteral("ftp://h/f"));
    }

    // The example the package ships parses as it is, and with every option
    // it shows in a comment taken in.
    void shippedExample()
    {
        // The build defines the macro as a string literal with the path of the example.
        QFile Example(QStringLiteral(QUINDRAL_EXAMPLE_CONF));
        QVERIFY(Example.open(QIODevice::ReadOnly));
        const QByteArray Text = Example.readAll();
        const TCliParse AsShipped = ParseCommandLine({"quindral-cli", "--config", QUINDRAL_EXAMPLE_CONF});
        // The message is compared before the outcome, so that a failure prints the parser's own
        // reason and not just an unexpected enum value.
        QCOMPARE(AsShipped.Text, QString());
        QCOMPARE(AsShipped.Outcome, TCliParse::TOutcome::Run);
        QCOMPARE(AsShipped.Options.Rule.DurationMs, std::optional<uint32_t>(15000));

        // The options follow the prose, after its blank line.
        const qsizetype Options = Text.indexOf("\n\n");
        // indexOf gives -1 when there is no blank line, and mid() below would then take in the
        // prose as well.
        QVERIFY(Options > 0);
        // The cut starts at the blank line and so keeps its newlines, which lets the replacement
        // reach a comment on the very first line after it. "\n# direction both" becomes
        // "\ndirection both"; the prose above is left out, since without its # it would be read as
        // options.
        const QByteArray Uncommented = Text.mid(Options).replace("\n# ", "\n");
        // The changed text goes to a file of its own; the shipped one is only read.
        const TCliParse Taken = ParseCommandLine({"quindral-cli", "--config", WriteConfig(Uncommented)});
        QCOMPARE(Taken.Text, QString());
        QCOMPARE(Taken.Options.Direction, TDirectionChoice::Both);
        // Only their presence is checked, so the example's figures can change without touching
        // this test. The direction must stay "both", or one of the two minimums would be refused.
        QVERIFY(Taken.Options.Thresholds.MinDownloadBps && Taken.Options.Thresholds.MinUploadBps
                && Taken.Options.Thresholds.MaxLoadedLatencyMs);
        QCOMPARE(Taken.Options.PrometheusPath, QStringLiteral("/var/lib/prometheus/node-exporter/quindral.prom"));
        QCOMPARE(Taken.Options.Address, QStringLiteral("ftp://ftp.example.net/pub/100MB.bin"));
    }

    // Without --config no file is read, not even the one a unit would name.
    void noConfigNoFile()
    {
        // A folder of its own, not m_dir, so that the configuration home holds nothing but the
        // file written here.
        QTemporaryDir Home;
        QVERIFY(QDir().mkpath(Home.filePath("quindral")));
        QFile Conf(Home.filePath("quindral/quindral-cli.conf"));
        QVERIFY(Conf.open(QIODevice::WriteOnly));
        // 99 is past the limit of 10, so reading this file would not just change the count, it
        // would make the parse fail.
        Conf.write("connections 99\n");
        // Closed at once so the text is really on disk while the parser runs; otherwise the test
        // could pass on an empty file.
        Conf.close();
        qputenv("XDG_CONFIG_HOME", Home.path().toLocal8Bit());
        const TCliParse P = ParseCommandLine({"quindral-cli", "ftp://h/f"});
        // Removed before the comparisons, because a failing QCOMPARE returns from the slot at once
        // and would leave the variable to the tests that follow.
        qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(P.Outcome, TCliParse::TOutcome::Run);
        // The default count, neither the 99 in the file nor an error about it.
        QCOMPARE(P.Options.Connections, 4);
    }

    // A bad line is named by its number; "@" stands for the file's path.
    void configRefused_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown option") << QByteArray("connections 4\nfast\n") << "@:2: opção desconhecida: fast";
        // Only long names work in the file, although -n is fine on the command line.
        QTest::newRow("a short name") << QByteArray("n 4") << "@:1: opção desconhecida: n";
        // A file cannot name another, so there is no chain of files to follow and no loop to guard
        // against.
        QTest::newRow("config within config") << QByteArray("config /etc/q.conf") << "@:1: opção desconhecida: config";
        // Options that only print something and stop have no place in the file either.
        QTest::newRow("help") << QByteArray("help") << "@:1: opção desconhecida: help";
        QTest::newRow("a flag with a value") << QByteArray("no-history yes") << "@:1: no-history não leva valor.";
        QTest::newRow("a value missing") << QByteArray("# c\n\nduration\n") << "@:3: falta o valor de duration.";
        // The lines end in CR LF, and the CR gets neither into the value nor into the message. A
        // repeat is refused, not settled in favour of the last, and the message names both lines.
        QTest::newRow("twice") << QByteArray("limit 1G\r\nlimit 2G\r\n") << "@:2: limit repetida (já na linha 1).";
        // A colon is not one of the separators, so the line as a whole is reported and not an
        // unknown option called "duration:".
        QTest::newRow("not a line of options") << QByteArray("duration: 15") << "@:1: linha inválida: duration: 15";
        // The value meets the same check as on the command line, and the message is the same one
        // with the file and line put before it.
        QTest::newRow("a bad value") << QByteArray("\nconnections 11")
                                     << "@:2: O número de ligações tem de ser de 1 a 10: 11";
        // An = with nothing after it gives an empty value, not a missing one, so the check of the
        // format reports it. That is why the message has two blanks in a row.
        QTest::newRow("an empty value") << QByteArray("format=") << "@:1: Formato inválido:  (text, json ou csv)";
        // Neither line is wrong by itself. The conflict is found once the options are put
        // together, so the message carries no line number.
        QTest::newRow("the file's rules with the line's")
            << QByteArray("no-latency\nmax-loaded-latency 50\n")
            << "--max-loaded-latency precisa da medição da latência: não pode ir com --no-latency.";
        // 65,537 bytes, one more than allowed. The text is a single long comment that would
        // otherwise be harmless, so only the size can be the reason.
        QTest::newRow("too large") << QByteArray(64 * 1024 + 1, '#') << "O ficheiro de configuração @ passa de 65536 bytes.";
    }

    void configRefused()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        // The path is known only now, which is why the table has an @ in its place.
        const QString Path = WriteConfig(text);
        const TCliParse P = ParseCommandLine({"quindral-cli", "--config", Path, "ftp://h/f"});
        QCOMPARE(P.Outcome, TCliParse::TOutcome::UsageError);
        // replace() changes the fetched copy of the message, not the row in the table.
        QCOMPARE(P.Text, message.replace(u'@', Path));
    }

    void configMissing()
    {
        // A file named by --config must be readable. Going on without it would run a test with
        // other options than those asked for, so it is a usage error.
        const TCliParse P = ParseCommandLine({"quindral-cli", "--config", "/nonexistent/q.conf", "ftp://h/f"});
        QCOMPARE(P.Outcome, TCliParse::TOutcome::UsageError);
        QCOMPARE(P.Text, QStringLiteral("Não foi possível ler o ficheiro de configuração /nonexistent/q.conf: "
                                        "No such file or directory"));
        // The listing of the history has no options file.
        const TCliParse History = ParseCommandLine({"quindral-cli", "history", "--config", "/nonexistent/q.conf"});
        // The history command has its own set of options, so --config is turned down as unknown
        // before its file is looked at. The wording is that of Qt's QCommandLineParser, hence
        // English.
        QCOMPARE(History.Text, QStringLiteral("Unknown option 'config'."));
    }

    void defaults()
    {
        // The bare command with just an address. Other tests lean on these values when they check
        // what an option changed.
        const TCliParse P = ParseCommandLine({QStringLiteral("quindral-cli"), QStringLiteral("ftp://h/f")});
        QCOMPARE(P.Outcome, TCliParse::TOutcome::Run);
        QCOMPARE(P.Options.Address, QStringLiteral("ftp://h/f"));
        QCOMPARE(P.Options.Connections, 4);
        // 200 × 1,048,576 bytes, the only stop rule in force unless another is given.
        QCOMPARE(P.Options.Rule.LimitBytes, std::optional<uint64_t>(209715200));
        QVERIFY(!P.Options.Rule.DurationMs);
        QVERIFY(!P.Options.Rule.UntilStable);
        QVERIFY(!P.Options.Active);
        QCOMPARE(P.Options.Format, TCliOptions::TFormat::Text);
        QCOMPARE(P.Options.Direction, TDirectionChoice::Download);
    }

    void direction_data()
    {
        // The enum travels as an int, which Qt Test can store and print without the type being
        // registered.
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("choice");
        QTest::newRow("down") << "down" << int(TDirectionChoice::Download);
        QTest::newRow("up") << "up" << int(TDirectionChoice::Upload);
        QTest::newRow("both") << "both" << int(TDirectionChoice::Both);
    }

    void direction()
    {
        QFETCH(QString, word);
        QFETCH(int, choice);
        // The address ends in a slash, with no file name, so that it can serve for the upload and
        // both rows as well as the download.
        const TCliParse P = ParseCommandLine({QStringLiteral("quindral-cli"), QStringLiteral("--direction"), word,
                                              QStringLiteral("ftp://h/")});
        QCOMPARE(P.Outcome, TCliParse::TOutcome::Run);
        QCOMPARE(int(P.Options.Direction), choice);
    }

    void families_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("choice");
        // Any, the value without an option, is not the same as Both: Any leaves the family open,
        // while Both asks for the two of them.
        QTest::newRow("none") << QStringList{} << int(TFamilyChoice::Any);
        QTest::newRow("-4") << QStringList{"-4"} << int(TFamilyChoice::IPv4);
        QTest::newRow("-6") << QStringList{"-6"} << int(TFamilyChoice::IPv6);
        QTest::newRow("--family both") << QStringList{"--family", "both"} << int(TFamilyChoice::Both);
        QTest::newRow("--family 6") << QStringList{"--family", "6"} << int(TFamilyChoice::IPv6);
        // Naming the family twice is fine as long as the two agree; refused_data has the pairs
        // that do not.
        QTest::newRow("-4 and --family 4 agree") << QStringList{"-4", "--family", "4"} << int(TFamilyChoice::IPv4);
    }

    void families()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, choice);
        // The row's words go between the program's name and the address, so a row holds only what
        // it is about.
        const TCliParse P = ParseCommandLine(QStringList{QStringLiteral("quindral-cli")} + arguments
                                             + QStringList{QStringLiteral("ftp://h/f")});
        QCOMPARE(P.Outcome, TCliParse::TOutcome::Run);
        QCOMPARE(int(P.Options.Families), choice);
    }

    // A way out this machine has: the source fixes the family when none was chosen.
    void binding_data()
    {
        // These rows are checked against the real system: the interface must exist and the source
        // must belong to this machine, so the loopback ones are used.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("families");
        QTest::newRow("none") << QStringList{} << QString() << QString() << int(TFamilyChoice::Any);
        // An interface alone says nothing about the family, which stays open.
        QTest::newRow("interface") << QStringList{"--interface", "lo"} << "lo" << QString() << int(TFamilyChoice::Any);
        // The source is an IPv4 address, so the family changes from Any to IPv4 although no family
        // option was given.
        QTest::newRow("source") << QStringList{"--source", "127.0.0.1"} << QString() << "127.0.0.1"
                                << int(TFamilyChoice::IPv4);
        // Naming the family that the source already implies is no conflict.
        QTest::newRow("source and its family") << QStringList{"-4", "--source", "127.0.0.1"} << QString()
                                               << "127.0.0.1" << int(TFamilyChoice::IPv4);
        // Interface and source are kept side by side; the family still follows from the source.
        QTest::newRow("both") << QStringList{"--interface", "lo", "--source", "127.0.0.1"} << "lo" << "127.0.0.1"
                              << int(TFamilyChoice::IPv4);
    }

    void binding()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, interface);
        QFETCH(QString, source);
        QFETCH(int, families);
        const TCliParse P = ParseCommandLine(QStringList{QStringLiteral("quindral-cli")} + arguments
                                             + QStringList{QStringLiteral("ftp://h/f")});
        QCOMPARE(P.Outcome, TCliParse::TOutcome::Run);
        QCOMPARE(P.Options.Binding.Interface, interface);
        QCOMPARE(P.Options.Binding.Source, source);
        // Compared in each row, because the parser may set the family itself and not just pass on
        // what was asked.
        QCOMPARE(int(P.Options.Families), families);
    }

    void options()
    {
        // Several options at once, with values away from the defaults, so that one being dropped
        // or stored in another's place would show.
        const TCliParse P = ParseCommandLine({"quindral-cli", "-n", "10", "--limit", "1GiB", "--duration", "2.5",
                                              "--active", "--format", "csv", "--log", "--no-history", "ftp://h/f"});
        QCOMPARE(P.Outcome, TCliParse::TOutcome::Run);
        QCOMPARE(P.Options.Connections, 10);
        // With --limit given, the limit stays beside the duration, and the test has two stop
        // rules.
        QCOMPARE(P.Options.Rule.LimitBytes, std::optional<uint64_t>(1073741824));
        // Fractions of a second are kept: 2.5 becomes 2500 milliseconds.
        QCOMPARE(P.Options.Rule.DurationMs, std::optional<uint32_t>(2500));
        QVERIFY(P.Options.Active && P.Options.Log && P.Options.NoHistory);
        QCOMPARE(P.Options.Format, TCliOptions::TFormat::Csv);
    }

    // --limit, --duration and --until-stable together: a time or stability
    // rule takes the place of the default limit unless --limit is given too.
    void stopRule_data()
    {
        // -1 and 0 stand for an absent limit and duration. Neither can be a real value, since the
        // parser refuses both.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<qint64>("limitBytes"); // -1: none
        QTest::addColumn<int>("durationMs");    // 0: none
        QTest::addColumn<bool>("untilStable");
        QTest::newRow("default") << QStringList{} << qint64(209715200) << 0 << false;
        QTest::newRow("limit alone") << QStringList{"--limit", "1G"} << qint64(1000000000) << 0 << false;
        // No limit is left: the default one would otherwise end a fast test long before its 15
        // seconds.
        QTest::newRow("duration alone") << QStringList{"--duration", "15"} << qint64(-1) << 15000 << false;
        QTest::newRow("until-stable alone") << QStringList{"--until-stable"} << qint64(-1) << 0 << true;
        QTest::newRow("duration and limit") << QStringList{"--duration", "15", "--limit", "1G"} << qint64(1000000000)
                                            << 15000 << false;
        // The text is the same as the default, yet the limit holds. What counts is that --limit
        // was given, not that its value differs from the default.
        QTest::newRow("until-stable and the default's own text")
            << QStringList{"--until-stable", "--limit", "200MiB"} << qint64(209715200) << 0 << true;
        // The two rules can go together; the default limit is dropped as with either alone.
        QTest::newRow("duration and until-stable") << QStringList{"--duration", "30", "--until-stable"} << qint64(-1)
                                                   << 30000 << true;
        // 0.0001 seconds is a tenth of a millisecond. It is raised to 1, as cutting it down to 0
        // would leave a duration of no length.
        QTest::newRow("a sliver of a second is a millisecond") << QStringList{"--duration", "0.0001"} << qint64(-1)
                                                               << 1 << false;
        // The longest duration accepted: 86,400 × 1000 = 86,400,000 milliseconds, which uint32_t
        // holds with ease. One second more is refused in refused_data.
        QTest::newRow("a day") << QStringList{"--duration", "86400"} << qint64(-1) << 86400000 << false;
    }

    void stopRule()
    {
        QFETCH(QStringList, arguments);
        QFETCH(qint64, limitBytes);
        QFETCH(int, durationMs);
        QFETCH(bool, untilStable);
        // QFETCH gives the test its own list, so adding words here leaves the table as it was.
        arguments.prepend(QStringLiteral("quindral-cli"));
        arguments.append(QStringLiteral("ftp://h/f"));
        const TCliParse P = ParseCommandLine(arguments);
        QCOMPARE(P.Outcome, TCliParse::TOutcome::Run);
        // The optionals are compared whole, so an absent limit and a limit of some value cannot be
        // mistaken for each other.
        QCOMPARE(P.Options.Rule.LimitBytes,
                 limitBytes < 0 ? std::nullopt : std::optional<uint64_t>(uint64_t(limitBytes)));
        QCOMPARE(P.Options.Rule.DurationMs,
                 durationMs == 0 ? std::nullopt : std::optional<uint32_t>(uint32_t(durationMs)));
        QCOMPARE(P.Options.Rule.UntilStable, untilStable);
    }

    void flagsAndTexts()
    {
        // No address is given, and the command line is still good: the outcome is Run with an
        // empty address, which tells the caller to find a server elsewhere.
        const TCliParse P = ParseCommandLine({"quindral-cli", "--no-latency", "--insecure", "--format", "json",
                                              "--directory", "http://127.0.0.1:8080/l.ini"});
        QCOMPARE(P.Outcome, TCliParse::TOutcome::Run);
        QCOMPARE(P.Options.Address, QString());
        QVERIFY(P.Options.NoLatency && P.Options.Insecure);
        // The flags that were not given are checked as well, so one that switches on its neighbour
        // is noticed.
        QVERIFY(!P.Options.Active && !P.Options.Log && !P.Options.NoHistory && !P.Options.ListServers);
        QCOMPARE(P.Options.Format, TCliOptions::TFormat::Json);
        QCOMPARE(P.Options.DirectoryUrl, QStringLiteral("http://127.0.0.1:8080/l.ini"));
        QCOMPARE(P.Options.CaFile, QString());

        // Listing the servers is also a Run; ListServers is what tells it from a test.
        const TCliParse Servers = ParseCommandLine({"quindral-cli", "--servers"});
        QCOMPARE(Servers.Outcome, TCliParse::TOutcome::Run);
        QVERIFY(Servers.Options.ListServers);
        // --servers does not bring --nearest with it.
        QVERIFY(!Servers.Options.Nearest);
        QCOMPARE(Servers.Options.Connections, 4);

        const TCliParse Nearest = ParseCommandLine({"quindral-cli", "--servers", "--nearest", "--format", "json"});
        QCOMPARE(Nearest.Outcome, TCliParse::TOutcome::Run);
        QVERIFY(Nearest.Options.ListServers && Nearest.Options.Nearest);
        // JSON is one of the two formats this pair can write; csv is refused.
        QCOMPARE(Nearest.Options.Format, TCliOptions::TFormat::Json);
    }

    void history()
    {
        // --limit is a number of tests here, not a size as it is for a test. The same word is read
        // by another rule once "history" comes first.
        const TCliParse P = ParseCommandLine({"quindral-cli", "history", "--format", "csv", "--limit", "5",
                                              "--server", "ftp.example.org", "--export", "out.csv"});
        QCOMPARE(P.Outcome, TCliParse::TOutcome::History);
        QCOMPARE(P.History.Format, TCliOptions::TFormat::Csv);
        QCOMPARE(P.History.Limit, 5);
        QCOMPARE(P.History.Server, QStringLiteral("ftp.example.org"));
        QCOMPARE(P.History.ExportPath, QStringLiteral("out.csv"));

        // The bare command lists the whole history as text.
        const TCliParse Plain = ParseCommandLine({"quindral-cli", "history"});
        QCOMPARE(Plain.Outcome, TCliParse::TOutcome::History);
        QCOMPARE(Plain.History.Format, TCliOptions::TFormat::Text);
        // 0 stands for no limit. It cannot be mistaken for a request, since "history --limit 0" is
        // refused.
        QCOMPARE(Plain.History.Limit, 0);
        QCOMPARE(Plain.History.Server, QString());
        QCOMPARE(Plain.History.ExportPath, QString());
    }

    // The ends of a history range: local time unless a zone is written; an
    // end takes in the whole day, minute or second written.
    void moment_data()
    {
        // The same text can mean two moments: as a start it is the first millisecond of what is
        // written, as an end the last.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("end");
        QTest::addColumn<QDateTime>("moment"); // invalid: refused
        // Builds moments in May 2024 in UTC for the rows that write a zone, so that they hold
        // wherever the tests run.
        const auto Utc = [](int Day, int H, int M, int S, int Ms) {
            return QDateTime(QDate(2024, 5, Day), QTime(H, M, S, Ms), Qt::UTC);
        };
        // A QDateTime made without a zone is in local time, so the expected value moves with the
        // machine's own zone as the parsed one does.
        QTest::newRow("a day starts at local midnight") << "2024-05-02" << false
                                                        << QDateTime(QDate(2024, 5, 2), QTime(0, 0));
        QTest::newRow("a day ends at its last millisecond")
            << "2024-05-02" << true << QDateTime(QDate(2024, 5, 2), QTime(23, 59, 59, 999));
        QTest::newRow("a local minute") << "2024-05-02T08:30" << false << QDateTime(QDate(2024, 5, 2), QTime(8, 30));
        QTest::newRow("a minute in UTC") << "2024-05-02T08:30Z" << false << Utc(2, 8, 30, 0, 0);
        // The seconds are not written, so the end takes in the rest of the minute, up to 59.999.
        QTest::newRow("to the end of the minute") << "2024-05-02T08:30Z" << true << Utc(2, 8, 30, 59, 999);
        // 08:30:15 at an offset of one hour is 07:30:15 in UTC.
        QTest::newRow("a blank for the T, an offset") << "2024-05-02 08:30:15+01:00" << false << Utc(2, 7, 30, 15, 0);
        QTest::newRow("to the end of the second") << "2024-05-02 08:30:15+01:00" << true << Utc(2, 7, 30, 15, 999);
        // With a fraction written there is nothing left to round out: .25 is 250 milliseconds and
        // stays so, even as an end.
        QTest::newRow("a fraction is exact") << "2024-05-02T08:30:15.25Z" << true << Utc(2, 8, 30, 15, 250);
        // February had 29 days in 2024. The date is refused, not carried over into March.
        QTest::newRow("no such day") << "2024-02-30" << false << QDateTime();
        QTest::newRow("no such hour") << "2024-05-02T25:00" << false << QDateTime();
        // A zone needs a time to apply to, so a date with only a Z is refused instead of being
        // read as a day in UTC.
        QTest::newRow("a zone without a time") << "2024-05-02Z" << false << QDateTime();
        // Months and days take two digits, even below ten.
        QTest::newRow("digits missing") << "2024-5-2" << false << QDateTime();
        QTest::newRow("words") << "yesterday" << false << QDateTime();
        QTest::newRow("empty") << "" << true << QDateTime();
    }

    void moment()
    {
        QFETCH(QString, text);
        QFETCH(bool, end);
        // An invalid QDateTime marks a refused row, the part that -1 plays in the tables of sizes.
        QFETCH(QDateTime, moment);
        const std::optional<QDateTime> Parsed = ParseMoment(text, end ? TMomentEdge::End : TMomentEdge::Start);
        QCOMPARE(Parsed.has_value(), moment.isValid());
        // QDateTime compares the instant and not the zone it is written in, so a value with an
        // offset can equal one in UTC.
        if (Parsed)
            QCOMPARE(*Parsed, moment);
    }

    void historyFilters()
    {
        // The start is in UTC and the end has an offset, to show that the two ends are read
        // independently.
        const TCliParse P = ParseCommandLine({"quindral-cli", "history", "--since", "2024-05-02T08:30Z", "--until",
                                              "2024-05-03T10:00:00+02:00", "--direction", "up", "--server", "h"});
        QCOMPARE(P.Text, QString());
        QCOMPARE(P.Outcome, TCliParse::TOutcome::History);
        QCOMPARE(P.History.Since, QDateTime(QDate(2024, 5, 2), QTime(8, 30), Qt::UTC));
        // 10:00:00 at +02:00 is 08:00:00 in UTC, and as an end it runs to the last millisecond of
        // that second.
        QCOMPARE(P.History.Until, QDateTime(QDate(2024, 5, 3), QTime(8, 0, 0, 999), Qt::UTC));
        // The option's short word is turned into the longer one kept in the filter, so "up" has to
        // come out as "upload".
        QCOMPARE(P.History.Direction, QStringLiteral("upload"));
        const TCliParse Down = ParseCommandLine({"quindral-cli", "history", "--direction", "down"});
        QCOMPARE(Down.History.Direction, QStringLiteral("download"));
        // An invalid moment means that end of the range is open.
        QVERIFY(!Down.History.Since.isValid() && !Down.History.Until.isValid());
        // One moment for both ends: that minute's tests.
        const TCliParse Same = ParseCommandLine(
            {"quindral-cli", "history", "--since", "2024-05-02T08:30Z", "--until", "2024-05-02T08:30Z"});
        // The start is 08:30:00.000 and the end 08:30:59.999, so the range is not empty and the
        // check that the start comes first lets it through.
        QCOMPARE(Same.Outcome, TCliParse::TOutcome::History);
    }

    // Command lines refused with a usage error, with the exact message. The row leaves out the
    // program's name, which refused() puts in front. Where a message quotes the value, it quotes
    // it as it was typed.
    void refused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        // 0 and 11 lie just outside the range of 1 to 10 at either end.
        QTest::newRow("0 connections") << QStringList{"-n", "0", "ftp://h/f"}
                                       << "O número de ligações tem de ser de 1 a 10: 0";
        QTest::newRow("11 connections") << QStringList{"--connections", "11", "ftp://h/f"}
                                        << "O número de ligações tem de ser de 1 a 10: 11";
        QTest::newRow("connections not a number") << QStringList{"-n", "four", "ftp://h/f"}
                                                  << "O número de ligações tem de ser de 1 a 10: four";
        QTest::newRow("bad limit") << QStringList{"--limit", "lots", "ftp://h/f"} << "Limite inválido: lots";
        QTest::newRow("zero duration") << QStringList{"--duration", "0", "ftp://h/f"} << "Duração inválida: 0";
        // One second past the 86,400 that stopRule_data accepts.
        QTest::newRow("duration past a day") << QStringList{"--duration", "86401", "ftp://h/f"}
                                             << "Duração inválida: 86401";
        QTest::newRow("bad format") << QStringList{"--format", "xml", "ftp://h/f"}
                                    << "Formato inválido: xml (text, json ou csv)";
        QTest::newRow("bad direction") << QStringList{"--direction", "sideways", "ftp://h/f"}
                                       << "Direção inválida: sideways (down, up ou both)";
        QTest::newRow("bad family") << QStringList{"--family", "ipx", "ftp://h/f"}
                                    << "Família inválida: ipx (any, 4, 6 ou both)";
        // Two different families are a contradiction, whichever way they are written; the later
        // one does not win.
        QTest::newRow("-4 and -6") << QStringList{"-4", "-6", "ftp://h/f"}
                                   << "Só pode escolher uma família de endereços (-4, -6 ou --family).";
        // Both is a choice of its own, so -6 beside it conflicts even though it includes IPv6.
        QTest::newRow("-6 and --family both") << QStringList{"--family", "both", "-6", "ftp://h/f"}
                                              << "Só pode escolher uma família de endereços (-4, -6 ou --family).";
        QTest::newRow("two addresses") << QStringList{"ftp://h/f", "ftp://h/g"} << "Só pode indicar um endereço.";
        // Found by Qt's parser before the program's own checks run, hence Qt's English wording and
        // no leading dashes.
        QTest::newRow("unknown option") << QStringList{"--fast", "ftp://h/f"} << "Unknown option 'fast'.";
        QTest::newRow("servers with an address") << QStringList{"--servers", "ftp://h/f"}
                                                 << "--servers não leva endereço.";
        QTest::newRow("nearest with an address") << QStringList{"--nearest", "ftp://h/f"}
                                                 << "--nearest escolhe um servidor da lista: não leva endereço.";
        // csv is refused only for the pair; the two options are fine together in the other
        // formats.
        QTest::newRow("nearest servers as csv") << QStringList{"--servers", "--nearest", "--format", "csv"}
                                                << "--servers --nearest escreve em text ou json.";
        QTest::newRow("directory not http") << QStringList{"--directory", "file:///etc/passwd"}
                                            << "A lista de servidores tem de ter um endereço http://: file:///etc/passwd";
        // The server list is fetched over plain http only, so even https is refused.
        QTest::newRow("directory over https") << QStringList{"--directory", "https://127.0.0.1/l.ini"}
                                              << "A lista de servidores tem de ter um endereço http://: https://127.0.0.1/l.ini";
        QTest::newRow("missing value") << QStringList{"-n"} << "Missing value after '-n'.";
        QTest::newRow("duration not a number") << QStringList{"--duration", "soon", "ftp://h/f"}
                                               << "Duração inválida: soon";
        // Four things are wrong here and one is reported. The checks follow an order of their own,
        // with the connections first, not the order in which the words were written.
        QTest::newRow("the first bad value is named")
            << QStringList{"--format", "xml", "--limit", "lots", "-n", "0", "--servers", "ftp://h/f"}
            << "O número de ligações tem de ser de 1 a 10: 0";
        // The file is tried while the command line is read, so a wrong path is reported before a
        // connection is made.
        QTest::newRow("ca file missing") << QStringList{"--ca-file", "/nonexistent/ca.pem", "ftp://h/f"}
                                         << "Não foi possível ler o ficheiro de CA /nonexistent/ca.pem";
        // The system's own reason, as strerror words it.
        QTest::newRow("unknown interface") << QStringList{"--interface", "nosuchif0", "ftp://h/f"}
                                           << "--interface nosuchif0: No such device";
        // Linux allows 15 characters in an interface name. A longer one has to be reported as
        // missing, not cut short to a name that might exist.
        QTest::newRow("interface name past the system's length")
            << QStringList{"--interface", "lo-and-far-too-long", "ftp://h/f"}
            << "--interface lo-and-far-too-long: No such device";
        // The address comes from a block reserved for documentation, so no ordinary machine has
        // it. It is well formed, and only the system can say that it is not ours.
        QTest::newRow("source not on this machine") << QStringList{"--source", "192.0.2.1", "ftp://h/f"}
                                                    << "--source 192.0.2.1: Cannot assign requested address";
        // The IPv6 counterpart, also from a range reserved for documentation.
        QTest::newRow("source IPv6 not on this machine") << QStringList{"--source", "2001:db8::1", "ftp://h/f"}
                                                         << "--source 2001:db8::1: Cannot assign requested address";
        // 300 does not fit in one part of an IPv4 address, so this fails as text, with a different
        // reason from an address that belongs elsewhere.
        QTest::newRow("source not an address") << QStringList{"--source", "300.1.2.3", "ftp://h/f"}
                                               << "--source 300.1.2.3: Invalid argument";
        // Names are not looked up for --source, not even one that would lead to this machine.
        QTest::newRow("source a host name") << QStringList{"--source", "localhost", "ftp://h/f"}
                                            << "--source localhost: Invalid argument";
        // The source comes first on the line and the conflict is still found, since it is checked
        // on the options as a whole. The message names the option as it was written, -6.
        QTest::newRow("source of the other family") << QStringList{"--source", "127.0.0.1", "-6", "ftp://h/f"}
                                                    << "--source 127.0.0.1 é um endereço IPv4: não pode ir com -6.";
        // One IPv4 source cannot serve a test over the two families.
        QTest::newRow("source with both families")
            << QStringList{"--family", "both", "--source", "127.0.0.1", "ftp://h/f"}
            << "--source 127.0.0.1 é um endereço IPv4: não pode ir com --family both.";
        // The list's address and the extra address are both wrong; the bad value is reported
        // before the conflict between options.
        QTest::newRow("a bad value before --servers with an address")
            << QStringList{"--servers", "--directory", "x", "ftp://h/f"}
            << "A lista de servidores tem de ter um endereço http://: x";
        QTest::newRow("rate without a unit") << QStringList{"--min-download", "100M", "ftp://h/f"}
                                             << "Velocidade inválida: 100M (por segundo, terminada em B ou bit: "
                                                "100Mbit, 12.5MB)";
        // The direction is set to up so that the minimum itself would be allowed and the unit is
        // the only fault.
        QTest::newRow("rate in a bare b") << QStringList{"--min-upload", "10Mb", "--direction", "up", "ftp://h/f"}
                                          << "Velocidade inválida: 10Mb (por segundo, terminada em B ou bit: "
                                             "100Mbit, 12.5MB)";
        QTest::newRow("latency not a number") << QStringList{"--max-loaded-latency", "fast", "ftp://h/f"}
                                              << "Latência inválida: fast (milissegundos)";
        // Zero could never be met, so it is refused as a value.
        QTest::newRow("latency zero") << QStringList{"--max-loaded-latency", "0", "ftp://h/f"}
                                      << "Latência inválida: 0 (milissegundos)";
        // Without the latency measurement there would be nothing to judge the threshold by.
        QTest::newRow("latency threshold without latency")
            << QStringList{"--max-loaded-latency", "50", "--no-latency", "ftp://h/f"}
            << "--max-loaded-latency precisa da medição da latência: não pode ir com --no-latency.";
        QTest::newRow("download threshold of an upload")
            << QStringList{"--min-download", "1MB", "--direction", "up", "ftp://h/"}
            << "--min-download precisa de uma descarga (--direction down ou both).";
        // No direction is given, and the default is a download, so a minimum for the upload has
        // nothing to apply to.
        QTest::newRow("upload threshold of a download") << QStringList{"--min-upload", "1MB", "ftp://h/f"}
                                                        << "--min-upload precisa de um envio (--direction up ou both).";
        // An empty path is refused, because further on an empty PrometheusPath means that the
        // option was not given.
        QTest::newRow("metrics without a file") << QStringList{"--prometheus", "", "ftp://h/f"}
                                                << "--prometheus precisa de um ficheiro.";
        QTest::newRow("history with an address") << QStringList{"history", "ftp://h/f"} << "history não leva endereço.";
        QTest::newRow("history format") << QStringList{"history", "--format", "xml"}
                                        << "Formato inválido: xml (text, json ou csv)";
        QTest::newRow("history limit zero") << QStringList{"history", "--limit", "0"} << "Limite inválido: 0";
        // The format is checked before the limit, although the limit comes first among the words.
        QTest::newRow("history bad format before bad limit")
            << QStringList{"history", "--limit", "x", "--format", "xml"} << "Formato inválido: xml (text, json ou csv)";
        QTest::newRow("history export without a file") << QStringList{"history", "--export", ""}
                                                       << "--export precisa de um ficheiro.";
        // An option that is valid for a test is unknown to the history command.
        QTest::newRow("history option of a test") << QStringList{"history", "--duration", "5"}
                                                  << "Unknown option 'duration'.";
        QTest::newRow("history since not a date")
            << QStringList{"history", "--since", "yesterday"}
            << "Data inválida: yesterday (AAAA-MM-DD ou AAAA-MM-DDTHH:MM[:SS], hora local, ou com Z ou +HH:MM)";
        // The same refusal as for a word that is no date: a day missing from the calendar gets no
        // message of its own.
        QTest::newRow("history until no such day")
            << QStringList{"history", "--until", "2024-02-30"}
            << "Data inválida: 2024-02-30 (AAAA-MM-DD ou AAAA-MM-DDTHH:MM[:SS], hora local, ou com Z ou +HH:MM)";
        // The start of the third is later than the last millisecond of the second, so no test
        // could lie in the range.
        QTest::newRow("history since after until")
            << QStringList{"history", "--since", "2024-05-03", "--until", "2024-05-02"}
            << "--since é depois de --until.";
        // A saved record is filtered by one direction, so "both" is refused here although a test
        // accepts it.
        QTest::newRow("history direction both") << QStringList{"history", "--direction", "both"}
                                                << "Direção inválida: both (down ou up)";
    }

    // Goes through the parser exactly as a good command line would; only the outcome and the text
    // are looked at, since options of a refused line are not to be used.
    void refused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        arguments.prepend(QStringLiteral("quindral-cli"));
        const TCliParse P = ParseCommandLine(arguments);
        QCOMPARE(P.Outcome, TCliParse::TOutcome::UsageError);
        // The whole text is compared, so a changed word, blank or full stop in a message needs its
        // row changed too.
        QCOMPARE(P.Text, message);
    }

    void helpAndVersion()
    {
        // Help comes back as text with the outcome Print instead of being written by the parser,
        // which is what lets a test read it.
        const TCliParse Help = ParseCommandLine({QStringLiteral("quindral-cli"), QStringLiteral("--help")});
        QCOMPARE(Help.Outcome, TCliParse::TOutcome::Print);
        // Only the value names are looked for, so the descriptions can be reworded freely.
        QVERIFY(Help.Text.contains(QLatin1String("--connections <N>")));
        QVERIFY(Help.Text.contains(QLatin1String("--format <FORMAT>")));
        // The parser takes the version from the application object, so it has to be set before the
        // call.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3.4"));
        const TCliParse Version = ParseCommandLine({QStringLiteral("quindral-cli"), QStringLiteral("--version")});
        QCOMPARE(Version.Outcome, TCliParse::TOutcome::Print);
        // The name is that of this test's own executable, because Qt uses it when no application
        // name is set. The text already ends with its newline, and the caller must not add
        // another.
        QCOMPARE(Version.Text, QStringLiteral("tst_clioptions 1.2.3.4\n"));
    }
};

// Creates the QCoreApplication that helpAndVersion relies on for the name and the version, without
// needing a display.
QTEST_GUILESS_MAIN(TstCliOptions)
#include "tst_clioptions.moc"
