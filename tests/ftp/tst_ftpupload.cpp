// The upload: STOR over each kind of data connection with the exact commands
// around it, the count of acknowledged payload against what the server
// received, and the ways a server ends an upload before the client does.
// Against the scripted server.
#include "ftpdataprobe.h"
#include "platform/payloadblock.h"
#include "scriptedftpserver.h"

#include <QTest>

using Step = ScriptedFtpServer::Step;
using Script = ScriptedFtpServer::Script;
Q_DECLARE_METATYPE(ScriptedFtpServer::Script)
Q_DECLARE_METATYPE(TFailureKind)

namespace {

constexpr qint64 KiB = 1024;
// Sent over and over: an upload longer than its block shows that the block
// starts again.
constexpr qint64 BlockBytes = 64 * KiB;

// Connected, logged in and TYPE I set, with a payload to send.
bool readyToUpload(DataProbe &client, const ScriptedFtpServer &server, bool passive)
{
    client.aimAt(server.port(), QStringLiteral("up.bin"));
    if (server.url(QString()).contains(QLatin1Char('[')))
        client.HostName = QStringLiteral("::1");
    client.SetPassive(passive);
    client.Payload = TPayloadBlock::Make(BlockBytes);
    return client.Payload && client.logIn();
}

} // namespace

class TestFtpUpload : public QObject
{
    Q_OBJECT

private slots:
    void wholeUpload_data();
    void wholeUpload();
    void serverEndsIt_data();
    void serverEndsIt();
    void stopBeforeTheServerAccepts();
};

void TestFtpUpload::wholeUpload_data()
{
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<QByteArray>("dataCommand");

    QTest::newRow("PASV") << false << true << QByteArray("PASV");
    QTest::newRow("PORT") << false << false << QByteArray("PORT");
    QTest::newRow("EPSV on ::1") << true << true << QByteArray("EPSV");
    QTest::newRow("EPRT on ::1") << true << false << QByteArray("EPRT");
}

// Sent until the stop, then ended cleanly: the server reads to the end, says
// 226, and the count is every byte it received. DELE names the same file.
void TestFtpUpload::wholeUpload()
{
    QFETCH(bool, ipv6);
    QFETCH(bool, passive);
    QFETCH(QByteArray, dataCommand);

    ScriptedFtpServer server(ipv6 ? QHostAddress(QHostAddress::LocalHostIPv6) : QHostAddress(QHostAddress::LocalHost));
    DataProbe client;
    QVERIFY(readyToUpload(client, server, passive));

    const qsizetype before = client.done.size();
    client.PutAsync();
    QVERIFY(DataProbe::waitUntil([&] { return server.dataBytesReceived() >= 300 * KiB; }, 10000));
    QVERIFY(client.ByteCount() > 0);
    QCOMPARE(client.done.size(), before); // nothing ends the upload but us
    client.StopUpload();
    QVERIFY(DataProbe::waitUntil([&] { return client.done.size() > before; }, 10000));

    QCOMPARE(client.done.last().RqType, ftpPutAsync);
    QCOMPARE(client.done.last().ErrCode, uint16_t(0));
    QVERIFY(client.ErrorMessage().isEmpty());
    QVERIFY(client.StorAccepted());
    QCOMPARE(client.ByteCount(), server.dataBytesReceived());
    QCOMPARE(client.countDisplays(QStringLiteral("! %1 bytes received/sent in ").arg(client.ByteCount())), 1);

    QVERIFY(client.run(&TCustomFtpCli::DeleAsync));
    QCOMPARE(client.done.last().ErrCode, uint16_t(0));
    QVERIFY(client.run(&TCustomFtpCli::QuitAsync));

    QList<QByteArray> commands = server.commands();
    QCOMPARE(commands.size(), 7);
    QVERIFY(commands[3].startsWith(dataCommand));
    commands[3] = dataCommand; // the port named is of the moment
    QCOMPARE(commands, (QList<QByteArray>{"USER anonymous", "PASS quindral@example.com", "TYPE I", dataCommand,
                                          "STOR up.bin", "DELE up.bin", "QUIT"}));
    QCOMPARE(server.dataConnectionCount(), 1);
    // The count stays what the server had once the connection is gone.
    QCOMPARE(client.ByteCount(), server.dataBytesReceived());
}

void TestFtpUpload::serverEndsIt_data()
{
    QTest::addColumn<Script>("stor");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("errorStart"); // ErrorMessage begins with it
    QTest::addColumn<TFailureKind>("kind");
    QTest::addColumn<bool>("accepted"); // StorAccepted: a file may be there to delete

    const auto r150 = Step::reply("150 Ok to send data.\r\n");
    const auto midway = Step::awaitDataBytes(200 * KiB);

    QTest::newRow("553 to STOR") << Script{Step::reply("553 Could not create file.\r\n")} << 553
                                 << "553 Could not create file." << TFailureKind::Reply << false;
    QTest::newRow("550 to STOR") << Script{Step::reply("550 Permission denied.\r\n")} << 550
                                 << "550 Permission denied." << TFailureKind::Reply << false;
    // A full disk: the server drops the data connection and says why.
    QTest::newRow("552 midway") << Script{r150, midway, Step::closeData(), Step::delay(50),
                                          Step::reply("552 Disk full.\r\n")}
                                << 552 << "552 Disk full." << TFailureKind::Reply << true;
    QTest::newRow("reset midway, 426") << Script{r150, midway, Step::resetData(), Step::delay(50),
                                                 Step::reply("426 Failure writing network stream.\r\n")}
                                       << 426 << "426 Failure writing network stream." << TFailureKind::Reply << true;
    // The server lies: whatever it says, it did not get the whole upload.
    QTest::newRow("reset midway, 226") << Script{r150, midway, Step::resetData(), Step::delay(50),
                                                 Step::reply("226 Transfer complete.\r\n")}
                                       << 426 << "426 Data connection broken during upload - " << TFailureKind::Network
                                       << true;
    QTest::newRow("226 midway, data open") << Script{r150, midway, Step::reply("226 Transfer complete.\r\n")} << 426
                                           << "426 Upload cut short: the server ended it before the client - 226"
                                           << TFailureKind::Network << true;
}

void TestFtpUpload::serverEndsIt()
{
    QFETCH(Script, stor);
    QFETCH(int, code);
    QFETCH(QString, errorStart);
    QFETCH(TFailureKind, kind);
    QFETCH(bool, accepted);

    ScriptedFtpServer server;
    server.on("STOR", stor);
    DataProbe client;
    QVERIFY(readyToUpload(client, server, true));
    QVERIFY(client.run(&TCustomFtpCli::PutAsync));

    QCOMPARE(client.done.last().RqType, ftpPutAsync);
    QCOMPARE(int(client.done.last().ErrCode), code);
    QVERIFY2(client.ErrorMessage().startsWith(errorStart), qPrintable(client.ErrorMessage()));
    QCOMPARE(client.Failure().Kind, kind);
    QCOMPARE(client.Failure().Code, code);
    QCOMPARE(client.StorAccepted(), accepted);
    // What the server's kernel acknowledged, read or not by the server.
    QCOMPARE(client.ByteCount() > 0, accepted);
    QCOMPARE(client.countDisplays(QStringLiteral("! ") + QString::number(client.ByteCount())), 0);

    // The session still answers: the partial file can be deleted.
    QVERIFY(client.run(&TCustomFtpCli::DeleAsync));
    QCOMPARE(client.done.last().ErrCode, uint16_t(0));
    QCOMPARE(server.commands().mid(4), (QList<QByteArray>{"STOR up.bin", "DELE up.bin"}));
}

// A stop that comes before the 150 still ends the upload, at once and empty:
// the request completes and nothing of the payload goes.
void TestFtpUpload::stopBeforeTheServerAccepts()
{
    ScriptedFtpServer server;
    server.on("STOR", {Step::delay(200), Step::reply("150 Ok to send data.\r\n"), Step::awaitDataEnd(),
                       Step::reply("226 Transfer complete.\r\n")});
    DataProbe client;
    QVERIFY(readyToUpload(client, server, true));
    const qsizetype before = client.done.size();
    client.PutAsync();
    QVERIFY(DataProbe::waitUntil([&] { return server.commandCount() == 5; }, 5000));
    client.StopUpload();
    QVERIFY(DataProbe::waitUntil([&] { return client.done.size() > before; }, 5000));

    QCOMPARE(client.done.last().ErrCode, uint16_t(0));
    QCOMPARE(client.ByteCount(), qint64(0));
    QCOMPARE(server.dataBytesReceived(), qint64(0));
    QCOMPARE(client.countDisplays(QStringLiteral("! 0 bytes received/sent in ")), 1);
}

QTEST_GUILESS_MAIN(TestFtpUpload)
#include "tst_ftpupload.moc"
