// IPv4 and IPv6 over paths of their own rate: quindral-cli in a client
// namespace tests one host name with an address of each family against nginx
// in a server namespace, through a router whose htb gives IPv4 40 Mbit/s and
// IPv6 80 Mbit/s toward the client. The name's addresses come from a hosts
// file bind-mounted over /etc/hosts in the program's own mount namespace.
// Needs root and iproute2: without them the tests fail and say why.

#include "bottleneck.h"
#include "clirun.h"
#include "realhttpserver.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

const QString BothName = QStringLiteral("both.quindral.test");
// Its IPv6 address is in a prefix the client has no route to.
const QString NoRouteName = QStringLiteral("noroute.quindral.test");

// A class passes its rate of Ethernet frames; a full frame is 1514 bytes,
// carrying 1448 bytes of payload over IPv4 and 1428 over IPv6 (TCP with
// timestamps), so the payload goes at rate / 8 x 1448 / 1514 over IPv4
// (40 Mbit/s) and rate / 8 x 1428 / 1514 over IPv6 (80 Mbit/s).
const double IPv4PayloadRate = 4782034;
const double IPv6PayloadRate = 9431968;
const double Tolerance = 0.02;
const int Seconds = 8;

QString Hosts()
{
    return QStringLiteral("%1 %2\n%3 %2\n%1 %4\nfd00:dead::2 %4\n")
        .arg(QLatin1String(Bottleneck::ServerAddress), BothName, QLatin1String(Bottleneck::ServerAddress6), NoRouteName);
}

} // namespace

class TstTwoFamilies : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_net = std::make_unique<Bottleneck>(0, Bottleneck::Queue::PerFamily);
        if (!m_net->setUp())
            QFAIL(qPrintable(m_net->errorString()));
        m_server = std::make_unique<RealHttpServer>();
        m_server->setNetworkNamespace(m_net->serverNamespace());
        m_server->setAddress(QString::fromLatin1(Bottleneck::ServerAddress));
        m_server->setSecondAddress(QString::fromLatin1(Bottleneck::ServerAddress6));
        m_server->setFilePath(QStringLiteral("f.bin"));
        m_server->setFileSize(qint64(1) << 31); // sparse: more than any run takes
        if (!m_server->start())
            QFAIL(qPrintable(m_server->errorString()));
    }

    void cleanup()
    {
        m_server.reset();
        m_net.reset();
    }

    // Both families of one name, one after the other: each at its class's
    // payload rate, and the side-by-side block says so.
    void sideBySide()
    {
        const QStringList Test{"--family", "both", "--duration", QString::number(Seconds), "-n", "4", "--no-history",
                               Url(BothName)};
        const TCliResult Json = RunCliWithHosts(Hosts(), QStringList{"--format", "json"} + Test);
        QVERIFY2(Json.ExitCode == 0, (Json.Err + Json.Out).constData());
        const QList<QJsonObject> Summaries = JsonOfType(Json, QStringLiteral("summary"));
        QCOMPARE(Summaries.size(), 2);
        QCOMPARE(Summaries[0].value(QLatin1String("family")).toString(), QStringLiteral("ipv4"));
        QCOMPARE(Summaries[1].value(QLatin1String("family")).toString(), QStringLiteral("ipv6"));
        const QList<QJsonObject> Block = JsonOfType(Json, QStringLiteral("families"));
        QCOMPARE(Block.size(), 1);
        qInfo("%s", QJsonDocument(Block[0]).toJson(QJsonDocument::Compact).constData());
        const double V4 = Block[0].value(QLatin1String("ipv4")).toObject().value(QLatin1String("download_bps")).toDouble();
        const double V6 = Block[0].value(QLatin1String("ipv6")).toObject().value(QLatin1String("download_bps")).toDouble();
        qInfo("IPv4 %.0f B/s (%+.2f%% of %.0f), IPv6 %.0f B/s (%+.2f%% of %.0f)", V4, 100 * (V4 / IPv4PayloadRate - 1),
              IPv4PayloadRate, V6, 100 * (V6 / IPv6PayloadRate - 1), IPv6PayloadRate);
        QVERIFY2(qAbs(V4 - IPv4PayloadRate) <= Tolerance * IPv4PayloadRate, qPrintable(QString::number(V4, 'f', 0)));
        QVERIFY2(qAbs(V6 - IPv6PayloadRate) <= Tolerance * IPv6PayloadRate, qPrintable(QString::number(V6, 'f', 0)));

        // The block as people read it, for the record of the run.
        const TCliResult Text = RunCliWithHosts(Hosts(), Test);
        QVERIFY2(Text.ExitCode == 0, (Text.Err + Text.Out).constData());
        const QStringList Lines = Text.OutLines();
        const qsizetype Head = Lines.indexOf(QStringLiteral("IPv4 e IPv6 lado a lado:"));
        QVERIFY2(Head >= 0, Text.Out.constData());
        for (qsizetype i = Head; i < Lines.size(); ++i)
            qInfo("%s", qPrintable(Lines[i]));
    }

    // The IPv6 phase of a name whose IPv6 address has no route fails at
    // once, for the network; the IPv4 phase still moves its data.
    void familyWithoutRoute()
    {
        QElapsedTimer Clock;
        Clock.start();
        const TCliResult R = RunCliWithHosts(Hosts(), {"--family", "both", "--duration", "3", "-n", "2", "--no-history",
                                                       "--format", "json", Url(NoRouteName)});
        const qint64 Ms = Clock.elapsed();
        QVERIFY2(R.ExitCode == 0, (QByteArray::number(R.ExitCode) + ' ' + R.Err + R.Out).constData());
        const QList<QJsonObject> Summaries = JsonOfType(R, QStringLiteral("summary"));
        QCOMPARE(Summaries.size(), 2);
        QCOMPARE(Summaries[0].value(QLatin1String("family")).toString(), QStringLiteral("ipv4"));
        QVERIFY2(Summaries[0].value(QLatin1String("bytes_total")).toInteger() > 1000000, R.Out.constData());
        QCOMPARE(Summaries[1].value(QLatin1String("family")).toString(), QStringLiteral("ipv6"));
        QCOMPARE(Summaries[1].value(QLatin1String("bytes_total")).toInteger(), 0);
        const QJsonArray Errors = Summaries[1].value(QLatin1String("errors")).toArray();
        QVERIFY2(!Errors.isEmpty(), R.Out.constData());
        for (const QJsonValue &Error : Errors)
            QCOMPARE(Error.toObject().value(QLatin1String("kind")).toString(), QStringLiteral("network"));
        QCOMPARE(Summaries[1].value(QLatin1String("stop_reason")).toString(), QStringLiteral("failed"));
        // Three seconds of IPv4 and its probes; the IPv6 phase adds no wait.
        QVERIFY2(Ms < 12000, qPrintable(QStringLiteral("%1 ms").arg(Ms)));
    }

private:
    QString Url(const QString &Name) const
    {
        return QStringLiteral("http://%1:%2/f.bin").arg(Name).arg(m_server->port());
    }

    std::unique_ptr<Bottleneck> m_net;
    std::unique_ptr<RealHttpServer> m_server;
};

QTEST_GUILESS_MAIN(TstTwoFamilies)
#include "tst_twofamilies.moc"
