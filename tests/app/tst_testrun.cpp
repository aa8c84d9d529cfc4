// Whole tests run by the main window over real TFtpClient connections: against
// the scripted server, whose command record shows exactly what each
// connection sent, and against real servers (pyftpdlib, vsftpd) on loopback.

#include "app/form1.h"
#include "messageboxrecorder.h"
#include "testrunlog.h"
#include "speedtest/quantityformat.h"
#include "realftpserver.h"
#include "realhttpserver.h"
#include "scriptedftpserver.h"
#include "ftp/ftpclient.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTcpServer>
#include <QTest>

using Step = ScriptedFtpServer::Step;
using namespace TestRun;

namespace {

// Upper limit for one wait. The QTRY macros poll and go on as soon as the condition holds, so a
// generous value costs time only when a test fails.
const int ChainTimeoutMs = 10000;

} // namespace

// Each test builds its own server and its own window, starts a test through the window and then
// compares three views of it: what the server received, what the log says and what the sessions
// counted. The message box recorder is the only state shared between tests.
class TstTestRun : public QObject
{
    Q_OBJECT

private:
    TMessageBoxRecorder m_recorder;
    // Bound to the recorder's own list, so it must stay declared after m_recorder.
    QList<TMessageBoxRequest> &m_boxes = m_recorder.Boxes;

private slots:
    // Runs before each test and each data row, so a box recorded earlier cannot fail a later check
    // that none was shown.
    void init() { m_recorder.Boxes.clear(); }

    // ---- Scripted server: the commands sent ---------------------------------------

    void commandsSent_data()
    {
        QTest::addColumn<QString>("path");          // after ftp://127.0.0.1:port
        QTest::addColumn<QString>("userReply");     // empty: the default 331
        QTest::addColumn<QList<QByteArray>>("expected");
        // Taken from the form, so the rows follow the anonymous password if it changes.
        const QByteArray Pass = "PASS " + TForm1::AnonymousPassword().toLatin1();
        QTest::newRow("file only: no CWD")
            << "/file.bin" << QString()
            << QList<QByteArray>{"USER anonymous", Pass, "TYPE I", "PASV", "RETR file.bin", "QUIT"};
        QTest::newRow("directory a/b, no leading /")
            << "/a/b/file.bin" << QString()
            << QList<QByteArray>{"USER anonymous", Pass, "CWD a/b", "TYPE I", "PASV", "RETR file.bin", "QUIT"};
        QTest::newRow("empty user before @: anonymous, password replaced")
            << "@/f" << QString()
            << QList<QByteArray>{"USER anonymous", Pass, "TYPE I", "PASV", "RETR f", "QUIT"};
        QTest::newRow("user and password")
            << "joe:pw@/x/f" << QString()
            << QList<QByteArray>{"USER joe", "PASS pw", "CWD x", "TYPE I", "PASV", "RETR f", "QUIT"};
        // A 230 reply means that the user is already logged in, so the sequence goes straight from
        // USER to TYPE.
        QTest::newRow("230 to USER: no PASS")
            << "/f" << QStringLiteral("230 Come in\r\n")
            << QList<QByteArray>{"USER anonymous", "TYPE I", "PASV", "RETR f", "QUIT"};
    }

    void commandsSent()
    {
        QFETCH(QString, path);
        QFETCH(QString, userReply);
        QFETCH(QList<QByteArray>, expected);
        ScriptedFtpServer Server;
        QVERIFY(Server.isListening());
        if (!userReply.isEmpty())
            Server.on("USER", {Step::reply(userReply.toLatin1())});
        // The braces matter: with parentheses, TForm1 Form(QString()) would declare a function
        // instead of a window.
        TForm1 Form{QString()};
        const QString HostPort = QStringLiteral("127.0.0.1:") + QString::number(Server.port());
        const QString Address = path.contains(u'@')
            ? QStringLiteral("ftp://") + path.section(u'@', 0, 0) + u'@' + HostPort + path.section(u'@', 1)
            : QStringLiteral("ftp://") + HostPort + path;
        Start(Form, Address, 1);
        // Compares the whole list, so a missing, additional or reordered command fails. One
        // connection keeps the order fixed.
        QTRY_COMPARE_WITH_TIMEOUT(Server.commands(), expected, ChainTimeoutMs);
        QTRY_VERIFY2_WITH_TIMEOUT(AllQuit(Form, 1), qPrintable(Form.Memo1->toPlainText()), ChainTimeoutMs);
        // Idle after its QUIT, still in the test with its count.
        QCOMPARE(Form.Run.Sessions().size(), 1);
        QCOMPARE(Form.Run.Sessions()[0]->ByteCount(), Server.retrSize());
        // Called directly to refresh the list now instead of waiting for the timer.
        Form.Timer1Timer();
        QCOMPARE(ListLines(Form), QStringList{QStringLiteral("Ligação 1: ") + FormatSize(1000, Form.Separators)});
        QVERIFY(m_boxes.isEmpty());
        QVERIFY(!Form.Memo1->toPlainText().contains(QLatin1String("ERRO")));
    }

    // A user without a password on a server that asks for one: PassAsync
    // refuses ("Password empty"), the connection is abandoned without a log line
    // of ours, and the other connections and the test go on.
    void passwordMissingAbandonsEachConnection()
    {
        ScriptedFtpServer Server;
        TForm1 Form{QString()};
        Start(Form, QStringLiteral("ftp://joe@127.0.0.1:%1/f").arg(Server.port()), 2);
        QTRY_COMPARE_WITH_TIMEOUT(Server.commands(), (QList<QByteArray>{"USER joe", "USER joe"}), ChainTimeoutMs);
        // Both USER lines have arrived; the pause gives an unwanted further command time to show
        // up before the count is checked again.
        QTest::qWait(200);
        QCOMPARE(Server.commandCount(), 2);
        QVERIFY(!Form.Memo1->toPlainText().contains(QLatin1String("ERRO")));
        Form.Timer1Timer();
        QCOMPARE(ListLines(Form), (QStringList{"Ligação 1: 0 B", "Ligação 2: 0 B"}));
        // Losing every connection does not end the test; only the click below does, and it also
        // empties the session list.
        QCOMPARE(Form.Button1->text(), QStringLiteral("&Parar"));
        Form.Button1Click();
        QVERIFY(Form.Run.Sessions().isEmpty());
    }

    // A refused RETR still ends the connection in order: the server's reply goes to the log as an
    // error, and QUIT is the last command sent.
    void failedDownloadLogsErrorAndQuits()
    {
        ScriptedFtpServer Server;
        Server.on("RETR", {Step::reply("550 No such file\r\n")});
        TForm1 Form{QString()};
        Start(Form, Server.url(QStringLiteral("missing.bin")), 1);
        // The command and the log line are waited for separately, because the server and the
        // window may get to them in either order.
        QTRY_VERIFY_WITH_TIMEOUT(Server.commands().contains("QUIT"), ChainTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(LogLines(Form).contains(QStringLiteral("Ligação 1: ERRO: 550 No such file")),
                                 ChainTimeoutMs);
        QCOMPARE(Server.commands().last(), QByteArray("QUIT"));
    }

    void failedOpenLogsErrorAndSendsNothing()
    {
        quint16 ClosedPort = 0;
        {
            // The probe's destructor closes the port at the end of this block, so the connection
            // below finds nobody listening.
            ScriptedFtpServer Probe; // a port that was free a moment ago
            ClosedPort = Probe.port();
        }
        TForm1 Form{QString()};
        Start(Form, QStringLiteral("ftp://127.0.0.1:%1/f").arg(ClosedPort), 1);
        // startsWith also requires the error to be the first thing in the log.
        QTRY_VERIFY_WITH_TIMEOUT(Form.Memo1->toPlainText().startsWith(QStringLiteral("Ligação 1: ERRO: 500")),
                                 ChainTimeoutMs);
        // Time for a second error line to appear; the check below accepts exactly one.
        QTest::qWait(100);
        QCOMPARE(LogLines(Form).filter(QStringLiteral("ERRO")).size(), 1);
        QVERIFY(m_boxes.isEmpty());
    }

    // An address whose line the server would refuse: each connection says
    // so in the log, as a failed open does, and none is opened.
    void overlongLineLogsErrorAndConnectsNothing_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        // One byte over the limit, line end included: "RETR " is 5, the name 4090 and CR LF 2,
        // which makes 4097.
        QTest::newRow("RETR of 4097 bytes")
            << "ftp" << QString(4090, u'f')
            << "Endereço demasiado longo: a linha RETR teria 4097 bytes e o servidor aceita até 4096";
        // Again one byte over: "GET /" is 5, the name 8177, " HTTP/1.1" 9 and CR LF 2, which makes
        // 8193.
        QTest::newRow("GET of 8193 bytes")
            << "http" << QString(8177, u'p')
            << "Endereço demasiado longo: a linha GET teria 8193 bytes e o servidor aceita até 8192";
    }

    void overlongLineLogsErrorAndConnectsNothing()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, name);
        QFETCH(QString, error);
        // Speaks no protocol; it only has to listen, so that any connection the window opened
        // would be signalled and counted.
        QTcpServer Listener;
        QVERIFY(Listener.listen(QHostAddress::LocalHost));
        QSignalSpy Connected(&Listener, &QTcpServer::newConnection);
        TForm1 Form{QString()};
        Start(Form, QStringLiteral("%1://127.0.0.1:%2/%3").arg(scheme).arg(Listener.serverPort()).arg(name), 2);
        QTRY_COMPARE_WITH_TIMEOUT(LogLines(Form).filter(QStringLiteral("ERRO")),
                                  (QStringList{"Ligação 1: ERRO: " + error, "Ligação 2: ERRO: " + error}),
                                  ChainTimeoutMs);
        QTest::qWait(100); // a connection the window made would have been taken by now
        QCOMPARE(Connected.size(), 0);
        QVERIFY(m_boxes.isEmpty());
    }

    // Closing the window in the middle of the downloads: every connection is
    // destroyed, nothing is sent, the sockets close, and nothing is shown.
    void closeDuringTestSendsNoQuit()
    {
        ScriptedFtpServer Server;
        Server.setRetrSize(1 << 20);
        // Sends 4096 bytes of the announced megabyte and then stalls, which holds every download
        // in the middle until the window closes.
        Server.on("RETR", {Step::reply("150 Here it comes\r\n"), Step::data(4096), Step::stall()});
        int Closed = 0;
        connect(&Server, &ScriptedFtpServer::controlClosed, this, [&Closed] { ++Closed; });
        // On the heap, so that the window can be deleted while the server still lives to report
        // the closed connections.
        auto *Form = new TForm1{QString()};
        Form->show();
        Start(*Form, Server.url(QStringLiteral("big.bin")), 3);
        QTRY_COMPARE_WITH_TIMEOUT(Server.commands().count("RETR big.bin"), 3, ChainTimeoutMs);
        // Each connection must have received its first block; closing earlier could catch one that
        // was not yet transferring.
        QTRY_VERIFY_WITH_TIMEOUT(Form->Run.Sessions()[0]->ByteCount() == 4096 && Form->Run.Sessions()[1]->ByteCount() == 4096
                                     && Form->Run.Sessions()[2]->ByteCount() == 4096,
                                 ChainTimeoutMs);
        const QString LogBefore = Form->Memo1->toPlainText();
        QVERIFY(Form->close());
        // After a close the list keeps its three places, each null, unlike after a stop with the
        // button, which leaves it empty. Code that walks Sessions() has to allow for null entries.
        QCOMPARE(Form->Run.Sessions(), (QList<TTestSession *>{nullptr, nullptr, nullptr}));
        QCOMPARE(Form->Memo1->toPlainText(), LogBefore);
        delete Form;
        QTRY_COMPARE_WITH_TIMEOUT(Closed, 3, ChainTimeoutMs);
        // A QUIT or ABOR that was still on its way would have been recorded by now.
        QTest::qWait(100);
        QVERIFY(!Server.commands().contains("QUIT"));
        QVERIFY(!Server.commands().contains("ABOR"));
        QVERIFY(m_boxes.isEmpty());
    }

    // ---- Real servers --------------------------------------------------------------

    void realServerLogOfOneConnection_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("pyftpdlib") << int(RealFtpServer::Kind::Pyftpdlib);
        QTest::newRow("vsftpd") << int(RealFtpServer::Kind::Vsftpd);
    }

    void realServerLogOfOneConnection()
    {
        QFETCH(int, kind);
        // Braces again, since with parentheses this line would declare a function with a parameter
        // named kind.
        RealFtpServer Server{RealFtpServer::Kind(kind)};
        Server.setFilePath(QStringLiteral("pub/file.bin"));
        Server.setFileSize(300000);
        // A server that cannot start fails the test with its own reason; it is not skipped.
        if (!Server.start())
            QFAIL(qPrintable(Server.errorString()));
        TForm1 Form{QString()};
        Start(Form, Server.url(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(AllQuit(Form, 1), ChainTimeoutMs);

        const QStringList Lines = LogLines(Form);
        // With a single connection, every line of the log has to carry its prefix.
        for (const QString &Line : Lines)
            QVERIFY2(Line.startsWith(QStringLiteral("Ligação 1: ")), qPrintable(Line));
        QCOMPARE(Course(Lines, 1), WholeCourse(QStringLiteral("pub"), QStringLiteral("file.bin")));
        QCOMPARE(Form.Run.Sessions()[0]->ByteCount(), 300000);
    }

    void realServerFourConnections()
    {
        RealFtpServer Server(RealFtpServer::Kind::Vsftpd);
        Server.setFileSize(2 << 20);
        Server.setNoAnonPassword(true); // 230 straight after USER: no PASS
        if (!Server.start())
            QFAIL(qPrintable(Server.errorString()));
        TForm1 Form{QString()};
        Start(Form, Server.url(), 4);
        // Four transfers of 2 MB through a real server get three times the usual limit.
        QTRY_VERIFY_WITH_TIMEOUT(AllQuit(Form, 4), 3 * ChainTimeoutMs);

        const QStringList Lines = LogLines(Form);
        // The lines of the four connections mix in the log in no fixed order, so each connection's
        // share is picked out and judged alone: the greeting first, RETR somewhere, QUIT and its
        // 221 reply last.
        for (int N = 1; N <= 4; ++N) {
            const QStringList Got = Course(Lines, N);
            QVERIFY2(!Got.contains(QStringLiteral("> PASS ***")), qPrintable(Got.join(u'|')));
            QCOMPARE(Got.first(), QStringLiteral("< 220"));
            QCOMPARE(Got.mid(Got.size() - 2), (QStringList{"> QUIT", "< 221"}));
            QVERIFY(Got.contains(QStringLiteral("> RETR file.bin")));
        }
        // No line may lack a prefix or name a connection outside 1 to 4.
        QVERIFY(Lines.filter(QRegularExpression(QStringLiteral("^Ligação [1-4]: "))).size() == Lines.size());
        Form.Timer1Timer();
        const QString Size = FormatSize(2 << 20, Form.Separators);
        QCOMPARE(ListLines(Form), (QStringList{"Ligação 1: " + Size, "Ligação 2: " + Size, "Ligação 3: " + Size,
                                               "Ligação 4: " + Size}));
        // The total is the sum over the connections: 4 times 2097152 is 8388608 bytes, 8 MB.
        QCOMPARE(Form.Label7->text(), FormatSize(4 * (2 << 20), Form.Separators));
    }

    // An http address in the window: the same list, total and log prefixes,
    // over nginx, with exact byte counts.
    void realHttpServer_data()
    {
        QTest::addColumn<int>("connections");
        QTest::addColumn<bool>("ipv6");
        QTest::newRow("1 ipv4") << 1 << false;
        QTest::newRow("10 ipv4") << 10 << false;
        QTest::newRow("10 ipv6") << 10 << true;
    }

    void realHttpServer()
    {
        QFETCH(int, connections);
        QFETCH(bool, ipv6);
        RealHttpServer Server;
        Server.setFilePath(QStringLiteral("pub/file.bin"));
        Server.setFileSize(3000000);
        Server.setIPv6(ipv6);
        if (!Server.start())
            QFAIL(qPrintable(Server.errorString()));
        TForm1 Form{QString()};
        Start(Form, Server.url(), connections);
        // HTTP has no QUIT to wait for as the FTP tests do, so the end is the moment when no
        // connection's chain is running. The Done state checked below shows that each one ended by
        // completing.
        QTRY_VERIFY_WITH_TIMEOUT(!Form.Run.AnyChainRunning(), 3 * ChainTimeoutMs);

        const QStringList Lines = LogLines(Form);
        QVERIFY2(!Form.Memo1->toPlainText().contains(QLatin1String("ERRO")), qPrintable(Form.Memo1->toPlainText()));
        for (int N = 1; N <= connections; ++N) {
            const QString Prefix = QStringLiteral("Ligação %1: ").arg(N);
            QVERIFY(Lines.contains(Prefix + QStringLiteral("> GET /pub/file.bin HTTP/1.1")));
            QVERIFY(Lines.contains(Prefix + QStringLiteral("< HTTP/1.1 200 OK")));
            QVERIFY(Lines.contains(Prefix + QStringLiteral("< Content-Length: 3000000")));
            // Connections are numbered from 1 in the log, but the records are indexed from 0.
            QCOMPARE(Form.Run.Records()[N - 1].State, TConnectionState::Done);
        }
        Form.Timer1Timer();
        const QString Size = FormatSize(3000000, Form.Separators);
        const QStringList List = ListLines(Form);
        QCOMPARE(List.size(), connections);
        QCOMPARE(List.first(), QStringLiteral("Ligação 1: ") + Size);
        QCOMPARE(List.last(), QStringLiteral("Ligação %1: ").arg(connections) + Size);
        // Formatted from the summed bytes, not from the rounded texts in the list: ten times
        // 3000000 bytes give 28.61 MB, although each line shows 2.86 MB.
        QCOMPARE(Form.Label7->text(), FormatSize(connections * qint64(3000000), Form.Separators));
    }
};

// The tests create real widgets, so this needs the full application object, not the guiless one.
QTEST_MAIN(TstTestRun)
#include "tst_testrun.moc"
