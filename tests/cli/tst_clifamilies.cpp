// IPv4 and IPv6 side by side: the program as a process against nginx on
// 127.0.0.1 and ::1, reached by a host name whose addresses a hosts file
// gives. The file is bind-mounted over /etc/hosts in a mount namespace of
// the program's own (unshare -m), so the machine's stays as it was.
// Needs root: without it the tests fail and say why.
#include "clirun.h"
#include "realhttpserver.h"
#include "scriptedhttpserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <unistd.h>

namespace {

const QString DualName = QStringLiteral("dual.quindral.test"); // 127.0.0.1 and ::1
const QString V6Name = QStringLiteral("v6.quindral.test");     // ::1 only

// quindral-cli run with the test's hosts file in place of the system's.
TCliResult RunWithHosts(const QStringList &Arguments)
{
    return RunCliWithHosts(QStringLiteral("127.0.0.1 %1\n::1 %1\n::1 %2\n").arg(DualName, V6Name), Arguments);
}

QString NamedUrl(const RealHttpServer &Server, const QString &Host)
{
    return QStringLiteral("http://%1:%2/f.bin").arg(Host).arg(Server.port());
}

} // namespace

class TestCliFamilies : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(geteuid() == 0, "needs root for unshare -m and mount --bind");
    }

    // Each phase over the family asked for: a server on one family only
    // refuses the other, so a phase that moved the file went over its own.
    void phasesPerFamily_data()
    {
        QTest::addColumn<bool>("serverOnBoth");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("families");  // of the summaries, in order
        QTest::addColumn<QList<qint64>>("bytes");   // each summary's total
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stderrLine");    // a line stderr must hold; empty: none asked
        QTest::newRow("both families of one name")
            << true << DualName << QStringList{"--family", "both"} << QStringList{"ipv4", "ipv6"}
            << QList<qint64>{2000000, 2000000} << 0 << QString();
        QTest::newRow("-6 reaches ::1")
            << true << DualName << QStringList{"-6"} << QStringList{"ipv6"} << QList<qint64>{2000000} << 0 << QString();
        QTest::newRow("-6 to a server on 127.0.0.1 only is refused")
            << false << DualName << QStringList{"-6"} << QStringList{"ipv6"} << QList<qint64>{0} << 1 << QString();
        QTest::newRow("both, the server on 127.0.0.1 only: ipv6 fails, ipv4 still runs")
            << false << DualName << QStringList{"--family", "both"} << QStringList{"ipv4", "ipv6"}
            << QList<qint64>{2000000, 0} << 0 << QString();
        QTest::newRow("a name without an ipv4 address")
            << true << V6Name << QStringList{"--family", "both"} << QStringList{"ipv6"} << QList<qint64>{2000000} << 0
            << QStringLiteral("v6.quindral.test: sem endereço IPv4");
        QTest::newRow("-4 to a name without an ipv4 address")
            << true << V6Name << QStringList{"-4"} << QStringList{} << QList<qint64>{} << 1
            << QStringLiteral("v6.quindral.test: sem endereço IPv4");
    }

    void phasesPerFamily()
    {
        QFETCH(bool, serverOnBoth);
        QFETCH(QString, host);
        QFETCH(QStringList, options);
        QFETCH(QStringList, families);
        QFETCH(QList<qint64>, bytes);
        QFETCH(int, exitCode);
        QFETCH(QString, stderrLine);
        RealHttpServer Server;
        Server.setFileSize(2000000);
        Server.setFilePath(QStringLiteral("f.bin"));
        Server.setBothFamilies(serverOnBoth);
        if (!Server.start())
            QFAIL(qPrintable(Server.errorString()));
        const TCliResult R = RunWithHosts(options + QStringList{"--format", "json", "--no-history", "-n", "1",
                                                               NamedUrl(Server, host)});
        QVERIFY2(R.ExitCode == exitCode, (QByteArray::number(R.ExitCode) + ' ' + R.Err + R.Out).constData());
        const QList<QJsonObject> Summaries = JsonOfType(R, QStringLiteral("summary"));
        QCOMPARE(Summaries.size(), families.size());
        for (int i = 0; i < Summaries.size(); ++i) {
            QCOMPARE(Summaries[i].value(QLatin1String("family")).toString(), families[i]);
            QCOMPARE(Summaries[i].value(QLatin1String("direction")).toString(), QStringLiteral("download"));
            QCOMPARE(Summaries[i].value(QLatin1String("bytes_total")).toInteger(), bytes[i]);
        }
        if (!stderrLine.isEmpty())
            QVERIFY2(QString::fromUtf8(R.Err).split(u'\n').contains(stderrLine), R.Err.constData());
        // The side-by-side block only after a test of both families.
        QCOMPARE(JsonOfType(R, QStringLiteral("families")).size(), families.size() == 2 ? 1 : 0);
    }

    // After both families: each one's rate, latencies and connect time, and
    // how IPv6 differs, in text and in JSON.
    void sideBySide()
    {
        RealHttpServer Server;
        Server.setFileSize(4000000);
        Server.setFilePath(QStringLiteral("f.bin"));
        Server.setBothFamilies(true);
        if (!Server.start())
            QFAIL(qPrintable(Server.errorString()));
        const TCliResult Json = RunWithHosts({"--family", "both", "--format", "json", "--no-history", "-n", "2",
                                              NamedUrl(Server, DualName)});
        QVERIFY2(Json.ExitCode == 0, Json.Err.constData());
        const QList<QJsonObject> Block = JsonOfType(Json, QStringLiteral("families"));
        QCOMPARE(Block.size(), 1);
        for (const char *Family : {"ipv4", "ipv6"}) {
            const QJsonObject Figures = Block[0].value(QLatin1String(Family)).toObject();
            QVERIFY2(Figures.value(QLatin1String("download_bps")).toDouble() > 0, Json.Out.constData());
            QVERIFY2(Figures.value(QLatin1String("connect_ms")).toDouble(-1) >= 0, Json.Out.constData());
            QVERIFY2(Figures.value(QLatin1String("idle_ms")).toDouble(-1) >= 0, Json.Out.constData());
            QVERIFY2(!Figures.contains(QLatin1String("upload_bps")), Json.Out.constData()); // no upload asked
        }
        const QJsonObject Difference = Block[0].value(QLatin1String("difference_pct")).toObject();
        QVERIFY2(Difference.value(QLatin1String("download_bps")).isDouble(), Json.Out.constData());

        const TCliResult Text = RunWithHosts({"--family", "both", "--no-history", "-n", "2", NamedUrl(Server, DualName)});
        QVERIFY2(Text.ExitCode == 0, Text.Err.constData());
        const QStringList Lines = Text.OutLines();
        QVERIFY2(Lines.contains(QStringLiteral("Fase 1 de 2: Download (IPv4)")), Text.Out.constData());
        QVERIFY2(Lines.contains(QStringLiteral("Fase 2 de 2: Download (IPv6)")), Text.Out.constData());
        const qsizetype Head = Lines.indexOf(QStringLiteral("IPv4 e IPv6 lado a lado:"));
        QVERIFY2(Head > 0, Text.Out.constData());
        QVERIFY2(Lines.value(Head + 1).startsWith(QLatin1String("Download: IPv4 ")), Text.Out.constData());
        QVERIFY2(Lines.value(Head + 1).contains(QStringLiteral(" | diferença ")), Text.Out.constData());
    }

    // -4, -6 and --interface hold for the directory fetch and for the
    // ranking's connects.
    // The one entry is the name with both addresses, answering on 127.0.0.1
    // only; the system puts ::1 first, so the ranking finds it over IPv4
    // only when told to. The directory answers on ::1 under that name, or
    // on 127.0.0.1 as a literal.
    void directoryPerFamily_data()
    {
        QTest::addColumn<bool>("directoryOnIPv6");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");  // a regular expression for the whole of stdout
        QTest::addColumn<QString>("err");  // the whole of stderr
        QTest::newRow("-4: the directory on ::1 is not fetched")
            << true << QStringList{"-4", "--servers"} << 1 << QString()
            << "Não foi possível obter lista de ftps para teste a partir do servidor.\n";
        QTest::newRow("-6: the directory on ::1 is fetched")
            << true << QStringList{"-6", "--servers"} << 0 << "%1\n" << QString();
        QTest::newRow("-6: the entry on 127.0.0.1 only is unreachable")
            << true << QStringList{"-6", "--servers", "--nearest"} << 1 << "%1\tinacessível\n"
            << "Nenhum servidor da lista respondeu em 2 s: estão todos inacessíveis.\n";
        QTest::newRow("-4: the entry is reached over IPv4")
            << false << QStringList{"-4", "--servers", "--nearest"} << 0 << "%1\t[0-9]+\\.[0-9]+\n" << QString();
        // Tied to a device with no address given, the fetch leaves from
        // either family's any-address, whichever the directory answers on.
        QTest::newRow("--interface lo: the directory on 127.0.0.1 is fetched")
            << false << QStringList{"--interface", "lo", "--servers"} << 0 << "%1\n" << QString();
        QTest::newRow("--interface lo: the directory on ::1 is fetched")
            << true << QStringList{"--interface", "lo", "--servers"} << 0 << "%1\n" << QString();
    }

    void directoryPerFamily()
    {
        QFETCH(bool, directoryOnIPv6);
        QFETCH(QStringList, options);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QTcpServer Entry;
        QVERIFY(Entry.listen(QHostAddress::LocalHost));
        const QString EntryUrl = QStringLiteral("ftp://%1:%2/pub/f.bin").arg(DualName).arg(Entry.serverPort());
        TScriptedHttpServer Directory;
        QVERIFY(Directory.Listen(directoryOnIPv6));
        Directory.SetResponse(TScriptedHttpServer::Response(200, "[ftps]\r\nn0=" + EntryUrl.toLatin1() + "\r\n"));
        const QString DirectoryUrl = QStringLiteral("http://%1:%2/lista.ini")
                                         .arg(directoryOnIPv6 ? DualName : QStringLiteral("127.0.0.1"))
                                         .arg(Directory.Port());
        const TCliResult R = RunWithHosts(options + QStringList{"--no-history", "--directory", DirectoryUrl});
        QVERIFY2(R.ExitCode == exitCode, (QByteArray::number(R.ExitCode) + ' ' + R.Err + R.Out).constData());
        QCOMPARE(QString::fromUtf8(R.Err), err);
        const QString Expected = out.contains(u'%') ? out.arg(QRegularExpression::escape(EntryUrl)) : out;
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(Expected)).match(QString::fromUtf8(R.Out)).hasMatch(),
                 R.Out.constData());
    }

    // A numeric address has one family: both cannot be asked of it, nor the other one.
    void literalRefused_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("message");
        QTest::newRow("ipv4 literal, both")
            << "http://127.0.0.1:1/f.bin" << QStringList{"--family", "both"}
            << "127.0.0.1 é um endereço IPv4: só o nome de um servidor pode ser testado nas duas famílias "
               "(--family both).";
        QTest::newRow("ipv6 literal, both")
            << "http://[::1]:1/f.bin" << QStringList{"--family", "both"}
            << "::1 é um endereço IPv6: só o nome de um servidor pode ser testado nas duas famílias (--family both).";
        QTest::newRow("ipv4 literal, -6") << "http://127.0.0.1:1/f.bin" << QStringList{"-6"}
                                          << "127.0.0.1 é um endereço IPv4: não pode ser testado em IPv6.";
    }

    void literalRefused()
    {
        QFETCH(QString, address);
        QFETCH(QStringList, options);
        QFETCH(QString, message);
        const TCliResult R = RunWithHosts(options + QStringList{"--no-history", address});
        QCOMPARE(R.ExitCode, 2);
        QCOMPARE(R.Out, QByteArray());
        QCOMPARE(QString::fromUtf8(R.Err), message + u'\n');
    }
};

QTEST_GUILESS_MAIN(TestCliFamilies)
#include "tst_clifamilies.moc"
