// The HTTP test's application probe: HEAD of the test's path on one kept-alive
// connection, against nginx and against scripted servers that break the rules.
#include "realhttpserver.h"
#include "scriptedhttpserver.h"
#include "speedtest/headprobe.h"
#include "speedtest/testaddress.h"

#include <QSignalSpy>
#include <QTest>

class TstHeadProbe : public QObject
{
    Q_OBJECT

private slots:
    void headsOnOneConnection();
    void refusals_data();
    void refusals();
};

// Five probes, five measurements, one connection and five HEAD requests.
void TstHeadProbe::headsOnOneConnection()
{
    RealHttpServer Server;
    Server.setFilePath(QStringLiteral("pub/f.bin"));
    if (!Server.start())
        QFAIL(qPrintable(Server.errorString()));
    THeadProbe Probe(nullptr);
    QSignalSpy LoggedIn(&Probe, &TAppProbe::LoggedIn);
    QSignalSpy Measured(&Probe, &TAppProbe::Measured);
    QSignalSpy Refused(&Probe, &TAppProbe::Refused);
    Probe.LogIn(TTestAddress::Read(Server.url(), QString()).Parts);
    QVERIFY(LoggedIn.wait(5000));
    for (int i = 1; i <= 5; ++i) {
        QVERIFY(Probe.Probe());
        QVERIFY(!Probe.Probe()); // one at a time
        QTRY_COMPARE_WITH_TIMEOUT(Measured.size(), i, 5000);
        QVERIFY(Measured.last().at(0).toDouble() > 0.0);
    }
    QVERIFY(Refused.isEmpty());
}

void TstHeadProbe::refusals_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("why");
    QTest::newRow("closes") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\n")
                            << QString("o servidor não mantém a ligação (Connection: close)");
    QTest::newRow("garbage") << QByteArray("SSH-2.0-x\r\n") << QString("Linha de estado inválida: SSH-2.0-x");
}

void TstHeadProbe::refusals()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, why);
    TScriptedHttpServer Server;
    QVERIFY(Server.Listen());
    Server.SetRoute("/f", answer);
    THeadProbe Probe(nullptr);
    QSignalSpy LoggedIn(&Probe, &TAppProbe::LoggedIn);
    QSignalSpy Measured(&Probe, &TAppProbe::Measured);
    QSignalSpy Refused(&Probe, &TAppProbe::Refused);
    Probe.LogIn(TTestAddress::Read(Server.UrlFor(QStringLiteral("/f")), QString()).Parts);
    QVERIFY(LoggedIn.wait(5000));
    QVERIFY(Probe.Probe());
    QVERIFY(Refused.wait(5000));
    QCOMPARE(Refused.first().at(0).toString(), why);
    QVERIFY(Measured.isEmpty());
    QVERIFY(Server.Requests.first().startsWith("HEAD /f HTTP/1.1\r\n"));
    QVERIFY(!Server.Requests.first().contains("Connection: close"));
}

QTEST_GUILESS_MAIN(TstHeadProbe)
#include "tst_headprobe.moc"
