// Whole downloads from servers we did not write: vsftpd and pyftpdlib on
// 127.0.0.1, passive and active, one component and several side by side.
#include "ftpdataprobe.h"
#include "realftpserver.h"

#include <QTest>

#include <memory>
#include <vector>

// QTest keeps test data in QVariant, so the enum has to be a metatype for the "kind" column to be
// stored and fetched again.
Q_DECLARE_METATYPE(RealFtpServer::Kind)

namespace {

// Being 64-bit, it makes every size computed from it a qint64: 50 * MiB is 52428800.
constexpr qint64 MiB = 1024 * 1024;

} // namespace

// QtTest runs the private slots as tests. A slot ending in _data runs first and fills the rows its
// namesake is then called with, once per row.
class TestFtpDataReal : public QObject
{
    Q_OBJECT

private slots:
    void bigFileIntoNul_data();
    void bigFileIntoNul();
    void sideBySideReceive_data();
    void sideBySideReceive();
};

void TestFtpDataReal::bigFileIntoNul_data()
{
    QTest::addColumn<RealFtpServer::Kind>("kind");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<bool>("ipv6"); // the server on ::1: EPSV and EPRT

    // Two servers, two modes and two address families, in all combinations: eight rows.
    QTest::newRow("vsftpd, passive") << RealFtpServer::Kind::Vsftpd << true << false;
    QTest::newRow("vsftpd, active") << RealFtpServer::Kind::Vsftpd << false << false;
    QTest::newRow("pyftpdlib, passive") << RealFtpServer::Kind::Pyftpdlib << true << false;
    QTest::newRow("pyftpdlib, active") << RealFtpServer::Kind::Pyftpdlib << false << false;
    QTest::newRow("vsftpd on ::1, passive") << RealFtpServer::Kind::Vsftpd << true << true;
    QTest::newRow("vsftpd on ::1, active") << RealFtpServer::Kind::Vsftpd << false << true;
    QTest::newRow("pyftpdlib on ::1, passive") << RealFtpServer::Kind::Pyftpdlib << true << true;
    QTest::newRow("pyftpdlib on ::1, active") << RealFtpServer::Kind::Pyftpdlib << false << true;
}

void TestFtpDataReal::bigFileIntoNul()
{
    QFETCH(RealFtpServer::Kind, kind);
    QFETCH(bool, passive);
    QFETCH(bool, ipv6);

    RealFtpServer server(kind);
    server.setFileSize(50 * MiB);
    server.setIPv6(ipv6);
    if (!server.start())
        QFAIL(qPrintable(server.errorString()));

    DataProbe client;
    client.aimAt(server.port(), server.filePath());
    // aimAt is given only a port and a path, so the IPv6 address is set here, before logIn opens
    // the connection.
    if (ipv6)
        client.HostName = QStringLiteral("::1");
    client.SetPassive(passive);
    QVERIFY(client.logIn());
    QVERIFY(client.run(&TCustomFtpCli::GetAsync, 60000));

    QCOMPARE(client.done.last().RqType, ftpGetAsync);
    QCOMPARE(client.done.last().ErrCode, uint16_t(0));
    QCOMPARE(client.ByteCount(), server.fileSize());
    // The text stops before the elapsed time, which differs from run to run.
    QCOMPARE(client.countDisplays(QStringLiteral("! %1 bytes received/sent in ").arg(server.fileSize())), 1);
    QVERIFY(client.ErrorMessage().isEmpty());
    // Exactly one of these four counts is 1 in each row. With ipv6 true and passive false it is
    // EPRT, and the other three must be 0, so a client that tried one command and then fell back
    // to another would fail here.
    QCOMPARE(client.countDisplays(QStringLiteral("> EPSV")), ipv6 && passive ? 1 : 0);
    QCOMPARE(client.countDisplays(QStringLiteral("> EPRT |2|::1|")), ipv6 && !passive ? 1 : 0);
    QCOMPARE(client.countDisplays(QStringLiteral("> PASV")), !ipv6 && passive ? 1 : 0);
    QCOMPARE(client.countDisplays(QStringLiteral("> PORT ")), !ipv6 && !passive ? 1 : 0);

    QVERIFY(client.run(&TCustomFtpCli::QuitAsync));
    // Counted again after the quit, so a second completion of the download arriving during that
    // exchange would show. The byte count must outlive the quit too.
    QCOMPARE(client.countDone(ftpGetAsync), 1);
    QCOMPARE(client.ByteCount(), server.fileSize());
}

void TestFtpDataReal::sideBySideReceive_data()
{
    QTest::addColumn<RealFtpServer::Kind>("kind");
    QTest::addColumn<bool>("passive");

    QTest::addColumn<bool>("noAnonPassword"); // USER anonymous answered 230: no PASS, no ACCT

    QTest::newRow("vsftpd, passive") << RealFtpServer::Kind::Vsftpd << true << false;
    QTest::newRow("vsftpd, passive, USER 230") << RealFtpServer::Kind::Vsftpd << true << true;
    QTest::newRow("pyftpdlib, active") << RealFtpServer::Kind::Pyftpdlib << false << false;
}

void TestFtpDataReal::sideBySideReceive()
{
    QFETCH(RealFtpServer::Kind, kind);
    QFETCH(bool, passive);
    QFETCH(bool, noAnonPassword);

    RealFtpServer server(kind);
    server.setFileSize(20 * MiB);
    server.setNoAnonPassword(noAnonPassword);
    if (!server.start())
        QFAIL(qPrintable(server.errorString()));

    // Four components on one event loop, each running open to quit as one
    // request; their transfers interleave block by block.
    std::vector<std::unique_ptr<DataProbe>> clients;
    // Each probe lives on the heap, so its address stays the same when the vector grows while
    // requests are running.
    for (int i = 0; i < 4; ++i) {
        auto client = std::make_unique<DataProbe>();
        client->aimAt(server.port(), server.filePath());
        client->SetPassive(passive);
        client->ReceiveAsync();
        clients.push_back(std::move(client));
    }
    // A failed request counts as done as well: it ends the wait, and the ErrCode check below then
    // reports it instead of a timeout.
    const auto allDone = [&] {
        for (const auto &client : clients) {
            if (client->done.isEmpty())
                return false;
        }
        return true;
    };
    QVERIFY(DataProbe::waitUntil(allDone, 60000));
    QTest::qWait(50); // room for a second completion, which must not come

    for (const auto &client : clients) {
        // Just one entry, of type ftpReceiveAsync: the steps inside the combined request must not
        // report completions of their own.
        QCOMPARE(client->done.size(), 1);
        QCOMPARE(client->done.last().RqType, ftpReceiveAsync);
        QCOMPARE(client->done.last().ErrCode, uint16_t(0));
        QCOMPARE(client->ByteCount(), server.fileSize());
        QVERIFY(!client->IsConnected());
        QCOMPARE(client->errors, QStringList());
        QCOMPARE(client->countDisplays(QStringLiteral("! %1 bytes received/sent in ").arg(server.fileSize())), 1);
    }
}

QTEST_GUILESS_MAIN(TestFtpDataReal)
#include "tst_ftpdatareal.moc"
