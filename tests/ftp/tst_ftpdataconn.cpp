// The data connection set-up: the 227 and PORT texts, the passive connect
// (always to the control connection's server), its failures, and the active
// listener with and without a port range. Against the scripted server.
#include "ftpdataprobe.h"
#include "scriptedftpserver.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <memory>

using Step = ScriptedFtpServer::Step;

namespace {

// A port nobody listens on at the moment (bound, read, released).
quint16 freePort()
{
    // Port 0 asks the system to pick any unused port. The probe's destructor closes the listener
    // on return, so the number is only a snapshot and another process could still take the port
    // before the test uses it.
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

// The first of `count` consecutive ports that are all free right now.
quint16 freePortRun(int count)
{
    // Each attempt draws a new random base, and 0 comes back when 50 attempts found no free run.
    // Callers should check for 0 before they use the result as a port.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // bounded(30000) yields 0 to 29999, so the base lies between 20000 and 49999. A short run
        // such as base + 2 therefore stays well inside 16 bits.
        const quint16 base = quint16(20000 + (QRandomGenerator::global()->bounded(30000)));
        bool allFree = true;
        for (int i = 0; i < count && allFree; ++i) {
            // The probe lives for one pass of the loop, so the port it bound is released again
            // before the next one is tried and before the caller gets the base.
            QTcpServer probe;
            allFree = probe.listen(QHostAddress::Any, quint16(base + i));
        }
        if (allFree)
            return base;
    }
    return 0;
}

// The port a "PORT a,b,c,d,h,l" command announces; -1 when it is not one.
int announcedPort(const QByteArray &command)
{
    // Only the loopback address matches, so a PORT command that names another host counts as
    // malformed here.
    static const QRegularExpression form(QStringLiteral("^PORT 127,0,0,1,(\\d+),(\\d+)$"));
    const auto match = form.match(QString::fromLatin1(command));
    // The port travels as two decimal fields, high byte first: "PORT 127,0,0,1,195,80" gives 195 *
    // 256 + 80 = 50000.
    return match.hasMatch() ? match.captured(1).toInt() * 256 + match.captured(2).toInt() : -1;
}

// Lists the announced ports in the order the server received the commands. A malformed PORT stays
// in the list as -1, so the size still equals the number of PORT commands and a check for a
// positive port fails on it.
QList<int> announcedPorts(const ScriptedFtpServer &server)
{
    QList<int> ports;
    for (const QByteArray &command : server.commands()) {
        if (command.startsWith("PORT"))
            ports.append(announcedPort(command));
    }
    return ports;
}

// Matches by prefix, so "RETR" also counts commands that carry a file name.
int countCommands(const ScriptedFtpServer &server, const QByteArray &verb)
{
    int n = 0;
    for (const QByteArray &command : server.commands())
        n += command.startsWith(verb) ? 1 : 0;
    return n;
}

} // namespace

// Qt Test calls each private slot as a test and, where a slot with the same name plus _data
// exists, runs that first and repeats the test for each of its rows. The network tests build their
// own server and client each time, so no state passes from one row or test to the next.
class TestFtpDataConn : public QObject
{
    Q_OBJECT

private slots:
    void parsePassiveReply_data();
    void parsePassiveReply();
    void portCommandText_data();
    void portCommandText();

    void passiveConnectsToControlPeer_data();
    void passiveConnectsToControlPeer();
    void passiveFailures_data();
    void passiveFailures();

    void activeAnnouncesLoopbackPort();
    void parseExtendedPassiveReply_data();
    void parseExtendedPassiveReply();
    void ipv6UsesEpsvAndEprt_data();
    void ipv6UsesEpsvAndEprt();
    void ipv6ExtendedPassiveFailures_data();
    void ipv6ExtendedPassiveFailures();
    void activeTurnsAwayOtherHosts();
    void activeRangeSkipsBusyPortAndMovesOn();
    void activeOnePortRange();
    void activeRangeStartAboveEnd();
    void activeRangeFromZeroAnnouncesRealPort();
};

void TestFtpDataConn::parsePassiveReply_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");

    // The port is 195 * 256 + 80 = 50000, and the full stop after the closing parenthesis must not
    // disturb the parsing.
    QTest::newRow("usual") << "227 Entering Passive Mode (192,168,1,20,195,80)." << true << "192.168.1.20" << 50000;
    // Fields above 255 are accepted and the sum is cut to 16 bits: 256 * 256 + 1 = 65537 becomes
    // 1. The "port 0 rejected at once" row of passiveFailures relies on the same wrap.
    QTest::newRow("port fields above 255") << "227 Entering Passive Mode (10,0,0,1,256,1)" << true << "10.0.0.1" << 1;
    QTest::newRow("address kept as written") << "227 =(127,000,0,1,4,1)" << true << "127.000.0.1" << 1025;
    QTest::newRow("blanks around ports") << "227 ok (1,2,3,4, 4 , 2 )" << true << "1.2.3.4" << 1026;
    QTest::newRow("no parenthesis") << "227 Entering Passive Mode 127,0,0,1,4,1" << false << "" << 0;
    QTest::newRow("no closing parenthesis") << "227 Entering Passive Mode (127,0,0,1,4,1" << false << "" << 0;
    QTest::newRow("five fields") << "227 (127,0,0,1,4)" << false << "" << 0;
    QTest::newRow("seven fields") << "227 (127,0,0,1,4,1,9)" << false << "" << 0;
    QTest::newRow("port not a number") << "227 (127,0,0,1,x,1)" << false << "" << 0;
    QTest::newRow("negative port") << "227 (127,0,0,1,-4,1)" << false << "" << 0;
    QTest::newRow("empty port") << "227 (127,0,0,1,4,)" << false << "" << 0;
    QTest::newRow("empty reply") << "" << false << "" << 0;
}

void TestFtpDataConn::parsePassiveReply()
{
    QFETCH(QString, reply);
    QFETCH(bool, readable);
    QFETCH(QString, address);
    QFETCH(int, port);

    QString parsedAddress;
    uint16_t parsedPort = 0;
    QCOMPARE(TCustomFtpCli::ParsePassiveReply(reply, parsedAddress, parsedPort), readable);
    // The address and port are compared only after a successful parse; what a failed parse leaves
    // in them is not pinned down by this test.
    if (readable) {
        QCOMPARE(parsedAddress, address);
        QCOMPARE(int(parsedPort), port);
    }
}

void TestFtpDataConn::portCommandText_data()
{
    QTest::addColumn<QByteArray>("localAddress"); // four bytes, first number first
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("peerIsLoopback");
    QTest::addColumn<QString>("command");

    // The explicit length 4 is needed because the address holds zero bytes, at which a plain C
    // string would end. The port splits as 50123 = 195 * 256 + 203.
    QTest::newRow("other local address") << QByteArray("\x0a\x00\x00\x05", 4) << 50123 << false
                                         << "PORT 10,0,0,5,195,203";
    QTest::newRow("high bytes") << QByteArray("\xc0\xa8\xfe\xff", 4) << 65535 << false
                                << "PORT 192,168,254,255,255,255";
    QTest::newRow("loopback peer") << QByteArray("\x0a\x00\x00\x05", 4) << 1025 << true << "PORT 127,0,0,1,4,1";
    // A port below 256 still needs both fields, so 255 is written as 0,255.
    QTest::newRow("loopback low port") << QByteArray("\x7f\x00\x00\x01", 4) << 255 << true << "PORT 127,0,0,1,0,255";
}

void TestFtpDataConn::portCommandText()
{
    QFETCH(QByteArray, localAddress);
    QFETCH(int, port);
    QFETCH(bool, peerIsLoopback);
    QFETCH(QString, command);

    uint32_t networkOrder = 0;
    // Copying the bytes as they stand gives the value in network order on any host. Building it
    // with shifts would make the test depend on the machine's byte order.
    std::memcpy(&networkOrder, localAddress.constData(), 4);
    QCOMPARE(TCustomFtpCli::PortCommandText(networkOrder, uint16_t(port), peerIsLoopback), command);
}

void TestFtpDataConn::passiveConnectsToControlPeer_data()
{
    QTest::addColumn<QString>("namedHost"); // what the 227 names instead of 127,0,0,1 ("": unchanged)
    QTest::addColumn<QString>("note");

    QTest::newRow("honest server") << "" << "";
    QTest::newRow("hostile server") << "10,9,8,7" << "! PASV address 10.9.8.7 ignored, data connection to 127.0.0.1";
    QTest::newRow("zero address") << "0,0,0,0" << "! PASV address 0.0.0.0 ignored, data connection to 127.0.0.1";
}

void TestFtpDataConn::passiveConnectsToControlPeer()
{
    QFETCH(QString, namedHost);
    QFETCH(QString, note);

    ScriptedFtpServer server;
    server.setRetrSize(5000);
    DataProbe client;
    client.aimAt(server.port(), QStringLiteral("f.bin"));
    if (!namedHost.isEmpty()) {
        // The 227 still carries the real data port; only the host is changed.
        client.rewriteReplies([namedHost](QString &line) {
            // The trailing comma is part of the match and is put back, so only the four host
            // fields change: (127,0,0,1,195,80) becomes (10,9,8,7,195,80).
            if (line.startsWith(QLatin1String("227")))
                line.replace(QLatin1String("127,0,0,1,"), namedHost + QLatin1Char(','));
        });
    }
    QVERIFY(client.logIn());
    QVERIFY(client.run(&TCustomFtpCli::GetAsync));

    QCOMPARE(client.done.last().RqType, ftpGetAsync);
    QCOMPARE(client.done.last().ErrCode, uint16_t(0));
    QCOMPARE(client.ByteCount(), int64_t(5000));
    // The scripted server saw the connection itself, which shows that the client came to the
    // control peer whatever host the 227 named.
    QCOMPARE(server.dataConnectionCount(), 1);
    QCOMPARE(client.countDisplays(QStringLiteral("! PASV address")), note.isEmpty() ? 0 : 1);
    if (!note.isEmpty())
        QVERIFY(client.displays.contains(note));
}

void TestFtpDataConn::passiveFailures_data()
{
    QTest::addColumn<QByteArray>("pasvReply");
    QTest::addColumn<bool>("downloadBefore"); // a good transfer first leaves a 227 behind
    QTest::addColumn<QString>("text");        // LastResponse and ErrorMessage; a trailing '*' matches any rest
    QTest::addColumn<int>("retrSent");

    // The port is chosen while the rows are built, and no listener is left on it, so connecting to
    // it in the "connect refused" row is expected to fail.
    const quint16 closed = freePort();
    // Splits the port into the two fields of a 227 reply; 50000 would become "195,80".
    const QByteArray closedPort = QByteArray::number(closed / 256) + ',' + QByteArray::number(closed % 256);

    QTest::newRow("port fields unreadable")
        << QByteArray("227 Entering Passive Mode (127,0,0,1,x,y).\r\n") << false
        << "550 Unreadable 227 reply to PASV: 227 Entering Passive Mode (127,0,0,1,x,y)." << 0;
    QTest::newRow("no parentheses") << QByteArray("227 Entering Passive Mode 127,0,0,1,4,1\r\n") << false
                                    << "550 Unreadable 227 reply to PASV: 227 Entering Passive Mode 127,0,0,1,4,1"
                                    << 0;
    QTest::newRow("PASV answered 200, nothing before")
        << QByteArray("200 Fine.\r\n") << false << "550 No 227 reply to PASV: no passive data port to connect to" << 0;
    // The expected count covers the whole test: the single RETR belongs to the good transfer, and
    // the failing one must not send another.
    QTest::newRow("PASV answered 200 after a good transfer")
        << QByteArray("200 Fine.\r\n") << true << "550 No 227 reply to PASV: no passive data port to connect to" << 1;
    // Here the reply is readable and the refusal only shows up once the connect has been tried, so
    // RETR does reach the server, unlike in the rows where the set-up stops earlier.
    QTest::newRow("connect refused")
        << QByteArray("227 Entering Passive Mode (127,0,0,1," + closedPort + ").\r\n") << false
        << "Unable to establish data connection - Connection refused (#10061)" << 1;
    // The fields parse, but 256 * 256 + 0 = 65536 wraps to 0 in 16 bits, so the failure comes from
    // the connect call and not from reading the reply.
    QTest::newRow("port 0 rejected at once") << QByteArray("227 Entering Passive Mode (127,0,0,1,256,0).\r\n") << false
                                             << "550 ESocketException: *" << 0;
}

void TestFtpDataConn::passiveFailures()
{
    QFETCH(QByteArray, pasvReply);
    QFETCH(bool, downloadBefore);
    QFETCH(QString, text);
    QFETCH(int, retrSent);

    ScriptedFtpServer server;
    DataProbe client;
    client.aimAt(server.port(), QStringLiteral("f.bin"));
    QVERIFY(client.logIn());
    if (downloadBefore) {
        QVERIFY(client.run(&TCustomFtpCli::GetAsync));
        QCOMPARE(client.done.last().ErrCode, uint16_t(0));
        // Confirms the premise of the row: an old 227 really is still stored, so a client that
        // fell back on it would connect to a stale port instead of reporting the missing reply.
        QVERIFY(!client.passiveReply().isEmpty());
    }
    // Scripted only after the optional good download, which therefore still got the server's
    // normal answer to PASV.
    server.onNext("PASV", {Step::reply(pasvReply)});
    // A RETR that gets through is refused late, after our own verdict, and
    // without waiting for a data connection that never comes.
    server.onNext("RETR", {Step::delay(200), Step::reply("425 No data connection.\r\n")});
    // Taken after the optional good download, so the comparison further down sees only connections
    // made by the failing attempt.
    const int dataBefore = server.dataConnectionCount();
    QVERIFY(client.run(&TCustomFtpCli::GetAsync));

    QCOMPARE(client.done.last().RqType, ftpGetAsync);
    // Each row must end in 550, including the refused connect, whose text does not begin with that
    // number.
    QCOMPARE(client.done.last().ErrCode, uint16_t(550));
    QCOMPARE(client.StatusCode(), 550);
    // chopped(1) removes the marker, and only the part before it must match. The remainder of the
    // exception text is left open.
    if (text.endsWith(QLatin1Char('*'))) {
        QVERIFY2(client.LastResponse().startsWith(text.chopped(1)), qPrintable(client.LastResponse()));
    } else {
        QCOMPARE(client.LastResponse(), text);
    }
    QCOMPARE(client.ErrorMessage(), client.LastResponse());
    // The local file must be closed after a failure. The exception row is exempt: an open stream
    // is tolerated there, not required.
    QVERIFY(!client.hasLocalStream() || text.startsWith(QLatin1String("550 ESocketException")));
    // A successful download writes one line that starts with "! ", so that one is subtracted; the
    // failed attempt must add none.
    QCOMPARE(client.countDisplays(QStringLiteral("! ")) - (downloadBefore ? 1 : 0), 0); // no statistics line
    QCOMPARE(server.dataConnectionCount(), dataBefore);

    // QUIT goes out at once, as the program sends it, before the late reply
    // to RETR: that reply answers RETR, and QUIT is judged by its own 221.
    QVERIFY(client.run(&TCustomFtpCli::QuitAsync));
    QCOMPARE(client.done.last().RqType, ftpQuitAsync);
    QCOMPARE(client.done.last().ErrCode, uint16_t(0));
    QCOMPARE(client.LastResponse(), QStringLiteral("221 Goodbye."));
    // One completion for each GetAsync call: the failed one, plus the good one if it ran. A late
    // 425 taken for a new result would raise the count.
    QCOMPARE(client.countDone(ftpGetAsync), downloadBefore ? 2 : 1);
    // Waits instead of comparing at once, because the server may read the RETR a little after the
    // client has reported its failure.
    QTRY_COMPARE_WITH_TIMEOUT(countCommands(server, "RETR"), retrSent, 2000);
    // True only if the failing attempt itself sent a RETR: 1 > 0 for the refused connect, but 1 >
    // 1 is false for the row with a good transfer before it.
    if (retrSent > (downloadBefore ? 1 : 0)) // the late refusal is only shown
        QVERIFY(client.displays.contains(QStringLiteral("< 425 No data connection.")));
}

void TestFtpDataConn::parseExtendedPassiveReply_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("port");
    QTest::newRow("usual") << "229 Entering Extended Passive Mode (|||50000|)" << true << 50000;
    // The character after the parenthesis sets the delimiter, so "!" works as well as "|" as long
    // as it is used throughout, which the "mixed delimiters" row checks.
    QTest::newRow("other delimiter") << "229 ok (!!!1025!)." << true << 1025;
    QTest::newRow("address given") << "229 (|2|::1|1025|)" << false << 0;
    QTest::newRow("mixed delimiters") << "229 (|||1025!)" << false << 0;
    QTest::newRow("port not a number") << "229 (|||x|)" << false << 0;
    QTest::newRow("port zero") << "229 (|||0|)" << false << 0;
    // 65536 must be refused, not wrapped to 0 as the fields of a 227 reply would be.
    QTest::newRow("port too large") << "229 (|||65536|)" << false << 0;
    QTest::newRow("no parentheses") << "229 Entering Extended Passive Mode |||1025|" << false << 0;
    QTest::newRow("empty") << "229 ()" << false << 0;
}

void TestFtpDataConn::parseExtendedPassiveReply()
{
    QFETCH(QString, reply);
    QFETCH(bool, ok);
    QFETCH(int, port);
    uint16_t dataPort = 0;
    QCOMPARE(TCustomFtpCli::ParseExtendedPassiveReply(reply, dataPort), ok);
    // The port is compared for failed parses too, so those must leave it at 0.
    QCOMPARE(int(dataPort), port);
}

void TestFtpDataConn::ipv6UsesEpsvAndEprt_data()
{
    QTest::addColumn<bool>("passive");
    QTest::newRow("passive") << true;
    QTest::newRow("active") << false;
}

// Over ::1 the data connection is set up with EPSV or EPRT, never PASV or
// PORT, and the whole file arrives; the log shows them as it shows PASV.
void TestFtpDataConn::ipv6UsesEpsvAndEprt()
{
    QFETCH(bool, passive);
    ScriptedFtpServer server(QHostAddress(QHostAddress::LocalHostIPv6));
    // Stops here with a clear failure if the machine cannot listen on ::1, rather than later with
    // a puzzling login error.
    QVERIFY(server.isListening());
    server.setRetrSize(3000);
    DataProbe client;
    client.aimAt(server.port(), QStringLiteral("f.bin"));
    client.HostName = QStringLiteral("::1");
    client.SetPassive(passive);
    QVERIFY(client.logIn());
    QVERIFY(client.run(&TCustomFtpCli::GetAsync));

    QCOMPARE(client.done.last().ErrCode, uint16_t(0));
    QCOMPARE(client.ByteCount(), int64_t(3000));
    QCOMPARE(server.dataConnectionCount(), 1);
    QCOMPARE(countCommands(server, "PASV"), 0);
    QCOMPARE(countCommands(server, "PORT"), 0);
    QList<QByteArray> dataCommands;
    for (const QByteArray &command : server.commands()) {
        // The prefix covers both EPSV and EPRT, so a size of 1 also proves that the client did not
        // try one and then the other.
        if (command.startsWith("EP"))
            dataCommands << command;
    }
    QCOMPARE(dataCommands.size(), 1);
    if (passive) {
        QCOMPARE(dataCommands.first(), QByteArray("EPSV"));
        QVERIFY(client.displays.contains(QStringLiteral("> EPSV")));
        QCOMPARE(client.countDisplays(QStringLiteral("< 229 Entering Extended Passive Mode (|||")), 1);
    } else {
        const QByteArray eprt = dataCommands.first();
        QVERIFY2(eprt.startsWith("EPRT |2|::1|") && eprt.endsWith('|'), eprt.constData());
        // The prefix "EPRT |2|::1|" is 12 characters long and the closing bar is one more, hence
        // size - 13. For "EPRT |2|::1|50000|" that is 18 - 13 = 5 digits.
        const int port = eprt.mid(12, eprt.size() - 13).toInt();
        QVERIFY2(port > 0 && port < 65536, eprt.constData());
        // Rebuilding the command from the number catches spellings that toInt() would let pass,
        // such as leading zeros.
        QCOMPARE(eprt, "EPRT |2|::1|" + QByteArray::number(port) + '|');
        QVERIFY(client.displays.contains(QStringLiteral("< 200 EPRT command successful.")));
    }
}

void TestFtpDataConn::ipv6ExtendedPassiveFailures_data()
{
    QTest::addColumn<QByteArray>("epsvReply");
    QTest::addColumn<int>("errCode");
    QTest::addColumn<QString>("text");
    QTest::newRow("unreadable 229") << QByteArray("229 Entering Extended Passive Mode (|||x|)\r\n") << 550
                                    << "550 Unreadable 229 reply to EPSV: 229 Entering Extended Passive Mode (|||x|)";
    QTest::newRow("229 with an address") << QByteArray("229 (|2|::1|1025|)\r\n") << 550
                                         << "550 Unreadable 229 reply to EPSV: 229 (|2|::1|1025|)";
    QTest::newRow("EPSV answered 200") << QByteArray("200 Fine.\r\n") << 550
                                       << "550 No 229 reply to EPSV: no passive data port to connect to";
    // A refusal by the server keeps its own code and text, whereas the rows above get the client's
    // 550 because the server's reply was not an error in itself.
    QTest::newRow("EPSV refused") << QByteArray("500 EPSV not understood.\r\n") << 500 << "500 EPSV not understood.";
}

void TestFtpDataConn::ipv6ExtendedPassiveFailures()
{
    QFETCH(QByteArray, epsvReply);
    QFETCH(int, errCode);
    QFETCH(QString, text);
    ScriptedFtpServer server(QHostAddress(QHostAddress::LocalHostIPv6));
    DataProbe client;
    client.aimAt(server.port(), QStringLiteral("f.bin"));
    client.HostName = QStringLiteral("::1");
    QVERIFY(client.logIn());
    server.onNext("EPSV", {Step::reply(epsvReply)});
    server.onNext("RETR", {Step::delay(200), Step::reply("425 No data connection.\r\n")});
    QVERIFY(client.run(&TCustomFtpCli::GetAsync));

    QCOMPARE(client.done.last().RqType, ftpGetAsync);
    QCOMPARE(int(client.done.last().ErrCode), errCode);
    QCOMPARE(client.LastResponse(), text);
    QCOMPARE(client.ErrorMessage(), client.LastResponse());
    QCOMPARE(server.dataConnectionCount(), 0);
    // A failed EPSV must not make the client fall back to PASV.
    QCOMPARE(countCommands(server, "PASV"), 0);
}

void TestFtpDataConn::activeAnnouncesLoopbackPort()
{
    ScriptedFtpServer server;
    server.setRetrSize(3000);
    DataProbe client;
    client.aimAt(server.port(), QStringLiteral("f.bin"));
    client.SetPassive(false);
    QVERIFY(client.logIn());
    QVERIFY(client.run(&TCustomFtpCli::GetAsync));

    QCOMPARE(client.done.last().ErrCode, uint16_t(0));
    QCOMPARE(client.ByteCount(), int64_t(3000));
    const QList<int> ports = announcedPorts(server);
    QCOMPARE(ports.size(), 1);
    // Also fails on the -1 of a malformed PORT, and then prints the whole command log.
    QVERIFY2(ports[0] > 0, server.commands().join('|').constData());
    QCOMPARE(server.dataConnectionCount(), 1);
    QCOMPARE(countCommands(server, "PASV"), 0);
}

// Someone else (here 127.0.0.2) reaches the announced port before the
// server: turned away with a note, and the server's own connection, which
// comes later, still delivers the file.
void TestFtpDataConn::activeTurnsAwayOtherHosts()
{
    ScriptedFtpServer server;
    server.setRetrSize(3000);
    // The half second between the 150 and the data leaves the stranger time to arrive first.
    // Without it the server's connection could win and nothing would be turned away.
    server.on("RETR", {Step::reply("150 Here.\r\n"), Step::delay(500), Step::data(), Step::closeData(),
                       Step::reply("226 Done.\r\n")});
    DataProbe client;
    client.aimAt(server.port(), QStringLiteral("f.bin"));
    client.SetPassive(false);
    QVERIFY(client.logIn());
    const qsizetype before = client.done.size();
    // Started directly and not through run(), because the test has to act while the transfer is
    // still under way. The count taken before it tells later when the completion has arrived.
    client.GetAsync();
    QTRY_COMPARE_WITH_TIMEOUT(announcedPorts(server).size(), 1, 5000);

    // One plain connection attempt (QTcpSocket would retry after the reset).
    const int stranger = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(stranger >= 0);
    const auto closeStranger = qScopeGuard([stranger] { ::close(stranger); });
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f000002); // 127.0.0.2
    QCOMPARE(::bind(stranger, reinterpret_cast<sockaddr *>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(quint16(announcedPorts(server).first()));
    // This blocking call can succeed although the client shares the thread: the kernel completes
    // the handshake for a listening socket before the program accepts it.
    QCOMPARE(::connect(stranger, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    // Turned away: the stranger reads the end of its connection.
    char byte = 0;
    // -1 with EAGAIN means the connection is still open with nothing to read. A return of 0
    // (closed) or another error, such as a reset, ends the wait. MSG_DONTWAIT keeps recv from
    // blocking the thread that the client needs.
    QVERIFY(DataProbe::waitUntil([&] { return ::recv(stranger, &byte, 1, MSG_DONTWAIT) != -1 || errno != EAGAIN; },
                                 5000));
    QCOMPARE(client.displays.filter(QStringLiteral("! ")),
             QStringList{"! Data connection from 127.0.0.2 refused: not the server's address 127.0.0.1"});

    QVERIFY(DataProbe::waitUntil([&] { return client.done.size() > before; }, 10000));
    QCOMPARE(client.done.last().RqType, ftpGetAsync);
    QCOMPARE(client.done.last().ErrCode, uint16_t(0));
    QCOMPARE(client.ByteCount(), int64_t(3000));
    QCOMPARE(server.dataConnectionCount(), 1);
}

void TestFtpDataConn::activeRangeSkipsBusyPortAndMovesOn()
{
    const quint16 base = freePortRun(3);
    QVERIFY(base != 0);
    QTcpServer busy; // the first port of the range is taken
    QVERIFY(busy.listen(QHostAddress::Any, base));

    ScriptedFtpServer server;
    DataProbe client;
    client.aimAt(server.port(), QStringLiteral("f.bin"));
    client.SetPassive(false);
    client.SetDataPortRangeStart(base);
    client.SetDataPortRangeEnd(base + 2);
    QVERIFY(client.logIn());

    // With base 30000 and that port busy, the first transfer skips to 30001 and the second takes
    // 30002. The third starts again at 30000, finds it still busy and ends on 30001.
    const QList<int> expectedPorts{base + 1, base + 2, base + 1};
    // After each transfer the next candidate is the port after the one used, and after the last
    // port it goes back to the start of the range, even though that port is busy.
    const QList<uint32_t> expectedNext{uint32_t(base + 2), uint32_t(base), uint32_t(base + 2)};
    for (int i = 0; i < 3; ++i) {
        QVERIFY(client.run(&TCustomFtpCli::GetAsync));
        QCOMPARE(client.done.last().ErrCode, uint16_t(0));
        QCOMPARE(announcedPorts(server).value(i), expectedPorts[i]);
        QCOMPARE(client.nextDataPort(), expectedNext[i]);
    }
    QCOMPARE(server.dataConnectionCount(), 3);
    // Skipping a busy port is not reported as an error as long as another port in the range works.
    QVERIFY(client.errors.isEmpty());
}

void TestFtpDataConn::activeOnePortRange()
{
    const quint16 only = freePortRun(1);
    QVERIFY(only != 0);
    ScriptedFtpServer server;
    DataProbe client;
    client.aimAt(server.port(), QStringLiteral("f.bin"));
    client.SetPassive(false);
    client.SetDataPortRangeStart(only);
    client.SetDataPortRangeEnd(only);
    QVERIFY(client.logIn());

    // The second round shows that the port can be bound again right after a transfer and that a
    // range of one port leads back to itself.
    for (int i = 0; i < 2; ++i) {
        QVERIFY(client.run(&TCustomFtpCli::GetAsync));
        QCOMPARE(client.done.last().ErrCode, uint16_t(0));
    }
    // The parentheses keep the macro from splitting its arguments at the comma inside the braces.
    QCOMPARE(announcedPorts(server), (QList<int>{only, only}));

    QTcpServer busy;
    QVERIFY(busy.listen(QHostAddress::Any, only));
    const qsizetype doneBefore = client.done.size();
    client.GetAsync();
    // Checked without waiting, so the error has to be raised inside the GetAsync call itself.
    QCOMPARE(client.errors, QStringList{QStringLiteral("All ports in DataPortRange are in use")});
    // Runs the event loop briefly, so that a completion queued by mistake would be delivered
    // before the count is compared.
    QTest::qWait(50);
    QCOMPARE(client.done.size(), doneBefore); // a usage error is no completion
    // Still the two from the loop: the failed attempt must not announce a port it could not open.
    QCOMPARE(countCommands(server, "PORT"), 2);
}

void TestFtpDataConn::activeRangeStartAboveEnd()
{
    ScriptedFtpServer server;
    DataProbe client;
    client.aimAt(server.port(), QStringLiteral("f.bin"));
    client.SetPassive(false);
    client.SetDataPortRangeStart(7000);
    client.SetDataPortRangeEnd(6000);
    QVERIFY(client.logIn());

    const qsizetype doneBefore = client.done.size();
    client.GetAsync();
    QCOMPARE(client.errors,
             QStringList{QStringLiteral("DataPortRangeEnd must be greater than DataPortRangeStart")});
    QTest::qWait(50);
    QCOMPARE(client.done.size(), doneBefore);
    // The range is rejected before anything about the data connection reaches the server.
    QCOMPARE(countCommands(server, "PORT"), 0);
}

void TestFtpDataConn::activeRangeFromZeroAnnouncesRealPort()
{
    ScriptedFtpServer server;
    DataProbe client;
    client.aimAt(server.port(), QStringLiteral("f.bin"));
    client.SetPassive(false);
    client.SetDataPortRangeStart(0);
    // Any real port will do as the end; it only has to lie above the start of 0 so that the range
    // is accepted.
    client.SetDataPortRangeEnd(freePortRun(1));
    QVERIFY(client.logIn());
    QVERIFY(client.run(&TCustomFtpCli::GetAsync));

    QCOMPARE(client.done.last().ErrCode, uint16_t(0));
    QCOMPARE(client.ByteCount(), server.retrSize());
    const QList<int> ports = announcedPorts(server);
    QCOMPARE(ports.size(), 1);
    QVERIFY(ports[0] > 0); // the port the system chose, not the 0 asked for
    QCOMPARE(server.dataConnectionCount(), 1);
}

// Provides an application object with an event loop but no GUI, which is enough for sockets and
// timers. The moc include after it is needed because the Q_OBJECT class is defined in a source
// file and not in a header.
QTEST_GUILESS_MAIN(TestFtpDataConn)
#include "tst_ftpdataconn.moc"
