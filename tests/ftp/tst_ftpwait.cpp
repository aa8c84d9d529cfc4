// The synchronous wait of TFtpClient: CallAndAwait, AwaitIdle and Timeout.

#include "platform/tick.h"
#include "tst_ftpprobe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

using Step = ScriptedFtpServer::Step;

namespace {

// A server that never answers USER, and the client opened on it, ready to send it.
bool openBeforeSilentUser(ScriptedFtpServer &server, ProbedFtpClient &c, int32_t timeout)
{
    // USER gets no reply, so a wait on UserAsync can end only from the client's side.
    server.on("USER", {Step::stall()});
    c.Timeout = timeout;
    c.UserName = QStringLiteral("anonymous");
    return openOn(c, server);
}

} // namespace

class TestFtpWait : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after every test function and every data row, so a tick moved by
    // AdvanceTickCount or SetTickCount doesn't leak into the next row.
    void cleanup() { ResetTickCount(); }
    void awaitedChain_data();
    void awaitedChain();
    void givesUpWith426();
    void timeoutZeroOutlivesAnyClockJump_data();
    void timeoutZeroOutlivesAnyClockJump();
    void deadlineAcrossTickWrap_data();
    void deadlineAcrossTickWrap();
    void exceptionGoesNoFurther();
    void leavesOnApplicationQuit();
};

void TestFtpWait::awaitedChain_data()
{
    QTest::addColumn<bool>("sleepWait");
    QTest::newRow("waiting for events") << false;
    QTest::newRow("yielding") << true;
}

// Each CallAndAwait result must match its request's outcome: true for the accepted steps, false
// for the 550. The 50 ms before that reply makes the wait really wait, in both modes.
void TestFtpWait::awaitedChain()
{
    QFETCH(bool, sleepWait);
    ScriptedFtpServer server;
    server.on("CWD", {Step::delay(50), Step::reply("550 No such directory\r\n")});
    ProbedFtpClient c;
    c.Options.set(ftpWaitUsingSleep, sleepWait);
    c.pointAt(server);
    c.UserName = QStringLiteral("anonymous");
    c.PassWord = QStringLiteral("guest@");
    c.HostDirName = QStringLiteral("/missing");
    QVERIFY(c.CallAndAwait(&TCustomFtpCli::OpenAsync));
    QVERIFY(c.CallAndAwait(&TCustomFtpCli::UserAsync));
    QCOMPARE(c.StatusCode(), 331);
    QVERIFY(c.CallAndAwait(&TCustomFtpCli::PassAsync));
    QVERIFY(!c.CallAndAwait(&TCustomFtpCli::CwdAsync));
    QCOMPARE(c.ErrorMessage(), QStringLiteral("550 No such directory"));
    QCOMPARE(c.StatusCode(), 550);
    QVERIFY(c.IsConnected()); // a refusal is no reason to abort
    QVERIFY(c.CallAndAwait(&TCustomFtpCli::QuitAsync));
    QVERIFY(!c.IsConnected());
}

void TestFtpWait::givesUpWith426()
{
    ScriptedFtpServer server;
    ProbedFtpClient c;
    QVERIFY(openBeforeSilentUser(server, c, 1));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!c.CallAndAwait(&TCustomFtpCli::UserAsync));
    // The limit is 1 second: 900 ms leaves room for timer granularity, 3500 ms for a slow machine.
    QVERIFY2(clock.elapsed() >= 900 && clock.elapsed() < 3500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(c.ErrorMessage(), QStringLiteral("426 Timeout"));
    QCOMPARE(c.StatusCode(), 426);
    QCOMPARE(c.FtpState(), fstReady);
    QVERIFY(!c.IsConnected()); // aborted
    // The server may notice the closed connection later than the client, so this is polled.
    QTRY_VERIFY(!server.isControlOpen(0));
}

void TestFtpWait::timeoutZeroOutlivesAnyClockJump_data()
{
    QTest::addColumn<int>("timeout");
    QTest::addColumn<bool>("result");
    QTest::newRow("no limit") << 0 << true;
    QTest::newRow("one second") << 1 << false;
}

// The reply needs 300 ms of real time, but the tick jumps 3,600,000 ms after 50 ms. A limit of 1
// second has then long passed and the wait fails; with 0 there is no deadline to pass, and the
// reply still arrives.
void TestFtpWait::timeoutZeroOutlivesAnyClockJump()
{
    QFETCH(int, timeout);
    QFETCH(bool, result);
    ScriptedFtpServer server;
    server.on("PWD", {Step::delay(300), Step::reply("257 \"/\"\r\n")});
    ProbedFtpClient c;
    QVERIFY(openOn(c, server));
    c.Timeout = timeout;
    // An hour passes on the tick while the reply is on its way.
    QTimer::singleShot(50, [] { AdvanceTickCount(3600 * 1000); });
    QCOMPARE(c.CallAndAwait(&TCustomFtpCli::PwdAsync), result);
    QCOMPARE(c.ErrorMessage().isEmpty(), result);
}

// Both starts lie 101 ms before a wrap, inside the 250 ms the reply takes. From 0xFFFFFF9B, a
// deadline 1000 ms ahead wraps to 899, so a plain "now >= deadline" would give up at once.
void TestFtpWait::deadlineAcrossTickWrap_data()
{
    QTest::addColumn<quint32>("start");
    QTest::newRow("signed wrap") << quint32(0x7FFFFFFFu - 100);
    QTest::newRow("unsigned wrap") << quint32(0xFFFFFFFFu - 100);
}

void TestFtpWait::deadlineAcrossTickWrap()
{
    QFETCH(quint32, start);
    ScriptedFtpServer server;
    server.on("PWD", {Step::delay(250), Step::reply("257 \"/\"\r\n")});
    ProbedFtpClient c;
    QVERIFY(openOn(c, server));
    c.Timeout = 1;
    // Set after the connection is open, so that connecting doesn't use up the 101 ms before the
    // wrap.
    SetTickCount(start); // runs on from here, crossing the wrap while we wait
    QVERIFY(c.CallAndAwait(&TCustomFtpCli::PwdAsync));
    QCOMPARE(c.ReplyDirectory(), QStringLiteral("/"));
}

// An exception raised while starting a request must come out as a false result, and the client
// must still take the next request.
void TestFtpWait::exceptionGoesNoFurther()
{
    ProbedFtpClient c;
    c.OnError = nullptr;
    QVERIFY(!c.CallAndAwait(&TCustomFtpCli::UserAsync)); // "UserName empty" raised
    QVERIFY(!c.CallAndAwait(&TCustomFtpCli::OpenAsync)); // empty host: fails, completes
    QCOMPARE(c.StatusCode(), 500);
}

// quit() leaves closingDown() false: the wait must still end with the
// application's event loop, not after Timeout (here none at all).
void TestFtpWait::leavesOnApplicationQuit()
{
    ScriptedFtpServer server;
    ProbedFtpClient c;
    QVERIFY(openBeforeSilentUser(server, c, 0));

    bool Returned = false;
    bool Result = true;
    qint64 QuitToReturnMs = -1;
    QElapsedTimer clock;
    // Started from a timer so that the wait runs nested inside exec(), where quit() has a loop to
    // end.
    QTimer::singleShot(0, [&] {
        Result = c.CallAndAwait(&TCustomFtpCli::UserAsync);
        Returned = true;
        QuitToReturnMs = clock.elapsed();
    });
    QTimer::singleShot(300, [&] {
        clock.start();
        QCoreApplication::quit();
    });
    // Bounded even if the wait misses the quit: the abort makes it return.
    QTimer::singleShot(5000, [&] { c.AbortAsync(); });
    QCoreApplication::exec();

    QVERIFY(Returned);
    // The fallback abort comes 4700 ms after the quit, so a wait that only the abort ended fails
    // this bound.
    QVERIFY2(QuitToReturnMs >= 0 && QuitToReturnMs < 1500, qPrintable(QString::number(QuitToReturnMs)));
    QVERIFY(!Result);
    // Leaving on quit is reported just like an expired limit, even though Timeout is 0 here.
    QCOMPARE(c.ErrorMessage(), QStringLiteral("426 Timeout"));
    QCOMPARE(c.StatusCode(), 426);
    QVERIFY(!c.IsConnected());
}

QTEST_GUILESS_MAIN(TestFtpWait)
#include "tst_ftpwait.moc"
