// The control connection against the scripted server: open, greeting, the
// reply-line cutter under hostile input, the close handling and SendCommand.

#include "tst_ftpprobe.h"
#include "platform/wsocket.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTimer>
#include <QTest>

using Step = ScriptedFtpServer::Step;
using Script = ScriptedFtpServer::Script;
using Completion = ProbedFtpClient::Completion;

// Lets a Script be stored in a QVariant, which the table columns of type Script and QFETCH depend
// on. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(ScriptedFtpServer::Script)

namespace {

// Waits until `n` completions arrived, then a little longer to catch a second
// report of the same request.
bool settleOn(ProbedFtpClient &c, int n, int timeoutMs = 5000)
{
    // Waits for at least n, so an extra completion ends the wait as well and is then caught by the
    // exact comparison below. The count runs from the client's construction: after an open, the
    // next request is awaited with 2 and not 1.
    if (!QTest::qWaitFor([&] { return c.done.size() >= n; }, timeoutMs))
        return false;
    QTest::qWait(30);
    return c.done.size() == n;
}

// Gives one character per byte, so string lengths can be compared with byte counts and high bytes
// survive.
QString latin1(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}

} // namespace

// A typical test scripts the server, points a client at it, starts one asynchronous request and
// waits with settleOn before it looks at the results. Server and client share one thread and one
// event loop, so neither makes progress unless the test waits. Both are locals of the test, which
// gives each test a fresh connection.
class TestFtpControl : public QObject
{
    Q_OBJECT

private slots:
    void greeting_data();
    void greeting();
    void longGreetingThenClose();
    void openFailures_data();
    void openFailures();
    void openTriesEveryAddress_data();
    void openTriesEveryAddress();
    void closeBeforeGreeting();
    void notReadyWhileOpenRuns();
    void lineWhileIdleGoesNowhere();
    void finalLineWithoutHandler();
    void overlongLines_data();
    void overlongLines();
    void garbageAndZeroBytes();
    void endlessContinuationLines();
    void serverEndsTheSession_data();
    void serverEndsTheSession();
    void quitWithoutConnection();
    void quitAfterConnectionLost();
    void commandsAsShownAndSent();
    void onCommandRewritesToQuitWhileUnconnected();
    void featuresRecorded();
};

// An errCode of 0 means the open succeeded; a refused greeting reports its own reply code there.
// The lines are expected without their line ends, whichever form of line end the row sends.
void TestFtpControl::greeting_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<bool>("acceptLF");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("errCode");
    QTest::addColumn<int>("statusCode");

    auto one = [](const QByteArray &raw) { return Script{Step::reply(raw)}; };
    QTest::newRow("single line") << one("220 Ready\r\n") << true << QStringList{"220 Ready"} << 0 << 220;
    QTest::newRow("two lines, one event") << one("220-Welcome\r\n220 Ready\r\n") << true
                                          << QStringList{"220-Welcome", "220 Ready"} << 0 << 220;
    // The first piece holds just "22" and the rest comes 40 ms later, so the code must not be
    // judged before the line is complete.
    QTest::newRow("split after two digits") << ScriptedFtpServer::split("220 Ready\r\n", {2}, 40) << true
                                            << QStringList{"220 Ready"} << 0 << 220;
    // Six bytes are "220-a" and the CR, so the LF opens the second piece. With AcceptLF off, CR
    // and LF have to be recognised as a pair across two data events.
    QTest::newRow("split inside CR LF") << ScriptedFtpServer::split("220-a\r\n220 b\r\n", {6}, 40) << false
                                        << QStringList{"220-a", "220 b"} << 0 << 220;
    QTest::newRow("just the code") << one("220\r\n") << true << QStringList{"220"} << 0 << 220;
    QTest::newRow("lone LF") << one("220 Ready\n") << true << QStringList{"220 Ready"} << 0 << 220;
    // Any further CR before the LF is taken as part of the line end and does not appear in the
    // text.
    QTest::newRow("CR CR LF") << one("220 Ready\r\r\n") << true << QStringList{"220 Ready"} << 0 << 220;
    // With AcceptLF off only CR LF ends a line, so this is one line with an LF in its text. Its
    // start, "220 ", makes it final; the "220-" behind the LF has no meaning.
    QTest::newRow("lone LF is text without AcceptLF")
        << one("220 a\n220-b\r\n") << false << QStringList{"220 a\n220-b"} << 0 << 220;
    // Lines that do not start with a code are recorded, the empty one included, but do not finish
    // the reply. The client goes on waiting for a code.
    QTest::newRow("text lines before the code") << one("Hello\r\n\r\n220 Ready\r\n") << true
                                                << QStringList{"Hello", "", "220 Ready"} << 0 << 220;
    // A code followed by a blank ends the reply even if it differs from the code that opened it.
    // 230 is then judged as the greeting and refused, and "220 c" is never reported.
    QTest::newRow("other code in the middle ends the reply")
        << one("220-a\r\n230 b\r\n220 c\r\n") << true << QStringList{"220-a", "230 b"} << 230 << 230;
    QTest::newRow("421 refused") << one("421 Too many users\r\n") << true << QStringList{"421 Too many users"}
                                 << 421 << 421;
    // The number is read as a whole, so this is code 2201 and not a 220 with trailing text; the
    // open fails with 2201.
    QTest::newRow("code 2201") << one("2201abc\r\n") << true << QStringList{"2201abc"} << 2201 << 2201;

    // More lines than one data event takes (64): the rest come in later
    // passes of the event loop, in order, with nothing lost.
    QByteArray Long;
    QStringList LongLines;
    for (int i = 0; i < 300; ++i) {
        Long += "220-line " + QByteArray::number(i) + "\r\n";
        LongLines << QStringLiteral("220-line %1").arg(i);
    }
    QTest::newRow("300-line greeting") << one(Long + "220 Ready\r\n") << true << (LongLines + QStringList{"220 Ready"})
                                       << 0 << 220;
}

// Lines held back for a later pass of the event loop still come before the
// server's close: the greeting's last line is judged, then the close.
void TestFtpControl::longGreetingThenClose()
{
    QByteArray Long;
    for (int i = 0; i < 300; ++i)
        Long += "220-line " + QByteArray::number(i) + "\r\n";
    ScriptedFtpServer server;
    server.setGreeting(Script{Step::reply(Long + "220 Ready\r\n"), Step::closeControl()});
    ProbedFtpClient c;
    c.pointAt(server);
    c.OpenAsync();
    QVERIFY(settleOn(c, 1));
    QCOMPARE(c.done.first(), (Completion{ftpOpenAsync, 0}));
    // 300 continuation lines and the final one. The result is 0 although the server has closed,
    // because the open is decided by the last line and not by the close behind it.
    QCOMPARE(c.responses.size(), 301);
    QCOMPARE(c.responses.last(), QStringLiteral("220 Ready"));
    QCOMPARE(c.StatusCode(), 220);
}

void TestFtpControl::greeting()
{
    QFETCH(Script, script);
    QFETCH(bool, acceptLF);
    QFETCH(QStringList, lines);
    QFETCH(int, errCode);
    QFETCH(int, statusCode);

    ScriptedFtpServer server;
    server.setGreeting(script);
    ProbedFtpClient c;
    c.Options.set(ftpAcceptLF, acceptLF);
    c.pointAt(server);
    c.OpenAsync();
    // OpenAsync returns while the name is still being resolved; the rest happens in the event
    // loop, so results must not be read straight after the call.
    QCOMPARE(c.FtpState(), fstResolving);
    QVERIFY(settleOn(c, 1));
    QCOMPARE(c.done.first(), (Completion{ftpOpenAsync, uint16_t(errCode)}));
    QCOMPARE(c.responses, lines);
    QCOMPARE(c.shownReplies(), lines);
    QCOMPARE(c.StatusCode(), statusCode);
    QCOMPARE(c.FtpState(), fstReady);
    QVERIFY(c.errors.isEmpty());
    // The log ends each line with CR LF, whatever the server used, so a bare LF or a doubled CR on
    // the wire does not show in it.
    QCOMPARE(c.ResponseLog(), lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    if (errCode == 0) {
        QVERIFY(c.IsConnected());
        QCOMPARE(c.sessionConnected, 1);
        QVERIFY(c.ErrorMessage().isEmpty());
        // This order is what handlers of OnStateChange can rely on during a successful open. A
        // refused greeting makes no such promise here.
        QCOMPARE(c.states, (QList<TFtpState>{fstResolving, fstAwaitingGreeting, fstGreeted, fstReady}));
    } else {
        // Refused at the door: the line is the error, the close completes.
        QVERIFY(!c.IsConnected());
        QCOMPARE(c.sessionConnected, 0);
        QCOMPARE(c.ErrorMessage(), lines.last());
        QCOMPARE(c.RequestResult(), statusCode);
        // The client closes its side after a refusal. The server notices this a little later, so
        // the check has to wait for it.
        QTRY_VERIFY(!server.isControlOpen(0));
    }
}

void TestFtpControl::openFailures_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("errCode"); // -1: any socket error number

    // Listening on a port chosen by the system and closing it again gives a port number where
    // nothing answers, so the connection is refused without relying on a fixed number.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString closedPort = QString::number(closed.serverPort());
    closed.close();

    // Names under .invalid are reserved and do not resolve. The number of the lookup error is left
    // open, so the row only demands that there is one.
    QTest::newRow("unknown host") << "no-such-host.invalid" << "21" << "500 DNS lookup error - " << -1;
    QTest::newRow("refused") << "127.0.0.1" << closedPort
                             << "500 Connect error - " + SocketErrorText(WSAECONNREFUSED) << int(WSAECONNREFUSED);
    // The port is neither a number nor a known service, so the connect raises an exception instead
    // of failing later. It is turned into an ordinary failed completion with code 500, with the
    // exception's class name in the text.
    QTest::newRow("connect raises") << "127.0.0.1" << "no-such-service-name" << "500 ESocketException: " << 500;
}

void TestFtpControl::openFailures()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, prefix);
    QFETCH(int, errCode);

    ProbedFtpClient c;
    c.HostName = host;
    c.Port = port;
    c.OpenAsync();
    // Allows 10 seconds, as a real name lookup may take longer than the usual 5.
    QVERIFY(settleOn(c, 1, 10000));
    QCOMPARE(c.done.first().RqType, ftpOpenAsync);
    if (errCode < 0)
        QVERIFY2(c.done.first().ErrCode != 0 && c.done.first().ErrCode != 500, "the socket error number");
    else
        QCOMPARE(int(c.done.first().ErrCode), errCode);
    QVERIFY2(c.LastResponse().startsWith(prefix), qPrintable(c.LastResponse()));
    QCOMPARE(c.ErrorMessage(), c.LastResponse());
    // Two different numbers describe one failure: the completion of a refused connection carries
    // the socket error, while StatusCode and RequestResult are 500, the code at the start of the
    // made-up reply line.
    QCOMPARE(c.StatusCode(), 500);
    QCOMPARE(c.RequestResult(), 500);
    QCOMPARE(c.FtpState(), fstReady);
    QVERIFY(!c.IsConnected());
    // No session was ever established, so none may be reported as closed.
    QCOMPARE(c.sessionClosed, 0);
}

void TestFtpControl::openTriesEveryAddress_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("serverRuns");
    QTest::addColumn<int>("errCode");
    QTest::addColumn<QString>("lastResponse");
    const QString refused = "500 Connect error - " + SocketErrorText(WSAECONNREFUSED);
    QTest::newRow("ipv6 refuses, ipv4 answers") << "dual.test" << true << 0 << "220 Ready";
    // The server does run here, but the lookup gives only ::1, so the client has no second address
    // to go on to.
    QTest::newRow("ipv6 only, refused") << "v6only.test" << true << int(WSAECONNREFUSED) << refused;
    QTest::newRow("every address refuses") << "dual.test" << false << int(WSAECONNREFUSED) << refused;
}

// A name with an IPv6 and an IPv4 address, given by the injected lookup: the
// scripted server listens on 127.0.0.1 only, so ::1 refuses and the open goes
// on to the next address; when all refuse, the last refusal is the error.
void TestFtpControl::openTriesEveryAddress()
{
    QFETCH(QString, host);
    QFETCH(bool, serverRuns);
    QFETCH(int, errCode);
    QFETCH(QString, lastResponse);

    TWSocket::LookupForTests = [](const QString &name) {
        if (name == QLatin1String("v6only.test"))
            return QStringList{QStringLiteral("::1")};
        return QStringList{QStringLiteral("::1"), QStringLiteral("127.0.0.1")};
    };
    // The lookup hook is static and shared by all sockets. The guard resets it also when a failing
    // check leaves the test early, so later tests resolve names normally.
    const auto restore = qScopeGuard([] { TWSocket::LookupForTests = nullptr; });
    ScriptedFtpServer server;
    server.setGreeting("220 Ready\r\n");
    ProbedFtpClient c;
    c.pointAt(server);
    // Set after pointAt so that the test's name is the one in force, while the port of the
    // scripted server is kept.
    c.HostName = host;
    // The server on the free port goes out of scope at the end of this block, which releases the
    // port before the open starts.
    if (!serverRuns) {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        c.Port = QString::number(closed.serverPort());
    }
    c.OpenAsync();
    QVERIFY(settleOn(c, 1, 10000));
    QCOMPARE(c.done.first(), (Completion{ftpOpenAsync, uint16_t(errCode)}));
    QCOMPARE(c.LastResponse(), lastResponse);
    QCOMPARE(c.IsConnected(), errCode == 0);
    QCOMPARE(c.FtpState(), fstReady);
}

// An orderly close before any greeting completes the open with code 0. The error code alone
// therefore does not prove that there is a session; a caller also has to look at IsConnected(),
// which is false here.
void TestFtpControl::closeBeforeGreeting()
{
    ScriptedFtpServer server;
    server.setGreeting(Script{Step::closeControl()});
    ProbedFtpClient c;
    c.pointAt(server);
    c.OpenAsync();
    QVERIFY(settleOn(c, 1));
    QCOMPARE(c.done.first(), (Completion{ftpOpenAsync, 0}));
    QCOMPARE(c.FtpState(), fstReady);
    QVERIFY(!c.IsConnected());
    QCOMPARE(c.sessionClosed, 1);

    // The name is filled in so that the command fails for the missing connection and not for an
    // empty UserName. Being a usage error it adds no completion, and the count stays at 1.
    c.UserName = QStringLiteral("anonymous");
    c.UserAsync();
    QCOMPARE(c.errors, QStringList{QStringLiteral("FTP component not connected")});
    QTest::qWait(20);
    QCOMPARE(c.done.size(), 1);
}

void TestFtpControl::notReadyWhileOpenRuns()
{
    ScriptedFtpServer server;
    // The pause of 100 ms after "220" keeps the client in fstAwaitingGreeting long enough to try
    // further requests in that state.
    server.setGreeting(ScriptedFtpServer::split("220 Ready\r\n", {3}, 100));
    ProbedFtpClient c;
    c.pointAt(server);
    c.UserName = QStringLiteral("anonymous");
    c.OpenAsync();
    // The first attempt falls into the resolving phase; the other two follow while the greeting is
    // awaited. That makes three errors, and neither the state nor the running open is disturbed by
    // them.
    c.UserAsync();
    QVERIFY(QTest::qWaitFor([&] { return c.FtpState() == fstAwaitingGreeting && c.IsConnected(); }, 5000));
    c.UserAsync();
    c.OpenAsync();
    QCOMPARE(c.errors, QStringList(3, QStringLiteral("FTP component not ready")));
    QCOMPARE(c.FtpState(), fstAwaitingGreeting);
    QVERIFY(settleOn(c, 1));
    QCOMPARE(c.done.first(), (Completion{ftpOpenAsync, 0}));
    QCOMPARE(server.commandCount(), 0);

    c.OpenAsync(); // idle now, but connected
    QCOMPARE(c.errors.last(), QStringLiteral("FTP component already connected"));
}

void TestFtpControl::lineWhileIdleGoesNowhere()
{
    ScriptedFtpServer server;
    // The delay of 60 ms lets the open complete first, so the second line arrives when no request
    // is waiting. It is still displayed, but it neither changes StatusCode nor brings a
    // completion.
    server.setGreeting(Script{Step::reply("220 Ready\r\n"), Step::delay(60), Step::reply("200 Surprise\r\n")});
    ProbedFtpClient c;
    QVERIFY(openOn(c, server));
    QTRY_COMPARE(c.shownReplies(), (QStringList{"220 Ready", "200 Surprise"}));
    QCOMPARE(c.FtpState(), fstReady);
    QCOMPARE(c.StatusCode(), 220); // not read outside a greeting or a reply
    QVERIFY(settleOn(c, 1));
    QVERIFY(c.errors.isEmpty());
}

void TestFtpControl::finalLineWithoutHandler()
{
    ScriptedFtpServer server;
    // The delay of 80 ms leaves time to force the state below before these lines arrive.
    server.setGreeting(Script{Step::reply("220 Ready\r\n"), Step::delay(80),
                              Step::reply("250-a\r\n250 b\r\n251 c\r\n")});
    ProbedFtpClient c;
    QVERIFY(openOn(c, server));
    // Creates a state that requests do not lead to: a reply is expected, but no handler is set to
    // judge it. "250 b" is final, so it raises the error, and "251 c" stays unread behind it.
    c.SetFtpState(fstAwaitingReply); // nothing installed to judge a reply
    QTRY_COMPARE(c.errors, QStringList{QStringLiteral("Program error: FNext is nil")});
    QCOMPARE(c.StatusCode(), 250);
    QTest::qWait(30); // the rest stays held; the next event carries on
    QCOMPARE(c.responses, (QStringList{"220 Ready", "250-a", "250 b"}));
    QCOMPARE(c.done.size(), 1);
}

// The length includes the "220-" prefix but not the line end. The values lie around 4095, the
// longest piece that is handed out at once.
void TestFtpControl::overlongLines_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("acceptLF");
    QTest::newRow("4094, fits") << 4094 << true;
    QTest::newRow("4095, one buffer") << 4095 << true;
    QTest::newRow("4096") << 4096 << true;
    QTest::newRow("5000") << 5000 << true;
    QTest::newRow("5000 without AcceptLF") << 5000 << false;
    QTest::newRow("100000") << 100000 << true;
}

void TestFtpControl::overlongLines()
{
    QFETCH(int, length);
    QFETCH(bool, acceptLF);
    // A continuation line of `length` bytes (line end not counted), then the final line.
    QByteArray longLine = "220-" + QByteArray(length - 4, 'x');
    // A distinct last byte shows in the comparison below if the tail of the line is cut off or
    // misplaced.
    longLine[length - 1] = 'E';
    ScriptedFtpServer server;
    server.setGreeting(longLine + "\r\n220 Ready\r\n");
    ProbedFtpClient c;
    c.Options.set(ftpAcceptLF, acceptLF);
    QVERIFY(openOn(c, server, 10000));
    QVERIFY(settleOn(c, 1));
    // Over-long text comes out in pieces of at most 4095 bytes; nothing is
    // lost and the line after it is still read.
    QCOMPARE(c.responses.last(), QStringLiteral("220 Ready"));
    QStringList pieces = c.responses.mid(0, c.responses.size() - 1);
    qsizetype total = 0;
    for (const QString &p : pieces) {
        QVERIFY(p.size() <= 4095);
        total += p.size();
    }
    QCOMPARE(total, qsizetype(length));
    QCOMPARE(pieces.join(QString()), latin1(longLine));
    // Division rounded up: 4095 bytes give one piece, 4096 give two and 100000 give 25. Pieces are
    // therefore filled completely before a new one begins.
    QCOMPARE(pieces.size(), (length + 4094) / 4095);
}

void TestFtpControl::garbageAndZeroBytes()
{
    // Bytes of every kind except digits (which could form a reply code):
    // zero bytes, CR, LF, high bytes. Then a NUL inside a reply line.
    QRandomGenerator gen(20240611);
    QByteArray garbage;
    while (garbage.size() < 20000) {
        const char b = char(gen.bounded(256));
        if (b < '0' || b > '9')
            garbage.append(b);
    }
    ScriptedFtpServer server;
    // The length is given because the text contains a zero byte, at which a plain conversion from
    // the literal would stop. The 33 bytes begin with a CR LF that ends the last garbage line.
    server.setGreeting(garbage + QByteArray("\r\n220-zero\0byte here\r\n220 Ready\r\n", 33));
    ProbedFtpClient c;
    QVERIFY(openOn(c, server, 10000));
    QVERIFY(settleOn(c, 1));
    QCOMPARE(c.responses.last(), QStringLiteral("220 Ready"));
    // 18 characters are "220-zero", the zero byte and "byte here": the zero byte is kept as text
    // and does not cut the line.
    QCOMPARE(c.responses.at(c.responses.size() - 2), QString::fromLatin1("220-zero\0byte here", 18));
    QVERIFY(c.errors.isEmpty());

    // Every garbage byte is in some line; only line ends are gone.
    QStringList expected;
    // Rebuilds the expected lines by the client's own rule: cut at each LF, then drop the run of
    // CRs before it. A CR in the middle of a line stays.
    for (QByteArray line : (garbage + "\r\n").split('\n')) {
        while (line.endsWith('\r'))
            line.chop(1);
        expected.append(latin1(line));
    }
    expected.removeLast(); // nothing after the last LF
    // The last two responses, the line with the zero byte and the final one, were checked above
    // and are left out.
    QCOMPARE(c.responses.mid(0, c.responses.size() - 2), expected);
}

void TestFtpControl::endlessContinuationLines()
{
    QByteArray flood;
    // The padded number makes the lines equally long, 38 characters and CR LF, so the whole flood
    // is 800000 bytes.
    for (int i = 0; i < 20000; ++i)
        flood += "220-line " + QByteArray::number(i).rightJustified(6, '0') + " of an endless greeting\r\n";
    ScriptedFtpServer server;
    // The final line never comes and the connection stays open, so nothing but the client can end
    // this request.
    server.setGreeting(Script{Step::reply(flood), Step::stall()});
    ProbedFtpClient c;
    c.pointAt(server);
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // A timer in the same event loop can only fire if the client gives control back between
    // batches of lines. A loop that read until the data ran out would starve it.
    ticker.start(5);
    c.OpenAsync();
    QTRY_COMPARE_WITH_TIMEOUT(c.responses.size(), 20000, 20000);
    QVERIFY(ticks > 0); // the event loop kept running
    QVERIFY(c.done.isEmpty());
    QCOMPARE(c.FtpState(), fstAwaitingGreeting);
    // Every line is still reported, but the log is capped. With 40 characters per logged line, the
    // only whole number of lines between the two bounds is 1639, which makes 65560 characters.
    QVERIFY(c.ResponseLog().size() >= 65536);
    QVERIFY(c.ResponseLog().size() < 65536 + 64); // one line past the limit at most

    c.AbortAsync(); // the way out of a server that never finishes
    // The abort takes effect inside the call: state and connection are already reset here. The
    // open's completion still comes through the event loop, with code 0, so a caller gets one
    // report for the aborted request too.
    QCOMPARE(c.FtpState(), fstReady);
    QVERIFY(!c.IsConnected());
    QVERIFY(settleOn(c, 1));
    QCOMPARE(c.done.first(), (Completion{ftpOpenAsync, 0}));
    QTRY_VERIFY(!server.isControlOpen(0));
}

// Covers the ways a connection can end while USER waits for its reply. An orderly close completes
// the request with 0 and no error text; a reset gives 500 with a made-up reply line.
void TestFtpControl::serverEndsTheSession_data()
{
    QTest::addColumn<Script>("userScript");
    QTest::addColumn<int>("errCode");
    QTest::addColumn<QString>("errorPrefix");
    QTest::addColumn<int>("endState");
    QTest::newRow("orderly close, no reply") << Script{Step::closeControl()} << 0 << QString() << int(fstReady);
    // The text before the close has no line end, so it is not a reply and the 331 is not judged.
    QTest::newRow("half a line, then close") << Script{Step::reply("331 Pass"), Step::closeControl()} << 0
                                             << QString() << int(fstReady);
    // Completed by the refusal; the close that follows finds nothing to report.
    QTest::newRow("refusal, then close") << Script{Step::reply("530 No\r\n"), Step::closeControl()} << 530
                                         << "530 No" << int(fstStepDone);
    QTest::newRow("reset") << Script{Step::resetControl()} << 500 << "500 Control connection closed - "
                           << int(fstReady);
    // A continuation line leaves the reply open, so the reset still finds a request to complete.
    QTest::newRow("continuation, then reset") << Script{Step::reply("331-more\r\n"), Step::resetControl()} << 500
                                              << "500 Control connection closed - " << int(fstReady);
}

void TestFtpControl::serverEndsTheSession()
{
    QFETCH(Script, userScript);
    QFETCH(int, errCode);
    QFETCH(QString, errorPrefix);
    QFETCH(int, endState);
    ScriptedFtpServer server;
    server.on("USER", userScript);
    ProbedFtpClient c;
    QVERIFY(openOn(c, server));
    c.UserName = QStringLiteral("anonymous");
    c.UserAsync();
    // The open supplied the first completion, so USER is the second, and the close must not add a
    // third.
    QVERIFY(settleOn(c, 2));
    QCOMPARE(c.done.last(), (Completion{ftpUserAsync, uint16_t(errCode)}));
    // An empty prefix matches any text, so rows without one place no condition on the message
    // here.
    QVERIFY2(c.ErrorMessage().startsWith(errorPrefix), qPrintable(c.ErrorMessage()));
    QVERIFY(errorPrefix.isEmpty() || !c.ErrorMessage().isEmpty());
    QVERIFY(!c.IsConnected());
    QCOMPARE(c.sessionClosed, 1);
    QCOMPARE(c.FtpState(), TFtpState(endState));
}

// QUIT without a connection counts as success, so a caller can send it without checking first. The
// command is displayed inside the call, the client supplies the reply "200 not connected" itself,
// and the completion follows through the event loop.
void TestFtpControl::quitWithoutConnection()
{
    ProbedFtpClient c;
    c.QuitAsync();
    QCOMPARE(c.displays, QStringList{QStringLiteral("> QUIT")});
    QVERIFY(settleOn(c, 1));
    QCOMPARE(c.done.first(), (Completion{ftpQuitAsync, 0}));
    QCOMPARE(c.LastResponse(), QStringLiteral("200 not connected"));
    QCOMPARE(c.StatusCode(), 200);
    QVERIFY(c.ErrorMessage().isEmpty());
    QCOMPARE(c.FtpState(), fstReady);
}

void TestFtpControl::quitAfterConnectionLost()
{
    ScriptedFtpServer server;
    server.setGreeting(Script{Step::reply("220 Ready\r\n"), Step::closeControl()});
    ProbedFtpClient c;
    QVERIFY(openOn(c, server));
    // The close reaches the client some time after the open has completed, and QUIT must not be
    // tried before that.
    QTRY_VERIFY(!c.IsConnected());
    QCOMPARE(c.FtpState(), fstStepDone); // the open had already been reported
    c.QuitAsync();
    // QUIT is accepted in fstStepDone, the state the late close left behind, and is answered
    // locally: the server sees no command.
    QVERIFY(settleOn(c, 2));
    QCOMPARE(c.done.last(), (Completion{ftpQuitAsync, 0}));
    QCOMPARE(c.LastResponse(), QStringLiteral("200 not connected"));
    QCOMPARE(c.displays.last(), QStringLiteral("> QUIT"));
    QCOMPARE(server.commandCount(), 0);
}

void TestFtpControl::commandsAsShownAndSent()
{
    ScriptedFtpServer server;
    ProbedFtpClient c;
    QVERIFY(openOn(c, server));
    c.UserName = QStringLiteral("anonymous");
    c.PassWord = QStringLiteral("s3cret with spaces");
    c.UserAsync();
    QVERIFY(settleOn(c, 2));
    c.PassAsync();
    QVERIFY(settleOn(c, 3));
    QCOMPARE(c.done.last(), (Completion{ftpPassAsync, 0}));
    QVERIFY(c.displays.contains(QStringLiteral("> USER anonymous")));
    QVERIFY(c.displays.contains(QStringLiteral("> PASS ***")));
    // The password must appear in none of the displayed lines, not just be masked in the PASS
    // line.
    for (const QString &d : c.displays)
        QVERIFY2(!d.contains(QStringLiteral("s3cret")), qPrintable(d));
    // The masking applies to the display only; the server gets the real password with its blanks
    // unchanged.
    QCOMPARE(server.commands(), (QList<QByteArray>{"USER anonymous", "PASS s3cret with spaces"}));
    QCOMPARE(c.ResponseLog(), QStringLiteral("230 Logged in.\r\n")); // emptied by each command

    // OnCommand sees every command first and may replace it; what it leaves
    // is both shown and sent.
    QStringList seen;
    // Installed after the login, so `seen` starts with the next command. Cmd is a reference, and
    // assigning to it replaces the command before display and sending.
    c.OnCommand = [&](TCustomFtpCli *, QString &Cmd) {
        seen.append(Cmd);
        if (Cmd == QLatin1String("TYPE I"))
            Cmd = QStringLiteral("TYPE A");
    };
    // Binary is on by default, so this asks for TYPE I, which the handler turns into TYPE A.
    c.TypeSetAsync();
    QVERIFY(settleOn(c, 4));
    QCOMPARE(seen, QStringList{QStringLiteral("TYPE I")});
    QCOMPARE(server.commands().last(), QByteArray("TYPE A"));
    QVERIFY(c.displays.contains(QStringLiteral("> TYPE A")));
    QVERIFY(!c.displays.contains(QStringLiteral("> TYPE I")));
}

void TestFtpControl::onCommandRewritesToQuitWhileUnconnected()
{
    ProbedFtpClient c;
    c.FIsConnected = true; // believed connected, but the socket never was
    c.UserName = QStringLiteral("someone");
    // The rewritten text decides how the missing connection is treated: QUIT yields "200 not
    // connected" and success. The completion still names ftpUserAsync, because the request type
    // does not follow the rewrite.
    c.OnCommand = [](TCustomFtpCli *, QString &Cmd) { Cmd = QStringLiteral("QUIT"); };
    c.UserAsync();
    QVERIFY(settleOn(c, 1));
    QCOMPARE(c.done.first(), (Completion{ftpUserAsync, 0}));
    QCOMPARE(c.LastResponse(), QStringLiteral("200 not connected"));
    QCOMPARE(c.displays, QStringList{QStringLiteral("> QUIT")});
    QVERIFY(!c.IsConnected());

    // The same without the rewrite: 550, recorded as the error.
    c.OnCommand = nullptr;
    // The first attempt found the socket unconnected and cleared the flag, so it has to be set
    // again for the command to get as far as the socket.
    c.FIsConnected = true;
    c.UserAsync();
    QVERIFY(settleOn(c, 2));
    QCOMPARE(c.done.last(), (Completion{ftpUserAsync, 550}));
    QCOMPARE(c.ErrorMessage(), QStringLiteral("550 not connected"));
    QCOMPARE(c.RequestResult(), 550);
}

void TestFtpControl::featuresRecorded()
{
    ScriptedFtpServer server;
    // Nine feature lines between the opening and the final line of one reply. They begin with a
    // blank and carry no code, so they do not end it.
    server.on("FEAT", {Step::reply("211-Features:\r\n MDTM\r\n SIZE\r\n REST STREAM\r\n"
                                   " MLST type*;size*;modify*;\r\n AUTH TLS\r\n PROT C;P\r\n"
                                   " XCRC \"filename\" SP EP\r\n MODE Z\r\n MD5\r\n211 End\r\n")});
    server.on("MLST", {Step::reply("250-Listing\r\n type=file;size=5; f.bin\r\n250 End\r\n")});
    ProbedFtpClient c;
    QVERIFY(openOn(c, server));
    c.FeatAsync();
    QVERIFY(settleOn(c, 2));
    QCOMPARE(c.done.last(), (Completion{ftpFeatAsync, 0}));
    // Each recognised feature sets its own bit in a 16-bit mask; together the nine bits make
    // 0x9AB6. An exact comparison also catches a bit that is set without cause.
    QCOMPARE(c.ServerFeatures(), uint16_t(0x0010 | 0x0002 | 0x0004 | 0x0020 | 0x0200 | 0x0800
                                          | 0x8000 | 0x1000 | 0x0080));
    // The facts are kept as the text after the feature name, with the asterisks and the last
    // semicolon in place.
    QCOMPARE(c.MlstFacts(), QStringLiteral("type*;size*;modify*;"));
    // The opening line, nine features and the final line make 11, so the log holds the complete
    // reply.
    QCOMPARE(c.ResponseLog().count(QStringLiteral("\r\n")), 11);
    // "P" is looked for after position 5, and "PROT" holds the first one.
    QVERIFY(!(c.ServerFeatures() & 0x0400));

    // The file name has to be in place before the request starts, since the command is built from
    // it.
    c.HostFileName = QStringLiteral("f.bin");
    c.MlstAsync();
    QVERIFY(settleOn(c, 3));
    QCOMPARE(c.done.last(), (Completion{ftpMlstAsync, 0}));
    // The fact line is the one between the 250 lines, with its leading blank removed and the file
    // name still behind the facts.
    QCOMPARE(c.MlstFactLine, QStringLiteral("type=file;size=5; f.bin"));
}

// No GUI is needed, but sockets and timers rely on the event loop of the QCoreApplication created
// here. The moc file below belongs to the Q_OBJECT class defined in this source file.
QTEST_GUILESS_MAIN(TestFtpControl)
#include "tst_ftpcontrol.moc"
