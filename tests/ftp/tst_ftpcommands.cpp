// The command layer and the sequence engine against the scripted server:
// login replies, accepted codes, usage errors, QUIT, abort and sequences.

#include "tst_ftpprobe.h"
#include "platform/wsocket.h"

#include <QCoreApplication>
#include <QTest>

using Step = ScriptedFtpServer::Step;
using Script = ScriptedFtpServer::Script;
using Completion = ProbedFtpClient::Completion;
using Commands = QList<QByteArray>;

namespace {

// Waits until the client has reported exactly n completions since it was built. The count includes
// the one from openOn, so a test that opens first and then issues one command passes 2. Both a
// time-out and a surplus completion give false.
bool settleOn(ProbedFtpClient &c, int n, int timeoutMs = 5000)
{
    // Waiting for at least n, not exactly n, lets an early surplus end the wait at once instead of
    // running into the time-out; the comparison at the end then rejects it.
    if (!QTest::qWaitFor([&] { return c.done.size() >= n; }, timeoutMs))
        return false;
    // Keeps the event loop running a little longer, so that a duplicate completion still queued is
    // delivered and counted. Without this pause a request that completes twice could pass.
    QTest::qWait(30);
    return c.done.size() == n;
}

// Builds the step set for a sequence from a braced list. The result is a set, so the order of the
// list and repeated entries make no difference.
TFtpSteps steps(std::initializer_list<TFtpStep> list)
{
    TFtpSteps s;
    for (TFtpStep st : list)
        s.set(st);
    return s;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot named before the suffix. Every test builds its own client, and its own server where it
// needs one, so no test depends on another having run.
class TestFtpCommands : public QObject
{
    Q_OBJECT

private slots:
    void singleCommandReplies_data();
    void singleCommandReplies();
    void emptySettingsComeFirst_data();
    void emptySettingsComeFirst();
    void commandsNeedAConnection();
    void proxyUserForm_data();
    void proxyUserForm();
    void emptyCodeListAcceptsBelow500_data();
    void emptyCodeListAcceptsBelow500();
    void repliesParsed_data();
    void repliesParsed();
    void restWithoutLocalFileSendsNothing();

    void connectSequence_data();
    void connectSequence();
    void sequenceRestoresLineBeforeQuit();
    void sequenceOpeningWhileConnected();
    void unbuiltStepFailsCleanly();
    void getWithPasvFailing_data();
    void getWithPasvFailing();
    void getWithoutConnection();

    void usageErrorInsideCompletionAbortsSilently();
    void bgHandlerKeepsConnection();
    void abortDuringSequence();
    void abortDuringSingleCommand();
    void abortDuringLookup();
    void destroyedWhileBusyIsSilent();
};

// Each row gives one command, the server's whole answer, the exact line expected on the wire, and
// the result. The error code is 0 when the command accepts the reply and otherwise the reply's own
// code, while the status is the reply code in both cases.
void TestFtpCommands::singleCommandReplies_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("rqType");
    QTest::addColumn<int>("errCode");
    QTest::addColumn<int>("status");

    QTest::newRow("USER 331") << "USER" << QByteArray("331 Password required\r\n") << QByteArray("USER anonymous")
                              << int(ftpUserAsync) << 0 << 331;
    QTest::newRow("USER 230") << "USER" << QByteArray("230 Welcome\r\n") << QByteArray("USER anonymous")
                              << int(ftpUserAsync) << 0 << 230;
    QTest::newRow("USER 530") << "USER" << QByteArray("530 Login incorrect\r\n") << QByteArray("USER anonymous")
                              << int(ftpUserAsync) << 530 << 530;
    // The hyphen after the code marks a line that is not the last. The reply ends at "331 Pass?",
    // so the two lines before it must not complete the request.
    QTest::newRow("USER multi-line 331") << "USER" << QByteArray("331-Hello\r\n331-there\r\n331 Pass?\r\n")
                                         << QByteArray("USER anonymous") << int(ftpUserAsync) << 0 << 331;
    // A final line ends the reply even when its code differs from the one that opened it, and the
    // final code is the one judged: 331 opens, 530 ends, the result is 530.
    QTest::newRow("USER reply ended by another code")
        << "USER" << QByteArray("331-Hello\r\n530 Go away\r\n") << QByteArray("USER anonymous") << int(ftpUserAsync)
        << 530 << 530;
    QTest::newRow("PASS 230") << "PASS" << QByteArray("230 Logged in\r\n") << QByteArray("PASS guest@")
                              << int(ftpPassAsync) << 0 << 230;
    QTest::newRow("PASS 332") << "PASS" << QByteArray("332 Need account\r\n") << QByteArray("PASS guest@")
                              << int(ftpPassAsync) << 0 << 332;
    QTest::newRow("PASS 530") << "PASS" << QByteArray("530 Login incorrect\r\n") << QByteArray("PASS guest@")
                              << int(ftpPassAsync) << 530 << 530;
    QTest::newRow("CWD 250") << "CWD" << QByteArray("250 Ok\r\n") << QByteArray("CWD /pub/a dir/b")
                             << int(ftpCwdAsync) << 0 << 250;
    QTest::newRow("CWD 257") << "CWD" << QByteArray("257 \"/pub\"\r\n") << QByteArray("CWD /pub/a dir/b")
                             << int(ftpCwdAsync) << 0 << 257;
    QTest::newRow("CWD 200") << "CWD" << QByteArray("200 Ok\r\n") << QByteArray("CWD /pub/a dir/b")
                             << int(ftpCwdAsync) << 0 << 200;
    QTest::newRow("CWD 550") << "CWD" << QByteArray("550 No such directory\r\n") << QByteArray("CWD /pub/a dir/b")
                             << int(ftpCwdAsync) << 550 << 550;
    QTest::newRow("TYPE 200") << "TYPE" << QByteArray("200 Type set to I\r\n") << QByteArray("TYPE I")
                              << int(ftpTypeSetAsync) << 0 << 200;
    QTest::newRow("TYPE 504") << "TYPE" << QByteArray("504 Not implemented\r\n") << QByteArray("TYPE I")
                              << int(ftpTypeSetAsync) << 504 << 504;
    // Acceptance depends on the codes listed for the command, not on the class of the reply. 250
    // is a positive reply, yet for TYPE it is an error and is passed on as error 250.
    QTest::newRow("TYPE 250 is not 200") << "TYPE" << QByteArray("250 Odd\r\n") << QByteArray("TYPE I")
                                         << int(ftpTypeSetAsync) << 250 << 250;
    QTest::newRow("QUIT 221") << "QUIT" << QByteArray("221 Bye\r\n") << QByteArray("QUIT") << int(ftpQuitAsync)
                              << 0 << 221;
    QTest::newRow("QUIT 500") << "QUIT" << QByteArray("500 What?\r\n") << QByteArray("QUIT") << int(ftpQuitAsync)
                              << 500 << 500;
}

// Sends one command on an open connection and checks the completion, the line sent, and every
// accessor that reports the reply.
void TestFtpCommands::singleCommandReplies()
{
    QFETCH(QString, op);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, sent);
    QFETCH(int, rqType);
    QFETCH(int, errCode);
    QFETCH(int, status);

    ScriptedFtpServer server;
    // The row's op serves both as the verb the server script is keyed on and as the key of the
    // method table below, so a new row needs an entry in that table as well.
    server.on(op.toLatin1(), {Step::reply(reply)});
    ProbedFtpClient c;
    QVERIFY(openOn(c, server));
    c.UserName = QStringLiteral("anonymous");
    c.PassWord = QStringLiteral("guest@");
    c.HostDirName = QStringLiteral("/pub/a dir/b");
    const QHash<QString, void (TCustomFtpCli::*)()> ops{
        {"USER", &TCustomFtpCli::UserAsync}, {"PASS", &TCustomFtpCli::PassAsync},
        {"CWD", &TCustomFtpCli::CwdAsync},   {"TYPE", &TCustomFtpCli::TypeSetAsync},
        {"QUIT", &TCustomFtpCli::QuitAsync},
    };
    (c.*ops.value(op))();
    // Checked before the event loop runs again: the call itself must leave the client waiting,
    // without help from any later event.
    QCOMPARE(c.FtpState(), fstAwaitingReply);
    // One completion from opening and one from the command.
    QVERIFY(settleOn(c, 2));
    QCOMPARE(c.done.last(), (Completion{TFtpRequest(rqType), uint16_t(errCode)}));
    // Comparing the whole list also shows that nothing extra was sent. In the CWD rows the path
    // goes out as it is, with its space and without quotes.
    QCOMPARE(server.commands(), Commands{sent});
    QCOMPARE(c.StatusCode(), status);
    QCOMPARE(c.RequestResult(), errCode);
    // Every reply ends in CRLF, so a plain split would leave an empty last element; skipping empty
    // parts makes last() the final reply line, "331 Pass?" in the multi-line row.
    const QString lastLine = QString::fromLatin1(reply).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts).last();
    QCOMPARE(c.LastResponse(), lastLine);
    // The error text is the final reply line on failure and must be empty on success.
    QCOMPARE(c.ErrorMessage(), errCode ? lastLine : QString());
    if (op == QLatin1String("QUIT")) {
        // QUIT closes whatever the reply said; the close completes it.
        QVERIFY(!c.IsConnected());
        QCOMPARE(c.sessionClosed, 1);
        // The server learns of the close through its own socket events, so this has to be polled
        // rather than checked once.
        QTRY_VERIFY(!server.isControlOpen(0));
    } else {
        // A refused command, even 530 to USER or PASS, leaves the connection open and the client
        // ready for another request.
        QCOMPARE(c.FtpState(), fstReady);
        QVERIFY(c.IsConnected());
    }
}

// The texts are compared exactly, including the exclamation mark that only the account message
// carries.
void TestFtpCommands::emptySettingsComeFirst_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("error");
    QTest::newRow("USER") << "USER" << "UserName empty";
    QTest::newRow("PASS") << "PASS" << "Password empty";
    QTest::newRow("CWD") << "CWD" << "HostDirName empty";
    QTest::newRow("ACCT") << "ACCT" << "Account empty!";
}

// Checks the order of the guards: an empty setting is reported before the busy state or the absent
// connection is looked at.
void TestFtpCommands::emptySettingsComeFirst()
{
    QFETCH(QString, op);
    QFETCH(QString, error);
    ProbedFtpClient c;
    c.SetFtpState(fstAwaitingReply); // busy and unconnected: the setting is still named
    const QHash<QString, void (TCustomFtpCli::*)()> ops{
        {"USER", &TCustomFtpCli::UserAsync},
        {"PASS", &TCustomFtpCli::PassAsync},
        {"CWD", &TCustomFtpCli::CwdAsync},
        {"ACCT", &TCustomFtpCli::AcctAsync},
    };
    (c.*ops.value(op))();
    // A single entry proves that the call stopped at the first guard and did not go on to report a
    // second problem.
    QCOMPARE(c.errors, QStringList{error});
    QVERIFY(c.displays.isEmpty());
    QCOMPARE(c.FtpState(), fstAwaitingReply);
    // Gives a completion that might have been queued the chance to arrive before the list is
    // checked for emptiness.
    QTest::qWait(10);
    QVERIFY(c.done.isEmpty());
}

// With no connection a command is a usage error reported at once through OnError, not a request
// that fails later, so no completion may follow.
void TestFtpCommands::commandsNeedAConnection()
{
    ProbedFtpClient c;
    // Without a name UserAsync would stop at "UserName empty" and never reach the connection
    // check.
    c.UserName = QStringLiteral("anonymous");
    c.UserAsync();
    c.TypeSetAsync();
    c.PwdAsync();
    QCOMPARE(c.errors, QStringList(3, QStringLiteral("FTP component not connected")));
    QVERIFY(c.displays.isEmpty());
    // A rejected call must not leave its request type behind, since no request was started.
    QCOMPARE(c.RequestType(), ftpNone);
    QTest::qWait(10);
    QVERIFY(c.done.isEmpty());
}

// Through a proxy the USER argument names the target host. The port is added only when it is not
// the standard one, which may be written as 21 or as "ftp" in either case: 2121 gives
// "@ftp.example:2121".
void TestFtpCommands::proxyUserForm_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ftp") << "ftp" << "> USER anonymous@ftp.example";
    QTest::newRow("FTP") << "FTP" << "> USER anonymous@ftp.example";
    QTest::newRow("21") << "21" << "> USER anonymous@ftp.example";
    QTest::newRow("2121") << "2121" << "> USER anonymous@ftp.example:2121";
}

void TestFtpCommands::proxyUserForm()
{
    QFETCH(QString, port);
    QFETCH(QString, shown);
    ProbedFtpClient c;
    c.SetConnectionType(ftpProxy);
    c.UserName = QStringLiteral("anonymous");
    c.HostName = QStringLiteral("ftp.example");
    c.Port = port;
    c.FIsConnected = true; // believed connected; the socket is not, so nothing is sent
    c.UserAsync();
    // The command line is displayed during the call itself, before the event loop runs, so the
    // form of the name can be checked without a proxy.
    QCOMPARE(c.displays, QStringList{shown});
    // Nothing was opened here, so the failed USER accounts for the only completion.
    QVERIFY(settleOn(c, 1));
    QCOMPARE(c.done.first(), (Completion{ftpUserAsync, 550}));
}

// The rows sit on both sides of the limit: 499 is accepted, 500 is not, and 999 shows that there
// is no upper bound beyond which a code counts as success again.
void TestFtpCommands::emptyCodeListAcceptsBelow500_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("errCode");
    QTest::newRow("200") << QByteArray("200 Fine\r\n") << 0;
    QTest::newRow("499") << QByteArray("499 Odd but fine\r\n") << 0;
    QTest::newRow("500") << QByteArray("500 Unknown\r\n") << 500;
    QTest::newRow("999") << QByteArray("999 Nonsense\r\n") << 999;
}

void TestFtpCommands::emptyCodeListAcceptsBelow500()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, errCode);
    ScriptedFtpServer server;
    server.on("SITE", {Step::reply(reply)});
    ProbedFtpClient c;
    QVERIFY(openOn(c, server));
    // QuoteAsync takes the raw command line from LocalFileName; the server script is keyed on its
    // first word, SITE.
    c.LocalFileName = QStringLiteral("SITE CHMOD 644 f");
    c.QuoteAsync();
    // A zero in the first slot stands for an empty list, which is what selects the below-500 rule
    // tested here.
    QCOMPARE(c.AcceptedCodes[0], 0u);
    QVERIFY(settleOn(c, 2));
    QCOMPARE(c.done.last(), (Completion{ftpQuoteAsync, uint16_t(errCode)}));
    QCOMPARE(server.commands(), Commands{"SITE CHMOD 644 f"});
}

// Inside the quoted path of a 257 reply a doubled quote stands for one quote, so the path in the
// PWD row ends in "quote" with its quotes kept. The size is larger than 32 bits can hold, which
// catches a narrowing conversion.
void TestFtpCommands::repliesParsed_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("field");
    QTest::newRow("PWD") << "PWD" << QByteArray("257 \"/pub/with \"\"quote\"\"\" is current\r\n")
                         << "/pub/with \"quote\"";
    QTest::newRow("CDUP without quotes") << "CDUP" << QByteArray("250 Okay\r\n") << "";
    QTest::newRow("SIZE") << "SIZE" << QByteArray("213 123456789012\r\n") << "123456789012";
    QTest::newRow("MDTM") << "MDTM" << QByteArray("213 20240102030405\r\n") << "2024-01-02T03:04:05Z";
    // An unreadable time does not fail the request: the code is still accepted, and the invalid
    // date converts to an empty string.
    QTest::newRow("MDTM garbage") << "MDTM" << QByteArray("213 yesterday\r\n") << "";
    // No accessor is compared for SYST; the row checks only the successful completion and the
    // single command.
    QTest::newRow("SYST") << "SYST" << QByteArray("215 UNIX Type: L8\r\n") << "";
}

void TestFtpCommands::repliesParsed()
{
    QFETCH(QString, op);
    QFETCH(QByteArray, reply);
    QFETCH(QString, field);
    ScriptedFtpServer server;
    server.on(op.toLatin1(), {Step::reply(reply)});
    ProbedFtpClient c;
    QVERIFY(openOn(c, server));
    c.HostFileName = QStringLiteral("f.bin");
    const QHash<QString, void (TCustomFtpCli::*)()> ops{
        {"PWD", &TCustomFtpCli::PwdAsync},   {"CDUP", &TCustomFtpCli::CDupAsync},
        {"SIZE", &TCustomFtpCli::SizeAsync}, {"MDTM", &TCustomFtpCli::MdtmAsync},
        {"SYST", &TCustomFtpCli::SystAsync},
    };
    (c.*ops.value(op))();
    QVERIFY(settleOn(c, 2));
    QCOMPARE(c.done.last().ErrCode, uint16_t(0));
    if (op == QLatin1String("PWD") || op == QLatin1String("CDUP"))
        QCOMPARE(c.ReplyDirectory(), field);
    else if (op == QLatin1String("SIZE"))
        QCOMPARE(QString::number(c.RemoteFileSize()), field);
    else if (op == QLatin1String("MDTM"))
        QCOMPARE(c.RemoteFileTime().toString(Qt::ISODate), field);
    QCOMPARE(server.commands().size(), 1);
}

// When the local file does not exist there is nothing to resume. The request still completes, with
// success, but sends no REST and leaves the restart position at -1.
void TestFtpCommands::restWithoutLocalFileSendsNothing()
{
    ScriptedFtpServer server;
    ProbedFtpClient c;
    QVERIFY(openOn(c, server));
    c.LocalFileName = QStringLiteral("/nonexistent/quindral/file");
    c.RestAsync();
    QVERIFY(settleOn(c, 2));
    QCOMPARE(c.done.last(), (Completion{ftpRestAsync, 0}));
    QCOMPARE(c.RestartPosition(), int64_t(-1));
    QCOMPARE(server.commandCount(), 0);
}

// The sent column shows which steps were skipped. After 230 to USER no PASS follows, and ACCT
// follows only a 332 to PASS, and only in the connect sequence. An empty passReply means that PASS
// is not scripted.
void TestFtpCommands::connectSequence_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<QByteArray>("userReply");
    QTest::addColumn<QByteArray>("passReply");
    QTest::addColumn<Commands>("sent");
    QTest::addColumn<int>("errCode");
    QTest::newRow("USER 331, PASS 230: no ACCT") << int(ftpConnectAsync)
        << QByteArray("331 Pass?\r\n") << QByteArray("230 In\r\n") << Commands{"USER u", "PASS p"} << 0;
    QTest::newRow("USER 230: PASS and ACCT skipped") << int(ftpConnectAsync)
        << QByteArray("230 In\r\n") << QByteArray() << Commands{"USER u"} << 0;
    QTest::newRow("PASS 332: ACCT runs") << int(ftpConnectAsync)
        << QByteArray("331 Pass?\r\n") << QByteArray("332 Account?\r\n")
        << Commands{"USER u", "PASS p", "ACCT acct"} << 0;
    QTest::newRow("PASS 530 ends it") << int(ftpConnectAsync)
        << QByteArray("331 Pass?\r\n") << QByteArray("530 No\r\n") << Commands{"USER u", "PASS p"} << 530;
    // The login alone: an account is never offered, even when one is set.
    QTest::newRow("login: USER 331, PASS 230") << int(ftpLoginAsync)
        << QByteArray("331 Pass?\r\n") << QByteArray("230 In\r\n") << Commands{"USER u", "PASS p"} << 0;
    QTest::newRow("login: USER 230, PASS skipped") << int(ftpLoginAsync)
        << QByteArray("230 In\r\n") << QByteArray() << Commands{"USER u"} << 0;
    QTest::newRow("login: PASS 332, no ACCT") << int(ftpLoginAsync)
        << QByteArray("331 Pass?\r\n") << QByteArray("332 Account?\r\n") << Commands{"USER u", "PASS p"} << 0;
    QTest::newRow("login: PASS 530 ends it") << int(ftpLoginAsync)
        << QByteArray("331 Pass?\r\n") << QByteArray("530 No\r\n") << Commands{"USER u", "PASS p"} << 530;
}

void TestFtpCommands::connectSequence()
{
    QFETCH(int, request);
    QFETCH(QByteArray, userReply);
    QFETCH(QByteArray, passReply);
    QFETCH(Commands, sent);
    QFETCH(int, errCode);
    ScriptedFtpServer server;
    server.on("USER", {Step::reply(userReply)});
    if (!passReply.isEmpty())
        server.on("PASS", {Step::reply(passReply)});
    // Scripted in every row, so an ACCT sent by mistake would be answered and then show up in the
    // list of commands.
    server.on("ACCT", {Step::reply("202 Not needed\r\n")});
    ProbedFtpClient c;
    c.pointAt(server);
    c.UserName = QStringLiteral("u");
    c.PassWord = QStringLiteral("p");
    c.Account = QStringLiteral("acct");
    if (request == ftpLoginAsync)
        c.LoginAsync();
    else
        c.ConnectAsync();
    // The sequence opens the connection itself, and its open, USER, PASS and ACCT steps together
    // yield one completion, hence 1 and not 2.
    QVERIFY(settleOn(c, 1));
    QCOMPARE(c.done.first(), (Completion{TFtpRequest(request), uint16_t(errCode)}));
    QCOMPARE(server.commands(), sent);
    // This holds for the 530 rows too: a failed login ends the sequence but does not close the
    // connection.
    QVERIFY(c.IsConnected());
    QVERIFY(!c.HighLevelActive);
    QCOMPARE(c.FtpState(), fstReady);
    if (errCode)
        QCOMPARE(c.ErrorMessage(), QStringLiteral("530 No"));
    // The steps in between were reported nowhere but in the display.
    QVERIFY(c.states.count(fstStepDone) >= sent.size());
}

// SystemAsync connects, logs in, asks and quits on its own. The answer the caller wants is the one
// to SYST, so the reply to QUIT must not replace it in LastResponse and StatusCode.
void TestFtpCommands::sequenceRestoresLineBeforeQuit()
{
    ScriptedFtpServer server;
    server.on("SYST", {Step::reply("215 UNIX Type: L8\r\n")});
    ProbedFtpClient c;
    c.pointAt(server);
    c.UserName = QStringLiteral("anonymous");
    c.PassWord = QStringLiteral("guest@");
    c.SystemAsync();
    QVERIFY(settleOn(c, 1));
    QCOMPARE(c.done.first(), (Completion{ftpSystemAsync, 0}));
    QCOMPARE(server.commands(), (Commands{"USER anonymous", "PASS guest@", "SYST", "QUIT"}));
    QCOMPARE(c.LastResponse(), QStringLiteral("215 UNIX Type: L8"));
    QCOMPARE(c.StatusCode(), 215);
    QVERIFY(!c.IsConnected());
    QCOMPARE(c.FtpState(), fstReady);
    // Shows that the 221 did arrive and was displayed, so the 215 above was put back after it and
    // not merely left standing.
    QVERIFY(c.shownReplies().contains(QStringLiteral("221 Goodbye.")));
}

// A sequence that begins by opening is refused as a usage error when a connection exists. The one
// completion counted is from openOn, and the existing connection carries no command.
void TestFtpCommands::sequenceOpeningWhileConnected()
{
    ScriptedFtpServer server;
    ProbedFtpClient c;
    QVERIFY(openOn(c, server));
    c.UserName = QStringLiteral("anonymous");
    c.ConnectAsync();
    QCOMPARE(c.errors, QStringList{QStringLiteral("FTP component already connected")});
    QTest::qWait(10);
    QCOMPARE(c.done.size(), 1);
    QCOMPARE(server.commandCount(), 0);
}

// A step the engine cannot carry out must end the sequence with an ordinary failed completion
// under the sequence's own request type, and must not leave it active.
void TestFtpCommands::unbuiltStepFailsCleanly()
{
    ScriptedFtpServer server;
    ProbedFtpClient c;
    QVERIFY(openOn(c, server));
    c.StartHighLevelAsync(ftpDirAsync, steps({stepList}));
    QVERIFY(settleOn(c, 2));
    QCOMPARE(c.done.last(), (Completion{ftpDirAsync, 550}));
    QCOMPARE(c.ErrorMessage(), QStringLiteral("550 LIST not supported"));
    QCOMPARE(c.FtpState(), fstReady);
    QVERIFY(!c.HighLevelActive);
    QCOMPARE(server.commandCount(), 0);
}

// Both rows complete with 500, so the kind of failure is what tells a refusal by the server from a
// lost connection.
void TestFtpCommands::getWithPasvFailing_data()
{
    QTest::addColumn<ScriptedFtpServer::Script>("pasv");
    QTest::addColumn<QString>("errorMessage");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("kind");
    QTest::newRow("refused") << ScriptedFtpServer::Script{Step::reply("500 PASV refused\r\n")}
                             << "500 PASV refused" << true << "reply";
    // The next step would find no connection: the sequence fails instead of
    // stopping without a word.
    QTest::newRow("control closed instead of a reply")
        << ScriptedFtpServer::Script{Step::closeControl()} << "500 Control connection closed - no final reply to PASV"
        << false << "network";
}

void TestFtpCommands::getWithPasvFailing()
{
    QFETCH(ScriptedFtpServer::Script, pasv);
    QFETCH(QString, errorMessage);
    QFETCH(bool, connected);
    ScriptedFtpServer server;
    server.on("PASV", pasv);
    ProbedFtpClient c;
    QVERIFY(openOn(c, server));
    // Passive mode makes PASV the first command of the transfer, which is where the script makes
    // it fail.
    c.SetPassive(true);
    c.HostFileName = QStringLiteral("f.bin");
    c.LocalFileName = QStringLiteral("nul");
    c.GetAsync();
    QVERIFY(settleOn(c, 2));
    QCOMPARE(c.done.last(), (Completion{ftpGetAsync, 500}));
    // PASV alone: after it fails, the steps that would follow, such as RETR, must not be sent.
    QCOMPARE(server.commands(), Commands{"PASV"});
    QCOMPARE(c.ErrorMessage(), errorMessage);
    QTEST(FailureKindName(c.Failure().Kind), "kind");
    // The failure is reported through the completion only; a usage error as well would mean that a
    // later step had been started on the dead connection.
    QCOMPARE(c.errors, QStringList());
    QCOMPARE(c.IsConnected(), connected);
    QCOMPARE(c.FtpState(), fstReady);
}

// GetAsync needs an existing connection and is refused at the call. The set of pending steps must
// be empty afterwards, or later activity could start a transfer nobody asked for.
void TestFtpCommands::getWithoutConnection()
{
    ProbedFtpClient c;
    c.SetPassive(true);
    c.HostFileName = QStringLiteral("f.bin");
    c.LocalFileName = QStringLiteral("nul");
    c.GetAsync();
    QCOMPARE(c.errors, QStringList{QStringLiteral("FTP component not connected")});
    QTest::qWait(10);
    QVERIFY(c.done.isEmpty());
    QVERIFY(c.PendingSteps.none());
}

// With no OnError handler a usage error is raised as an exception. Raised inside a completion
// handler, it has no caller to return to, so the client catches it and aborts, closing the
// connection without another completion or display text.
void TestFtpCommands::usageErrorInsideCompletionAbortsSilently()
{
    ScriptedFtpServer server;
    ProbedFtpClient c;
    c.OnError = nullptr; // as the program runs: usage errors raise
    c.pointAt(server);
    c.UserName = QStringLiteral("anonymous"); // and no password
    c.afterDone = [&](TFtpRequest rq, uint16_t) {
        if (rq == ftpOpenAsync)
            c.UserAsync();
        else if (rq == ftpUserAsync && c.StatusCode() == 331)
            c.PassAsync(); // "Password empty" raised inside the completion
    };
    c.OpenAsync();
    QVERIFY(settleOn(c, 2));
    QTRY_VERIFY(!server.isControlOpen(0));
    // Taken once the server has seen the close, so any text that the abort displayed late would
    // make the second comparison fail.
    const QStringList displaysAtAbort = c.displays;
    QTest::qWait(30);
    QCOMPARE(c.done.size(), 2); // open and USER; nothing for the abort
    QCOMPARE(c.displays, displaysAtAbort);
    QVERIFY(!c.IsConnected());
    QCOMPARE(c.FtpState(), fstReady);
    QCOMPARE(server.commands(), Commands{"USER anonymous"});
}

// The counterpart of the silent abort: an OnBgException handler receives the exception and, by
// setting CanClose to false, keeps the connection and leaves the client ready.
void TestFtpCommands::bgHandlerKeepsConnection()
{
    ScriptedFtpServer server;
    ProbedFtpClient c;
    c.OnError = nullptr;
    QStringList seen;
    c.OnBgException = [&](TCustomFtpCli *, const std::exception &e, bool &CanClose) {
        seen.append(QString::fromUtf8(e.what()));
        CanClose = false;
    };
    c.afterDone = [&](TFtpRequest rq, uint16_t) {
        if (rq == ftpOpenAsync)
            c.PassAsync();
    };
    QVERIFY(openOn(c, server));
    QTRY_COMPARE(seen, QStringList{QStringLiteral("Password empty")});
    // Leaves time for a close to happen, since the connection would still look open immediately
    // after the handler returned.
    QTest::qWait(30);
    QVERIFY(c.IsConnected());
    QVERIFY(server.isControlOpen(0));
    QCOMPARE(c.FtpState(), fstReady);
}

// Aborting a sequence completes it once, under the sequence's request type and with 426, and the
// failure counts as local because neither the server nor the network caused it.
void TestFtpCommands::abortDuringSequence()
{
    ScriptedFtpServer server;
    server.on("USER", {Step::stall()});
    ProbedFtpClient c;
    c.pointAt(server);
    c.UserName = QStringLiteral("anonymous");
    c.ConnectAsync();
    // Waits until USER has reached the server, which then stalls, so the abort is certain to fall
    // while a reply is awaited.
    QTRY_COMPARE(server.commandCount(), 1);
    QCOMPARE(c.FtpState(), fstAwaitingReply);
    c.AbortAsync();
    // The client is ready as soon as AbortAsync returns; the completion is awaited only
    // afterwards.
    QCOMPARE(c.FtpState(), fstReady);
    QVERIFY(settleOn(c, 1));
    QCOMPARE(c.done.first(), (Completion{ftpConnectAsync, 426}));
    QCOMPARE(c.ErrorMessage(), QStringLiteral("426 Operation aborted."));
    QCOMPARE(c.Failure().Kind, TFailureKind::Local);
    QCOMPARE(c.sessionClosed, 1);
    QTRY_VERIFY(!server.isControlOpen(0));
}

// Unlike a sequence, an aborted single command gets no code of its own, so a handler cannot tell
// the abort from success by the error code and has to look at the connection.
void TestFtpCommands::abortDuringSingleCommand()
{
    ScriptedFtpServer server;
    server.on("CWD", {Step::stall()});
    ProbedFtpClient c;
    QVERIFY(openOn(c, server));
    c.HostDirName = QStringLiteral("/pub");
    c.CwdAsync();
    QTRY_COMPARE(server.commandCount(), 1);
    c.AbortAsync();
    QVERIFY(settleOn(c, 2));
    // Completed with the result of the last judged reply: the greeting's 0.
    QCOMPARE(c.done.last(), (Completion{ftpCwdAsync, 0}));
    QCOMPARE(c.FtpState(), fstReady);
    QVERIFY(!c.IsConnected());

    c.AbortAsync(); // nothing left to abort: nothing happens
    QVERIFY(settleOn(c, 2));
}

// The abort follows the open with no event loop in between, so the result of the lookup cannot
// have been delivered yet. An open aborted this early reports no completion at all.
void TestFtpCommands::abortDuringLookup()
{
    ScriptedFtpServer server;
    ProbedFtpClient c;
    c.pointAt(server);
    c.OpenAsync();
    c.AbortAsync();
    QCOMPARE(c.FtpState(), fstReady);
    // Gives the late result time to arrive, so that a wrongly started connection would show up as
    // a session on the server.
    QTest::qWait(100);
    QCOMPARE(server.sessionCount(), 0); // the lookup's late result starts nothing
    QVERIFY(c.done.isEmpty());

    QVERIFY(openOn(c, server)); // and the component is usable again
}

// Deleting the client in the middle of a request must neither call a handler nor send anything
// more; the socket simply closes.
void TestFtpCommands::destroyedWhileBusyIsSilent()
{
    ScriptedFtpServer server;
    server.on("CWD", {Step::delay(30), Step::reply("250 Ok\r\n")});
    int notifications = 0;
    // Allocated on the heap so that the test chooses the moment of destruction, while the server
    // and the counter outlive the client.
    auto *c = new ProbedFtpClient;
    QVERIFY(openOn(*c, server));
    c->HostDirName = QStringLiteral("/pub");
    c->CwdAsync();
    QTRY_COMPARE(server.commandCount(), 1);
    // A completion already queued, a reply on its way: neither may surface.
    c->OnRequestDone = [&](TCustomFtpCli *, TFtpRequest, uint16_t) { ++notifications; };
    c->OnDisplay = [&](TCustomFtpCli *, QString &) { ++notifications; };
    c->OnStateChange = [&](TCustomFtpCli *) { ++notifications; };
    c->OnSessionClosed = [&](TCustomFtpCli *, uint16_t) { ++notifications; };
    delete c;
    QTRY_VERIFY(!server.isControlOpen(0));
    // Longer than the 30 ms the server waits before replying, so the reply falls due while the
    // test is still watching.
    QTest::qWait(60);
    QCOMPARE(notifications, 0);
    QCOMPARE(server.commands(), Commands{"CWD /pub"}); // neither ABOR nor QUIT
}

// Runs the tests with a QCoreApplication: they need the event loop for sockets and timers but no
// windows.
QTEST_GUILESS_MAIN(TestFtpCommands)
#include "tst_ftpcommands.moc"
