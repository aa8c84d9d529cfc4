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
        QTest::newRow("two addresses") << QStringList{"ftp://h/f", "ftp://h/g"} << "Só pode indicar um endereço.";
        QTest::newRow("unknown option") << QStringList{"--fast", "ftp://h/f"} << "Unknown option 'fast'.";
        QTest::newRow("servers with an address") << QStringList{"--servers", "ftp://h/f"}
                                                 << "--servers não leva endereço.";
        QTest::newRow("directory not http") << QStringList{"--directory", "file:///etc/passwd"}
                                            << "A lista de servidores tem de ter um endereço http://: file:///etc/passwd";
        QTest::newRow("directory over https") << QStringList{"--directory", "https://127.0.0.1/l.ini"}
                                              << "A lista de servidores tem de ter um endereço http://: https://127.0.0.1/l.ini";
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
