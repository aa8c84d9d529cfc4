// A whole test run over four connections whose server cuts every download
// short after exactly 1,500,000 bytes: a reset of the data connection then
// a 426, or a 426 while the last bytes still wait unread. The run's total
// and every connection's count are what arrived, twenty runs in a row, on
// an idle machine, with both cores taken by busy loops, and with the
// connections paused by a rate limit when the end comes.

#include "busycores.h"
#include "cutshortscripts.h"
#include "ftp/ftpclient.h"
#include "speedtest/ftptestsession.h"
#include "scriptedftpserver.h"
#include "speedtest/speedtest.h"

#include <QSignalSpy>
#include <QTest>


using Script = ScriptedFtpServer::Script;
Q_DECLARE_METATYPE(ScriptedFtpServer::Script)

namespace {

using CutShort::PerConnection;
constexpr int Runs = 20;

// A connection of the run with the rate limit on: paused after 1,400,000
// bytes in a sampling period of 100 ms, so the last 100,000 surely wait
// unread when the end comes.
class TLimitedClient : public TFtpClient
{
public:
    TLimitedClient()
    {
        Options[ftpBandwidthControl] = true;
        BandwidthLimit = 14000000;
        BandwidthSampling = 100;
    }
};

} // namespace

class TstResetRun : public QObject
{
    Q_OBJECT

private slots:
    void totalsAreWhatArrived_data()
    {
        QTest::addColumn<Script>("retr");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("limited");
        const Script resetThen426 = CutShort::resetThen426();
        const Script aheadOfData = CutShort::aheadOfData();
        QTest::newRow("reset, 426") << resetThen426 << false << false;
        QTest::newRow("426 ahead of unread data") << aheadOfData << false << false;
        QTest::newRow("reset, 426, both cores busy") << resetThen426 << true << false;
        QTest::newRow("426 ahead of unread data, both cores busy") << aheadOfData << true << false;
        QTest::newRow("reset, 426, paused") << resetThen426 << false << true;
        QTest::newRow("426 ahead of unread data, paused") << aheadOfData << false << true;
    }

    void totalsAreWhatArrived()
    {
        QFETCH(Script, retr);
        QFETCH(bool, busy);
        QFETCH(bool, limited);

        const BusyCores load(busy ? 2 : 0);
        QCOMPARE(load.running(), busy ? 2 : 0);
        ScriptedFtpServer server;
        server.setRetrSize(PerConnection);
        server.on("RETR", retr);
        TSpeedTest test;
        if (limited)
            test.SetSessionFactory([] { return new TFtpTestSession(new TLimitedClient); });
        TTestSettings settings;
        settings.Address = TTestAddress::Read(server.url(QStringLiteral("f.bin")), QStringLiteral("a@b.c"));
        settings.Connections = 4;
        QSignalSpy ended(&test, &TSpeedTest::AllChainsEnded);

        QStringList miscounts; // "run R: ..." for every run that counted otherwise
        for (int run = 0; run < Runs; ++run) {
            const qint64 sentBefore = server.dataBytesSent();
            ended.clear();
            test.Start(settings);
            QVERIFY(ended.wait(10000));
            // Every reset waited until the client's kernel had the bytes.
            QCOMPARE(server.dataBytesSent() - sentBefore, 4 * PerConnection);
            QStringList counts;
            for (const TTestSession *client : test.Sessions())
                counts << QString::number(client->ByteCount());
            if (test.FinalTotal() != 4 * PerConnection || counts != QStringList(4, QStringLiteral("1500000")))
                miscounts << QStringLiteral("run %1: %2 in all (%3)")
                                 .arg(run)
                                 .arg(test.FinalTotal())
                                 .arg(counts.join(QStringLiteral(", ")));
            test.Stop(TStopReason::Completed);
        }
        QVERIFY2(miscounts.isEmpty(), qPrintable(miscounts.join(QStringLiteral("; "))));
    }
};

QTEST_GUILESS_MAIN(TstResetRun)
#include "tst_resetrun.moc"
