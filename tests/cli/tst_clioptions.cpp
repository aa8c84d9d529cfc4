// quindral-cli's command line: sizes, and what is refused before anything is sent.

#include "cli/clioptions.h"

#include <QTest>

class TstCliOptions : public QObject
{
    Q_OBJECT

private slots:
    void byteSize_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("bytes"); // -1: refused
        QTest::newRow("bytes") << "209715200" << qint64(209715200);
        QTest::newRow("MiB") << "200MiB" << qint64(209715200);
        QTest::newRow("Mi") << "200Mi" << qint64(209715200);
        QTest::newRow("M is a million") << "200M" << qint64(200000000);
        QTest::newRow("MB is a million") << "200MB" << qint64(200000000);
        QTest::newRow("k, fraction of G") << "512k" << qint64(512000);
        QTest::newRow("1.5G") << "1.5G" << qint64(1500000000);
        QTest::newRow("1.5GiB") << "1.5GiB" << qint64(1610612736);
        QTest::newRow("1Ki") << "1Ki" << qint64(1024);
        QTest::newRow("empty") << "" << qint64(-1);
        QTest::newRow("zero") << "0" << qint64(-1);
        QTest::newRow("negative") << "-5" << qint64(-1);
        QTest::newRow("half a byte") << "1.5" << qint64(-1);
        QTest::newRow("unknown unit") << "5X" << qint64(-1);
        QTest::newRow("T is no unit") << "1T" << qint64(-1);
        QTest::newRow("blank inside") << "200 MiB" << qint64(-1);
        QTest::newRow("past 2^63") << "9999999999G" << qint64(-1);
    }

    void byteSize()
    {
        QFETCH(QString, text);
        QFETCH(qint64, bytes);
        const std::optional<uint64_t> Parsed = ParseByteSize(text);
        QCOMPARE(Parsed.has_value(), bytes >= 0);
        if (Parsed)
            QCOMPARE(*Parsed, uint64_t(bytes));
    }

    // Rates for the thresholds: bytes or bits per second, --limit's prefixes.
    void rate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("bytesPerSecond"); // -1: refused
        QTest::newRow("Mbit") << "100Mbit" << 12500000.0;
        QTest::newRow("MB with a fraction") << "12.5MB" << 12500000.0;
        QTest::newRow("lower-case prefix") << "800kbit" << 100000.0;
        QTest::newRow("Kibit") << "1Kibit" << 128.0;
        QTest::newRow("GiB") << "1GiB" << 1073741824.0;
        QTest::newRow("bytes, no prefix") << "500B" << 500.0;
        QTest::newRow("one bit") << "1bit" << 0.125;
        QTest::newRow("a bare b") << "100Mb" << -1.0;
        QTest::newRow("no unit") << "100M" << -1.0;
        QTest::newRow("bps is no unit") << "100Mbps" << -1.0;
        QTest::newRow("upper-case BIT") << "100MBIT" << -1.0;
        QTest::newRow("zero") << "0Mbit" << -1.0;
        QTest::newRow("negative") << "-5MB" << -1.0;
        QTest::newRow("blank inside") << "100 Mbit" << -1.0;
        QTest::newRow("past 2^63 bytes") << "9999999999GB" << -1.0;
    }

    void rate()
    {
        QFETCH(QString, text);
        QFETCH(double, bytesPerSecond);
        const std::optional<double> Parsed = ParseRate(text);
        QCOMPARE(Parsed.has_value(), bytesPerSecond >= 0);
        if (Parsed)
            QCOMPARE(*Parsed, bytesPerSecond);
    }

    void thresholdsAndMetrics()
    {
        const TCliParse P = ParseCommandLine({"quindral-cli", "--direction", "both", "--min-download", "100Mbit",
                                              "--min-upload", "2.5MB", "--max-loaded-latency", "80.5",
                                              "--prometheus", "/var/lib/prometheus/node-exporter/q.prom", "ftp://h/f"});
        QCOMPARE(P.Outcome, TCliParse::TOutcome::Run);
        QCOMPARE(P.Options.Thresholds.MinDownloadBps, std::optional<double>(12500000));
        QCOMPARE(P.Options.Thresholds.MinUploadBps, std::optional<double>(2500000));
        QCOMPARE(P.Options.Thresholds.MaxLoadedLatencyMs, std::optional<double>(80.5));
        QCOMPARE(P.Options.PrometheusPath, QStringLiteral("/var/lib/prometheus/node-exporter/q.prom"));
        const TCliParse None = ParseCommandLine({"quindral-cli", "ftp://h/f"});
        QVERIFY(!None.Options.Thresholds.Any());
        QCOMPARE(None.Options.PrometheusPath, QString());
    }

    void defaults()
    {
        const TCliParse P = ParseCommandLine({QStringLiteral("quindral-cli"), QStringLiteral("ftp://h/f")});
        QCOMPARE(P.Outcome, TCliParse::TOutcome::Run);
        QCOMPARE(P.Options.Address, QStringLiteral("ftp://h/f"));
        QCOMPARE(P.Options.Connections, 4);
        QCOMPARE(P.Options.Rule.LimitBytes, std::optional<uint64_t>(209715200));
        QVERIFY(!P.Options.Rule.DurationMs);
        QVERIFY(!P.Options.Rule.UntilStable);
        QVERIFY(!P.Options.Active);
        QCOMPARE(P.Options.Format, TCliOptions::TFormat::Text);
        QCOMPARE(P.Options.Direction, TDirectionChoice::Download);
    }

    void direction_data()
    {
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
        const TCliParse P = ParseCommandLine({QStringLiteral("quindral-cli"), QStringLiteral("--direction"), word,
                                              QStringLiteral("ftp://h/")});
        QCOMPARE(P.Outcome, TCliParse::TOutcome::Run);
        QCOMPARE(int(P.Options.Direction), choice);
    }

    void families_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("choice");
        QTest::newRow("none") << QStringList{} << int(TFamilyChoice::Any);
        QTest::newRow("-4") << QStringList{"-4"} << int(TFamilyChoice::IPv4);
        QTest::newRow("-6") << QStringList{"-6"} << int(TFamilyChoice::IPv6);
        QTest::newRow("--family both") << QStringList{"--family", "both"} << int(TFamilyChoice::Both);
        QTest::newRow("--family 6") << QStringList{"--family", "6"} << int(TFamilyChoice::IPv6);
        QTest::newRow("-4 and --family 4 agree") << QStringList{"-4", "--family", "4"} << int(TFamilyChoice::IPv4);
    }

    void families()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, choice);
        const TCliParse P = ParseCommandLine(QStringList{QStringLiteral("quindral-cli")} + arguments
                                             + QStringList{QStringLiteral("ftp://h/f")});
        QCOMPARE(P.Outcome, TCliParse::TOutcome::Run);
        QCOMPARE(int(P.Options.Families), choice);
    }

    void options()
    {
        const TCliParse P = ParseCommandLine({"quindral-cli", "-n", "10", "--limit", "1GiB", "--duration", "2.5",
                                              "--active", "--format", "csv", "--log", "--no-history", "ftp://h/f"});
        QCOMPARE(P.Outcome, TCliParse::TOutcome::Run);
        QCOMPARE(P.Options.Connections, 10);
        QCOMPARE(P.Options.Rule.LimitBytes, std::optional<uint64_t>(1073741824));
        QCOMPARE(P.Options.Rule.DurationMs, std::optional<uint32_t>(2500));
        QVERIFY(P.Options.Active && P.Options.Log && P.Options.NoHistory);
        QCOMPARE(P.Options.Format, TCliOptions::TFormat::Csv);
    }

    // --limit, --duration and --until-stable together: a time or stability
    // rule takes the place of the default limit unless --limit is given too.
    void stopRule_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<qint64>("limitBytes"); // -1: none
        QTest::addColumn<int>("durationMs");    // 0: none
        QTest::addColumn<bool>("untilStable");
        QTest::newRow("default") << QStringList{} << qint64(209715200) << 0 << false;
        QTest::newRow("limit alone") << QStringList{"--limit", "1G"} << qint64(1000000000) << 0 << false;
        QTest::newRow("duration alone") << QStringList{"--duration", "15"} << qint64(-1) << 15000 << false;
        QTest::newRow("until-stable alone") << QStringList{"--until-stable"} << qint64(-1) << 0 << true;
        QTest::newRow("duration and limit") << QStringList{"--duration", "15", "--limit", "1G"} << qint64(1000000000)
                                            << 15000 << false;
        QTest::newRow("until-stable and the default's own text")
            << QStringList{"--until-stable", "--limit", "200MiB"} << qint64(209715200) << 0 << true;
        QTest::newRow("duration and until-stable") << QStringList{"--duration", "30", "--until-stable"} << qint64(-1)
                                                   << 30000 << true;
        QTest::newRow("a sliver of a second is a millisecond") << QStringList{"--duration", "0.0001"} << qint64(-1)
                                                               << 1 << false;
        QTest::newRow("a day") << QStringList{"--duration", "86400"} << qint64(-1) << 86400000 << false;
    }

    void stopRule()
    {
        QFETCH(QStringList, arguments);
        QFETCH(qint64, limitBytes);
        QFETCH(int, durationMs);
        QFETCH(bool, untilStable);
        arguments.prepend(QStringLiteral("quindral-cli"));
        arguments.append(QStringLiteral("ftp://h/f"));
        const TCliParse P = ParseCommandLine(arguments);
        QCOMPARE(P.Outcome, TCliParse::TOutcome::Run);
        QCOMPARE(P.Options.Rule.LimitBytes,
                 limitBytes < 0 ? std::nullopt : std::optional<uint64_t>(uint64_t(limitBytes)));
        QCOMPARE(P.Options.Rule.DurationMs,
                 durationMs == 0 ? std::nullopt : std::optional<uint32_t>(uint32_t(durationMs)));
        QCOMPARE(P.Options.Rule.UntilStable, untilStable);
    }

    void flagsAndTexts()
    {
        const TCliParse P = ParseCommandLine({"quindral-cli", "--no-latency", "--insecure", "--format", "json",
                                              "--directory", "http://127.0.0.1:8080/l.ini"});
        QCOMPARE(P.Outcome, TCliParse::TOutcome::Run);
        QCOMPARE(P.Options.Address, QString());
        QVERIFY(P.Options.NoLatency && P.Options.Insecure);
        QVERIFY(!P.Options.Active && !P.Options.Log && !P.Options.NoHistory && !P.Options.ListServers);
        QCOMPARE(P.Options.Format, TCliOptions::TFormat::Json);
        QCOMPARE(P.Options.DirectoryUrl, QStringLiteral("http://127.0.0.1:8080/l.ini"));
        QCOMPARE(P.Options.CaFile, QString());

        const TCliParse Servers = ParseCommandLine({"quindral-cli", "--servers"});
        QCOMPARE(Servers.Outcome, TCliParse::TOutcome::Run);
        QVERIFY(Servers.Options.ListServers);
        QCOMPARE(Servers.Options.Connections, 4);
    }

    void history()
    {
        const TCliParse P = ParseCommandLine({"quindral-cli", "history", "--format", "csv", "--limit", "5",
                                              "--server", "ftp.example.org", "--export", "out.csv"});
        QCOMPARE(P.Outcome, TCliParse::TOutcome::History);
        QCOMPARE(P.History.Format, TCliOptions::TFormat::Csv);
        QCOMPARE(P.History.Limit, 5);
        QCOMPARE(P.History.Server, QStringLiteral("ftp.example.org"));
        QCOMPARE(P.History.ExportPath, QStringLiteral("out.csv"));

        const TCliParse Plain = ParseCommandLine({"quindral-cli", "history"});
        QCOMPARE(Plain.Outcome, TCliParse::TOutcome::History);
        QCOMPARE(Plain.History.Format, TCliOptions::TFormat::Text);
        QCOMPARE(Plain.History.Limit, 0);
        QCOMPARE(Plain.History.Server, QString());
        QCOMPARE(Plain.History.ExportPath, QString());
    }

    void refused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("0 connections") << QStringList{"-n", "0", "ftp://h/f"}
                                       << "O número de ligações tem de ser de 1 a 10: 0";
        QTest::newRow("11 connections") << QStringList{"--connections", "11", "ftp://h/f"}
                                        << "O número de ligações tem de ser de 1 a 10: 11";
        QTest::newRow("connections not a number") << QStringList{"-n", "four", "ftp://h/f"}
                                                  << "O número de ligações tem de ser de 1 a 10: four";
        QTest::newRow("bad limit") << QStringList{"--limit", "lots", "ftp://h/f"} << "Limite inválido: lots";
        QTest::newRow("zero duration") << QStringList{"--duration", "0", "ftp://h/f"} << "Duração inválida: 0";
        QTest::newRow("duration past a day") << QStringList{"--duration", "86401", "ftp://h/f"}
                                             << "Duração inválida: 86401";
        QTest::newRow("bad format") << QStringList{"--format", "xml", "ftp://h/f"}
                                    << "Formato inválido: xml (text, json ou csv)";
        QTest::newRow("bad direction") << QStringList{"--direction", "sideways", "ftp://h/f"}
                                       << "Direção inválida: sideways (down, up ou both)";
        QTest::newRow("bad family") << QStringList{"--family", "ipx", "ftp://h/f"}
                                    << "Família inválida: ipx (any, 4, 6 ou both)";
        QTest::newRow("-4 and -6") << QStringList{"-4", "-6", "ftp://h/f"}
                                   << "Só pode escolher uma família de endereços (-4, -6 ou --family).";
        QTest::newRow("-6 and --family both") << QStringList{"--family", "both", "-6", "ftp://h/f"}
                                              << "Só pode escolher uma família de endereços (-4, -6 ou --family).";
        QTest::newRow("two addresses") << QStringList{"ftp://h/f", "ftp://h/g"} << "Só pode indicar um endereço.";
        QTest::newRow("unknown option") << QStringList{"--fast", "ftp://h/f"} << "Unknown option 'fast'.";
        QTest::newRow("servers with an address") << QStringList{"--servers", "ftp://h/f"}
                                                 << "--servers não leva endereço.";
        QTest::newRow("directory not http") << QStringList{"--directory", "file:///etc/passwd"}
                                            << "A lista de servidores tem de ter um endereço http://: file:///etc/passwd";
        QTest::newRow("directory over https") << QStringList{"--directory", "https://127.0.0.1/l.ini"}
                                              << "A lista de servidores tem de ter um endereço http://: https://127.0.0.1/l.ini";
        QTest::newRow("missing value") << QStringList{"-n"} << "Missing value after '-n'.";
        QTest::newRow("duration not a number") << QStringList{"--duration", "soon", "ftp://h/f"}
                                               << "Duração inválida: soon";
        QTest::newRow("the first bad value is named")
            << QStringList{"--format", "xml", "--limit", "lots", "-n", "0", "--servers", "ftp://h/f"}
            << "O número de ligações tem de ser de 1 a 10: 0";
        QTest::newRow("ca file missing") << QStringList{"--ca-file", "/nonexistent/ca.pem", "ftp://h/f"}
                                         << "Não foi possível ler o ficheiro de CA /nonexistent/ca.pem";
        QTest::newRow("a bad value before --servers with an address")
            << QStringList{"--servers", "--directory", "x", "ftp://h/f"}
            << "A lista de servidores tem de ter um endereço http://: x";
        QTest::newRow("rate without a unit") << QStringList{"--min-download", "100M", "ftp://h/f"}
                                             << "Velocidade inválida: 100M (por segundo, terminada em B ou bit: "
                                                "100Mbit, 12.5MB)";
        QTest::newRow("rate in a bare b") << QStringList{"--min-upload", "10Mb", "--direction", "up", "ftp://h/f"}
                                          << "Velocidade inválida: 10Mb (por segundo, terminada em B ou bit: "
                                             "100Mbit, 12.5MB)";
        QTest::newRow("latency not a number") << QStringList{"--max-loaded-latency", "fast", "ftp://h/f"}
                                              << "Latência inválida: fast (milissegundos)";
        QTest::newRow("latency zero") << QStringList{"--max-loaded-latency", "0", "ftp://h/f"}
                                      << "Latência inválida: 0 (milissegundos)";
        QTest::newRow("latency threshold without latency")
            << QStringList{"--max-loaded-latency", "50", "--no-latency", "ftp://h/f"}
            << "--max-loaded-latency precisa da medição da latência: não pode ir com --no-latency.";
        QTest::newRow("download threshold of an upload")
            << QStringList{"--min-download", "1MB", "--direction", "up", "ftp://h/"}
            << "--min-download precisa de uma descarga (--direction down ou both).";
        QTest::newRow("upload threshold of a download") << QStringList{"--min-upload", "1MB", "ftp://h/f"}
                                                        << "--min-upload precisa de um envio (--direction up ou both).";
        QTest::newRow("metrics without a file") << QStringList{"--prometheus", "", "ftp://h/f"}
                                                << "--prometheus precisa de um ficheiro.";
        QTest::newRow("history with an address") << QStringList{"history", "ftp://h/f"} << "history não leva endereço.";
        QTest::newRow("history format") << QStringList{"history", "--format", "xml"}
                                        << "Formato inválido: xml (text, json ou csv)";
        QTest::newRow("history limit zero") << QStringList{"history", "--limit", "0"} << "Limite inválido: 0";
        QTest::newRow("history bad format before bad limit")
            << QStringList{"history", "--limit", "x", "--format", "xml"} << "Formato inválido: xml (text, json ou csv)";
        QTest::newRow("history export without a file") << QStringList{"history", "--export", ""}
                                                       << "--export precisa de um ficheiro.";
        QTest::newRow("history option of a test") << QStringList{"history", "--duration", "5"}
                                                  << "Unknown option 'duration'.";
    }

    void refused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        arguments.prepend(QStringLiteral("quindral-cli"));
        const TCliParse P = ParseCommandLine(arguments);
        QCOMPARE(P.Outcome, TCliParse::TOutcome::UsageError);
        QCOMPARE(P.Text, message);
    }

    void helpAndVersion()
    {
        const TCliParse Help = ParseCommandLine({QStringLiteral("quindral-cli"), QStringLiteral("--help")});
        QCOMPARE(Help.Outcome, TCliParse::TOutcome::Print);
        QVERIFY(Help.Text.contains(QLatin1String("--connections <N>")));
        QVERIFY(Help.Text.contains(QLatin1String("--format <FORMAT>")));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3.4"));
        const TCliParse Version = ParseCommandLine({QStringLiteral("quindral-cli"), QStringLiteral("--version")});
        QCOMPARE(Version.Outcome, TCliParse::TOutcome::Print);
        QCOMPARE(Version.Text, QStringLiteral("tst_clioptions 1.2.3.4\n"));
    }
};

QTEST_GUILESS_MAIN(TstCliOptions)
#include "tst_clioptions.moc"
