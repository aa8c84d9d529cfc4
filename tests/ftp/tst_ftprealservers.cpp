// The login chain of the program (open, USER, PASS, CWD, TYPE, QUIT) against
// real servers we did not write, started on loopback for the test.

#include "realftpserver.h"
#include "tst_ftpprobe.h"

#include <QCoreApplication>
#include <QTest>

using Completion = ProbedFtpClient::Completion;

class TestFtpRealServers : public QObject
{
    Q_OBJECT

private slots:
    void loginChain_data();
    void loginChain();
};

void TestFtpRealServers::loginChain_data()
{
    // The enum travels as an int, so it needs no metatype declaration here; loginChain casts it
    // back.
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("noAnonPassword");
    QTest::newRow("vsftpd") << int(RealFtpServer::Kind::Vsftpd) << false;
    QTest::newRow("vsftpd, USER alone logs in") << int(RealFtpServer::Kind::Vsftpd) << true;
    QTest::newRow("pyftpdlib") << int(RealFtpServer::Kind::Pyftpdlib) << false;
}

void TestFtpRealServers::loginChain()
{
    QFETCH(int, kind);
    QFETCH(bool, noAnonPassword);
    RealFtpServer server{RealFtpServer::Kind(kind)};
    server.setFilePath(QStringLiteral("pub/file.bin"));
    server.setNoAnonPassword(noAnonPassword);
    if (!server.start())
        QFAIL(qPrintable(server.errorString()));

    // Driven from OnRequestDone exactly as the program drives its connections.
    ProbedFtpClient c;
    c.HostName = QStringLiteral("127.0.0.1");
    c.Port = QString::number(server.port());
    c.UserName = QStringLiteral("anonymous");
    c.PassWord = QStringLiteral("quindral@example.com");
    c.HostDirName = QStringLiteral("pub");
    c.SetBinary(true);
    c.SetPassive(true);
    // Runs inside OnRequestDone, and each completion starts the next request. A failed USER, PASS,
    // CWD or TYPE goes straight to the quit, so the wait below still ends. The quit itself is
    // exempt, or its failure would start another one.
    c.afterDone = [&](TFtpRequest rq, uint16_t err) {
        if (err != 0 && rq != ftpQuitAsync && rq != ftpOpenAsync) {
            c.QuitAsync();
            return;
        }
        switch (rq) {
        case ftpOpenAsync: c.UserAsync(); break;
        // 331 asks for a password. Any other successful reply, such as 230, means USER alone was
        // enough, and PASS is skipped.
        case ftpUserAsync: c.StatusCode() == 331 ? c.PassAsync() : c.CwdAsync(); break;
        case ftpPassAsync: c.CwdAsync(); break;
        case ftpCwdAsync: c.TypeSetAsync(); break;
        case ftpTypeSetAsync: c.QuitAsync(); break;
        default: break;
        }
    };
    c.OpenAsync();
    QTRY_VERIFY_WITH_TIMEOUT(!c.done.isEmpty() && c.done.last().RqType == ftpQuitAsync, 10000);
    // Time for a surplus completion to arrive, which would make the list comparison fail.
    QTest::qWait(30);

    // The whole list is compared, order included: six completions with a password, five without.
    QList<Completion> expected{{ftpOpenAsync, 0}, {ftpUserAsync, 0}};
    if (!noAnonPassword)
        expected.append({ftpPassAsync, 0});
    expected += QList<Completion>{{ftpCwdAsync, 0}, {ftpTypeSetAsync, 0}, {ftpQuitAsync, 0}};
    QCOMPARE(c.done, expected);
    QVERIFY(!c.IsConnected());
    QCOMPARE(c.FtpState(), fstReady);
    QVERIFY(c.ErrorMessage().isEmpty());
    QVERIFY(c.errors.isEmpty());
    QVERIFY(c.displays.contains(QStringLiteral("> CWD pub")));
    QVERIFY(c.displays.contains(QStringLiteral("> TYPE I")));
    // The password is shown masked, and when USER alone logs in the line must be missing
    // altogether.
    QCOMPARE(c.displays.contains(QStringLiteral("> PASS ***")), !noAnonPassword);
    // The greeting comes first and the reply to QUIT last, so the session was ended by the
    // server's goodbye.
    QVERIFY(c.shownReplies().first().startsWith(QLatin1String("220")));
    QVERIFY(c.shownReplies().last().startsWith(QLatin1String("221")));
}

QTEST_GUILESS_MAIN(TestFtpRealServers)
#include "tst_ftprealservers.moc"
