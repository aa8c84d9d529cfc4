// Whole test runs over FTPS against real vsftpd servers (explicit and
// implicit TLS) holding certificates of a CA made for the test.

#include "realftpserver.h"
#include "speedtest/speedtest.h"
#include "scriptedftpserver.h"
#include "testca.h"
#include "tlspeer.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// 3145745 bytes. The odd 17 keep the size off any round block, so a lost tail or a block counted
// twice changes the total.
const qint64 FileSize = 3 * 1024 * 1024 + 17;

// What a run leaves behind, copied out because the TSpeedTest itself lives only as long as
// RunTest.
struct TRunResult
{
    QStringList Log;
    QList<TConnectionRecord> Records;
    uint64_t Total = 0;
};

// Runs a test to the end of every chain.
TRunResult RunTest(const TTestSettings &Settings)
{
    TRunResult Result;
    // Declared after Result and so destroyed before it: the log handler below holds a reference to
    // Result, which must outlive whatever Test still emits.
    TSpeedTest Test;
    // The spy and the log handler are both connected before Start, so nothing emitted while Start
    // runs is missed.
    QSignalSpy Ended(&Test, &TSpeedTest::AllChainsEnded);
    QObject::connect(&Test, &TSpeedTest::LogLine, [&Result](const QString &Line) { Result.Log << Line; });
    Test.Start(Settings);
    // A run that has not ended in 30 s is not failed here: its log is printed, the test is stopped
    // and the caller's own comparisons judge what was gathered.
    if (!QTest::qWaitFor([&] { return Ended.size() > 0; }, 30000))
        qWarning().noquote() << Result.Log.join(u'\n');
    // Stop comes before the records and the final total are read, so both belong to a run that is
    // over, also after a timeout.
    Test.Stop(TStopReason::Completed);
    Result.Records = Test.Records();
    Result.Total = Test.FinalTotal();
    return Result;
}

// The commands each session received, as vsftpd's log shows them, in the
// order the sessions began; without the fixture's own probe (a lone QUIT).
QList<QStringList> ReceivedCommands(const RealFtpServer &Server)
{
    // Pids and Sessions run in parallel: the commands of the process at Pids[i] are in
    // Sessions[i], so both must grow together. A pid seen for the first time opens a new list,
    // which keeps the order in which the sessions began.
    QStringList Pids;
    QList<QStringList> Sessions;
    for (const QString &Line : Server.protocolLog().split(u'\n')) {
        const qsizetype At = Line.indexOf(QLatin1String("FTP command: Client \""));
        const qsizetype Pid = Line.indexOf(QLatin1String("[pid "));
        if (At < 0 || Pid < 0)
            continue;
        // The key is the text from "[pid " up to the closing bracket, without it: a line with
        // "[pid 42]" gives "[pid 42".
        const QString Key = Line.mid(Pid, Line.indexOf(u']', Pid) - Pid);
        if (!Pids.contains(Key)) {
            Pids << Key;
            Sessions << QStringList();
        }
        Sessions[Pids.indexOf(Key)] << Line.mid(Line.indexOf(QLatin1String(", \""), At) + 3).chopped(1);
    }
    // Only a list that is exactly one QUIT goes; a QUIT that follows other commands stays where it
    // is.
    Sessions.removeAll(QStringList{QStringLiteral("QUIT")});
    return Sessions;
}

// The commands the scripted TLS server received.
QStringList ReceivedByPeer(TlsPeer &Peer)
{
    QStringList Commands;
    for (const QString &Line : Peer.finish()) {
        // The peer's output holds other lines too; those of a received command begin with "command
        // ", whose 8 characters are cut off.
        if (Line.startsWith(QLatin1String("command ")))
            Commands << Line.mid(8);
    }
    return Commands;
}

} // namespace

// Each test starts a server of its own and runs a whole TSpeedTest against it through RunTest,
// then compares the client's log and records with the commands the server says it received.
// Sessions that vsftpd can play use RealFtpServer; refusals, injected text and broken TLS endings
// come from the scripted servers. The CA is the only state the tests share.
class TestFtps : public QObject
{
    Q_OBJECT

private:
    // Created once in initTestCase and only read afterwards, for the paths of its certificates,
    // keys and CA file.
    TestCa m_ca;

    // The scripted FTPS server (tlspeer.py --ftp) with the good certificate.
    QStringList ScriptedFtpsArguments(const QStringList &More) const
    {
        return QStringList{QStringLiteral("--cert"), m_ca.certFile(TestCa::Cert::Good), QStringLiteral("--key"),
                           m_ca.keyFile(TestCa::Cert::Good), QStringLiteral("--ftp")}
            + More;
    }

    // One connection to it, trusting the test's CA.
    TTestSettings ScriptedFtpsSettings(const TlsPeer &Peer) const
    {
        // The peer must have been started, as its port goes into the address. The host is
        // localhost because the good certificate carries that name, and the file has no folder, so
        // no CWD is expected in the command lists of these tests.
        TTestSettings Settings;
        Settings.Address = TTestAddress::Read(QStringLiteral("ftpes://localhost:%1/f.bin").arg(Peer.port()),
                                              AnonymousPassword());
        Settings.Connections = 1;
        Settings.Tls.CaFile = m_ca.caFile();
        return Settings;
    }

private slots:
    void initTestCase()
    {
        // A failure in initTestCase makes Qt Test skip the tests, none of which could run without
        // the certificates.
        if (!m_ca.create())
            QFAIL(qPrintable(m_ca.errorString()));
    }

    // Whole downloads over TLS: every byte counted, the log's "! " lines
    // after each opening, PBSZ and PROT before the data connection.
    void wholeDownloads_data()
    {
        // The rows are a selection, not every combination: between them they cover both schemes,
        // both TLS versions and the four data commands PASV, PORT, EPSV and EPRT.
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("passive");
        QTest::addColumn<bool>("ipv6");
        QTest::addColumn<bool>("tls12");
        QTest::addColumn<int>("connections");
        QTest::newRow("ftpes, passive, TLS 1.3") << "ftpes" << true << false << false << 4;
        QTest::newRow("ftpes, passive, TLS 1.2") << "ftpes" << true << false << true << 2;
        QTest::newRow("ftpes, active, TLS 1.3") << "ftpes" << false << false << false << 2;
        QTest::newRow("ftpes, EPSV on ::1") << "ftpes" << true << true << false << 2;
        QTest::newRow("ftpes, EPRT on ::1, TLS 1.2") << "ftpes" << false << true << true << 2;
        QTest::newRow("ftps, passive, TLS 1.3") << "ftps" << true << false << false << 3;
        QTest::newRow("ftps, active, TLS 1.2") << "ftps" << false << false << true << 1;
    }

    void wholeDownloads()
    {
        QFETCH(QString, scheme);
        QFETCH(bool, passive);
        QFETCH(bool, ipv6);
        QFETCH(bool, tls12);
        QFETCH(int, connections);
        RealFtpServer Server(RealFtpServer::Kind::Vsftpd);
        Server.setFilePath(QStringLiteral("pub/file.bin"));
        Server.setFileSize(FileSize);
        Server.setIPv6(ipv6);
        // The last argument asks for implicit TLS, where the handshake comes before the greeting;
        // with false the client has to ask for it with AUTH TLS.
        Server.setTls(m_ca.bundleFile(TestCa::Cert::Good), scheme == QLatin1String("ftps"));
        if (!Server.start())
            QFAIL(qPrintable(Server.errorString()));

        // An IPv6 address needs its brackets in a URL, or its colons would run into the one before
        // the port.
        const QString Host = ipv6 ? QStringLiteral("[::1]") : QStringLiteral("localhost");
        TTestSettings Settings;
        Settings.Address = TTestAddress::Read(
            QStringLiteral("%1://%2:%3/pub/file.bin").arg(scheme, Host).arg(Server.port()), AnonymousPassword());
        Settings.Connections = connections;
        Settings.Passive = passive;
        Settings.Tls.CaFile = m_ca.caFile();
        // Only the TLS 1.2 rows set a limit. The others keep the default and must reach TLS 1.3 by
        // themselves, which the log check below confirms.
        if (tls12)
            Settings.Tls.MaxVersion = TTlsOptions::TMaxVersion::Tls12;
        const TRunResult Run = RunTest(Settings);

        const QString Log = Run.Log.join(u'\n');
        QVERIFY2(!Log.contains(QLatin1String("ERRO")), qPrintable(Log));
        // Each connection fetches the whole file rather than a share of it: with 4 connections the
        // total is 4 * 3145745 = 12582980.
        QCOMPARE(Run.Total, uint64_t(FileSize) * uint64_t(connections));
        for (const TConnectionRecord &Record : Run.Records)
            QCOMPARE(ConnectionStateName(Record.State), QStringLiteral("done"));
        const QString Version = tls12 ? QStringLiteral("TLSv1.2") : QStringLiteral("TLSv1.3");
        for (int N = 1; N <= connections; ++N) {
            // The text compared stops after "cifra ", since the cipher that follows is the outcome
            // of the negotiation and no concern of this test.
            QVERIFY2(Log.contains(QStringLiteral("Ligação %1: ! %2, cifra ").arg(N).arg(Version)), qPrintable(Log));
            QVERIFY(Log.contains(
                QStringLiteral("Ligação %1: ! Certificado: CN=localhost; emissor: CN=Quindral Test CA").arg(N)));
        }
        // Each connection's commands, as the server received them: vsftpd
        // logs the login and what follows it from two processes.
        const QString Data = passive ? (ipv6 ? QStringLiteral("EPSV") : QStringLiteral("PASV"))
                                     : (ipv6 ? QStringLiteral("EPRT") : QStringLiteral("PORT"));
        QStringList Login{QStringLiteral("USER anonymous"), QStringLiteral("PASS <password>")};
        // With ftps the connection is encrypted from its first byte, so there is no AUTH to send;
        // the rest of the login is the same.
        if (scheme == QLatin1String("ftpes"))
            Login.prepend(QStringLiteral("AUTH TLS"));
        const QStringList AfterLogin{QStringLiteral("CWD pub"), QStringLiteral("TYPE I"), QStringLiteral("PBSZ 0"),
                                     QStringLiteral("PROT P"), Data, QStringLiteral("RETR file.bin"),
                                     QStringLiteral("QUIT")};
        QList<QStringList> Sessions = ReceivedCommands(Server);
        for (QStringList &Commands : Sessions) {
            // PORT and EPRT name a port of the moment: only their verb is compared.
            for (QString &Command : Commands) {
                // "PORT 127,0,0,1,200,10" becomes "PORT". EPRT is cut the same way, and the other
                // commands are compared whole.
                if (Command.startsWith(QLatin1String("PORT ")) || Command.startsWith(QLatin1String("EPRT ")))
                    Command = Command.left(4);
            }
        }
        // The connections run at the same time, so their sessions are counted and not compared in
        // order. With 4 connections there are 4 login lists and 4 lists of what follows, and the
        // size of 8 rules out any further session.
        QCOMPARE(Sessions.count(Login), connections);
        QCOMPARE(Sessions.count(AfterLogin), connections);
        QCOMPARE(Sessions.size(), 2 * connections);
    }

    // A certificate that fails its check ends every connection before USER,
    // with the reason; the run's CA file or --insecure lets it through.
    void certificates_data()
    {
        QTest::addColumn<int>("cert");
        QTest::addColumn<QString>("caFile"); // "ca", "self" or none
        QTest::addColumn<bool>("insecure");
        QTest::addColumn<QString>("error");
        const QString Prefix = QStringLiteral("Ligação 1: ERRO: O certificado de localhost não foi verificado: ");
        QTest::newRow("expired") << int(TestCa::Cert::Expired) << "ca" << false
                                 << Prefix + "expirado (certificate has expired); assunto: CN=localhost";
        QTest::newRow("wrong name") << int(TestCa::Cert::WrongName) << "ca" << false
                                    << Prefix + "nome errado (hostname mismatch); assunto: CN=localhost";
        QTest::newRow("unknown issuer") << int(TestCa::Cert::UnknownIssuer) << "ca" << false
                                        << Prefix + "emissor desconhecido (unable to get local issuer certificate); "
                                                    "assunto: CN=localhost";
        QTest::newRow("self-signed") << int(TestCa::Cert::SelfSigned) << "ca" << false
                                     << Prefix + "autoassinado (self-signed certificate); assunto: CN=localhost";
        // A self-signed certificate is its own issuer, so naming it as the CA file is enough to
        // verify it. An empty error means the run has to succeed.
        QTest::newRow("self-signed, as CA file") << int(TestCa::Cert::SelfSigned) << "self" << false << "";
        // The same certificate and CA file as in the first row; only the flag differs, so it alone
        // explains why the run passes.
        QTest::newRow("expired, insecure") << int(TestCa::Cert::Expired) << "ca" << true << "";
    }

    void certificates()
    {
        QFETCH(int, cert);
        QFETCH(QString, caFile);
        QFETCH(bool, insecure);
        QFETCH(QString, error);
        RealFtpServer Server(RealFtpServer::Kind::Vsftpd);
        Server.setFileSize(100000);
        Server.setTls(m_ca.bundleFile(TestCa::Cert(cert)), false);
        if (!Server.start())
            QFAIL(qPrintable(Server.errorString()));
        TTestSettings Settings;
        Settings.Address = TTestAddress::Read(QStringLiteral("ftpes://localhost:%1/file.bin").arg(Server.port()),
                                              AnonymousPassword());
        Settings.Connections = 1;
        if (caFile == QLatin1String("ca"))
            Settings.Tls.CaFile = m_ca.caFile();
        else if (caFile == QLatin1String("self"))
            Settings.Tls.CaFile = m_ca.certFile(TestCa::Cert::SelfSigned);
        Settings.Tls.Insecure = insecure;
        const TRunResult Run = RunTest(Settings);
        const QStringList Errors = Run.Log.filter(QStringLiteral("ERRO"));
        const QList<QStringList> Sessions = ReceivedCommands(Server);
        // The rows that let the certificate through end here: no error, all 100000 bytes, and a
        // login that went on past AUTH TLS. What follows is for the refused ones.
        if (error.isEmpty()) {
            QCOMPARE(Errors, QStringList());
            QCOMPARE(Run.Total, 100000u);
            QCOMPARE(Sessions.first(), (QStringList{QStringLiteral("AUTH TLS"), QStringLiteral("USER anonymous"),
                                                    QStringLiteral("PASS <password>")}));
            return;
        }
        // One list and not two, because the session never got as far as a login. QCOMPARE leaves
        // the test when it fails, so first() below is not reached with an empty list.
        QCOMPARE(Sessions.size(), 1);
        const QStringList Commands = Sessions.first();
        QCOMPARE(Errors, QStringList{error});
        QCOMPARE(Run.Records[0].Failure.Kind, TFailureKind::Tls);
        QCOMPARE(ConnectionStateName(Run.Records[0].State), QStringLiteral("failed"));
        QCOMPARE(Commands, QStringList{QStringLiteral("AUTH TLS")});
        // The client's side of the same rule: its log shows no USER sent, besides the server
        // having received none.
        QVERIFY(!Run.Log.join(u'\n').contains(QLatin1String("> USER")));
    }

    // A server that will not secure the session hears QUIT and nothing else
    // in the clear; the "ERRO" line carries its reply.
    void refusedAuthTls()
    {
        ScriptedFtpServer Server;
        Server.on("AUTH", {ScriptedFtpServer::Step::reply("534 No TLS here\r\n")});
        TTestSettings Settings;
        Settings.Address = TTestAddress::Read(Server.url(QStringLiteral("f.bin")).replace(
                                                  QLatin1String("ftp://"), QLatin1String("ftpes://")),
                                              AnonymousPassword());
        Settings.Connections = 1;
        const TRunResult Run = RunTest(Settings);
        // Polled for up to 5 s, since the QUIT may still be on its way to the server when the run
        // has ended.
        QTRY_COMPARE_WITH_TIMEOUT(Server.commands(0), (QList<QByteArray>{"AUTH TLS", "QUIT"}), 5000);
        QCOMPARE(Run.Log.filter(QStringLiteral("ERRO")), QStringList{QStringLiteral("Ligação 1: ERRO: 534 No TLS here")});
        // The kind is Reply and not Tls: the server's answer ended the session before any
        // handshake began.
        QCOMPARE(Run.Records[0].Failure.Kind, TFailureKind::Reply);
    }

    // A refused PBSZ or PROT P ends the connection before any data
    // connection: no PASV, no RETR, only QUIT after it (over TLS).
    void refusedProtection_data()
    {
        QTest::addColumn<QString>("verb");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QString>("error");
        // The list ends at the refused command and its QUIT, so a refused PBSZ means PROT is never
        // sent. The password stands in full here, unlike in vsftpd's log, which masks it.
        QTest::newRow("PBSZ") << "PBSZ"
                              << QStringList{"AUTH TLS", "USER anonymous", "PASS " + AnonymousPassword(), "TYPE I",
                                             "PBSZ 0", "QUIT"}
                              << "Ligação 1: ERRO: 503 PBSZ refused";
        QTest::newRow("PROT") << "PROT"
                              << QStringList{"AUTH TLS", "USER anonymous", "PASS " + AnonymousPassword(), "TYPE I",
                                             "PBSZ 0", "PROT P", "QUIT"}
                              << "Ligação 1: ERRO: 536 PROT P refused";
    }

    void refusedProtection()
    {
        QFETCH(QString, verb);
        QFETCH(QStringList, commands);
        QFETCH(QString, error);
        TlsPeer Peer;
        QVERIFY2(Peer.start(ScriptedFtpsArguments({QStringLiteral("--refuse"), verb})), qPrintable(Peer.errorString()));
        const TRunResult Run = RunTest(ScriptedFtpsSettings(Peer));
        // Read after the run is over, so that the QUIT is among the commands collected.
        QCOMPARE(ReceivedByPeer(Peer), commands);
        QCOMPARE(Run.Log.filter(QStringLiteral("ERRO")), QStringList{error});
        QCOMPARE(ConnectionStateName(Run.Records[0].State), QStringLiteral("failed"));
    }

    // A line sent in the clear behind the 234 is never taken for a reply:
    // the session goes on over TLS as if it had not come.
    void clearTextAfterAuthIsDropped()
    {
        TlsPeer Peer;
        QVERIFY2(Peer.start(ScriptedFtpsArguments({QStringLiteral("--inject"), QStringLiteral("--bytes"),
                                                    QStringLiteral("1000")})),
                 qPrintable(Peer.errorString()));
        const TRunResult Run = RunTest(ScriptedFtpsSettings(Peer));
        // The same commands as in a session without the injected line. Replies are matched to
        // commands by their order, so one taken too many would shift every later answer by one.
        QCOMPARE(ReceivedByPeer(Peer),
                 (QStringList{"AUTH TLS", "USER anonymous", "PASS " + AnonymousPassword(), "TYPE I", "PBSZ 0",
                              "PROT P", "PASV", "RETR f.bin", "QUIT"}));
        QCOMPARE(Run.Log.filter(QStringLiteral("Injected")), QStringList());
        QCOMPARE(Run.Log.filter(QStringLiteral("ERRO")), QStringList());
        QCOMPARE(Run.Total, 1000u);
    }

    // The data connection's end decides the download as much as the 226
    // does: only a close_notify is a whole file. Every byte that came whole
    // is counted, the record cut short or failing its check is not.
    void dataConnectionEnd_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("error");
        QTest::newRow("close_notify") << "clean" << "";
        // This row and the next end in the same error: to the client, a connection closed between
        // two records and one closed inside a record both lack the close_notify.
        QTest::newRow("no close_notify") << "noclose" << "Ligação 1: ERRO: Ligação TLS fechada sem close_notify";
        QTest::newRow("cut record") << "cut" << "Ligação 1: ERRO: Ligação TLS fechada sem close_notify";
        QTest::newRow("tampered record") << "tamper" << "Ligação 1: ERRO: Falha TLS: decryption failed or bad record mac";
    }

    void dataConnectionEnd()
    {
        QFETCH(QString, end);
        QFETCH(QString, error);
        TlsPeer Peer;
        QVERIFY2(Peer.start(ScriptedFtpsArguments({QStringLiteral("--bytes"), QStringLiteral("500000"),
                                                    QStringLiteral("--end"), end})),
                 qPrintable(Peer.errorString()));
        const TRunResult Run = RunTest(ScriptedFtpsSettings(Peer));
        // The control connection outlives the broken data connection, so the session still takes
        // its leave with QUIT in every row.
        QCOMPARE(ReceivedByPeer(Peer).last(), QStringLiteral("QUIT"));
        // The total is the same in all four rows: the 500000 bytes arrived whole before the ending
        // went wrong, and the bad record adds nothing. The state below is failed all the same, so
        // a full count alone does not make a download done.
        QCOMPARE(Run.Total, 500000u);
        QCOMPARE(Run.Log.filter(QStringLiteral("ERRO")), error.isEmpty() ? QStringList() : QStringList{error});
        QCOMPARE(ConnectionStateName(Run.Records[0].State), error.isEmpty() ? QStringLiteral("done")
                                                                            : QStringLiteral("failed"));
    }
};

QTEST_GUILESS_MAIN(TestFtps)
#include "tst_ftps.moc"
