// The component without a network: defaults, setters, the reply-field
// readers, and the completion machinery (posting, delivery, usage errors).

#include "ftp/ftpreplyfields.h"
#include "ftp/messagewindow.h"
#include "platform/tick.h"
#include "tst_ftpprobe.h"
#include "platform/wsocket.h"

#include <QCoreApplication>
#include <QTest>

using Completion = ProbedFtpClient::Completion;

// Qt Test runs the private slots in declared order and calls a slot ending in _data first, to fill
// the rows its namesake then fetches. Tests that need a client build their own, so no component
// state carries over from one to the next. Most use ProbedFtpClient, which opens internal members
// to the test and collects what the callbacks report in lists such as errors, done and states.
class TestFtpComponent : public QObject
{
    Q_OBJECT

private slots:
    void defaultsOfANewComponent();
    void passiveFollowsConnectionType_data();
    void passiveFollowsConnectionType();
    void connectionTypeSetsSocksOnBothSockets();
    void connectionTypeRefusedWhileConnected();
    void portRangeSetters_data();
    void portRangeSetters();
    void shareModeMapping_data();
    void shareModeMapping();
    void socksSettingsLiveInBothSockets();

    void readInteger_data();
    void readInteger();
    void readInt64();
    void readWordAndQuoted_data();
    void readWordAndQuoted();

    void finishRequestPostsAndReportsOnce();
    void requestTypeIsReadAtDelivery();
    void destroyedComponentDropsQueuedCompletion();
    void destroyedInsideOwnCompletionIsSafe();
    void stateChangeFiresOnlyOnChange();
    void usageErrorWithAndWithoutOnError();
    void ensureIdle_data();
    void ensureIdle();
    void exceptionsFromOwnerNeverEscape_data();
    void exceptionsFromOwnerNeverEscape();
    void progressReportsAndAborts();
};

// Uses the plain TFtpClient and not the probe, because the probe installs handlers to fill its
// lists and the check for unset callbacks below would then fail.
void TestFtpComponent::defaultsOfANewComponent()
{
    TFtpClient c;
    QCOMPARE(c.FtpState(), fstReady);
    QVERIFY(c.Binary());
    QVERIFY(!c.Passive());
    QCOMPARE(c.Port, QStringLiteral("ftp"));
    QCOMPARE(c.ProxyPort, QStringLiteral("ftp"));
    QCOMPARE(c.LocalAddr, QStringLiteral("0.0.0.0"));
    // The options are a set of bits, so this asks for exactly one bit, at position ftpAcceptLF.
    // Another option switched on by default would fail here.
    QCOMPARE(c.Options, TFtpOptions(1u << ftpAcceptLF));
    QCOMPARE(c.ShareMode(), ftpShareExclusive);
    QCOMPARE(c.ConnectionType(), ftpDirect);
    QCOMPARE(c.Timeout, 15);
    QVERIFY(!c.MultiThreaded);
    QCOMPARE(c.BandwidthLimit, 10000);
    QCOMPARE(c.BandwidthSampling, 1000);
    QCOMPARE(c.DataPortRangeStart(), 0u);
    QCOMPARE(c.DataPortRangeEnd(), 0u);
    QVERIFY(!c.IsConnected());
    QVERIFY(!c.DisplayFileFlag);
    QCOMPARE(c.RequestType(), ftpNone);
    QCOMPARE(c.StatusCode(), 0);
    QVERIFY(c.HostName.isEmpty() && c.UserName.isEmpty() && c.PassWord.isEmpty());
    QVERIFY(c.LastResponse().isEmpty() && c.ErrorMessage().isEmpty());
    QCOMPARE(c.ByteCount(), 0);
    QVERIFY(!c.OnRequestDone && !c.OnDisplay && !c.OnError && !c.OnStateChange);

    // Binary starts out true, so it has to go to false first; setting true alone would prove
    // nothing about the setter.
    c.SetBinary(false);
    QVERIFY(!c.Binary());
    c.SetBinary(true);
    QVERIFY(c.Binary());
}

// The expected value is true when passive mode was asked for or when the type is anything but
// ftpDirect. The rows for the other types ask for false, since that is the request the component
// has to override.
void TestFtpComponent::passiveFollowsConnectionType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("expected");
    QTest::newRow("direct false") << int(ftpDirect) << false << false;
    QTest::newRow("direct true") << int(ftpDirect) << true << true;
    QTest::newRow("proxy false") << int(ftpProxy) << false << true;
    QTest::newRow("socks4 false") << int(ftpSocks4) << false << true;
    QTest::newRow("socks4a false") << int(ftpSocks4A) << false << true;
    QTest::newRow("socks5 false") << int(ftpSocks5) << false << true;
}

// The type is set before SetPassive on purpose: the setter consults the type already in force. For
// "proxy false" SetPassive(false) leaves Passive() at true, and it does so silently, which is why
// the error list must stay empty.
void TestFtpComponent::passiveFollowsConnectionType()
{
    QFETCH(int, type);
    QFETCH(bool, asked);
    QFETCH(bool, expected);
    ProbedFtpClient c;
    c.SetConnectionType(TFtpConnectionType(type));
    c.SetPassive(asked);
    QCOMPARE(c.Passive(), expected);
    QVERIFY(c.errors.isEmpty());
}

// The control and data sockets each carry their own SOCKS settings, so a change of type has to
// reach both. Going back to ftpDirect clears SocksAuthentication again but does not restore the
// passive flag, so a caller who wants active mode must ask for it afterwards.
void TestFtpComponent::connectionTypeSetsSocksOnBothSockets()
{
    ProbedFtpClient c;
    c.SetConnectionType(ftpSocks4A);
    for (TWSocket *s : {c.ControlSocket, c.DataSocket}) {
        QCOMPARE(s->SocksLevel, QStringLiteral("4A"));
        QVERIFY(s->SocksAuthentication);
    }
    QVERIFY(c.Passive());
    c.SetConnectionType(ftpDirect);
    for (TWSocket *s : {c.ControlSocket, c.DataSocket})
        QVERIFY(!s->SocksAuthentication);
    QCOMPARE(c.ConnectionType(), ftpDirect);
    QVERIFY(c.Passive()); // stays as the SOCKS type left it

    // A value outside the enumeration is ignored and the type in force stays, here ftpDirect.
    c.SetConnectionType(TFtpConnectionType(9)); // not a member
    QCOMPARE(c.ConnectionType(), ftpDirect);
}

// The connected flag is set by hand, so no server is needed. A refused change must leave nothing
// half done: the type is still ftpDirect, and Passive() is still false although accepting ftpProxy
// would have turned it on.
void TestFtpComponent::connectionTypeRefusedWhileConnected()
{
    ProbedFtpClient c;
    c.FIsConnected = true;
    c.SetConnectionType(ftpProxy);
    QCOMPARE(c.errors, QStringList{QStringLiteral("FTP component connected")});
    QCOMPARE(c.ConnectionType(), ftpDirect);
    QVERIFY(!c.Passive());

    // Without an OnError handler the same refusal arrives as an FtpException carrying the same
    // text, so callers without a handler have to be ready to catch it.
    c.OnError = nullptr;
    try {
        c.SetConnectionType(ftpSocks5);
        QFAIL("no FtpException without OnError");
    } catch (const FtpException &e) {
        QCOMPARE(e.Message(), QStringLiteral("FTP component connected"));
    }
    c.FIsConnected = false; // so the destructor's quiet close has nothing to do
}

// The `stored` column holds what the getter must return afterwards. A refused value leaves the
// earlier 1000 in place, so "start 65536" expects 1000 plus the error text, while 65535 and 0 are
// the accepted limits.
void TestFtpComponent::portRangeSetters_data()
{
    QTest::addColumn<bool>("end");
    QTest::addColumn<uint>("value");
    QTest::addColumn<uint>("stored");
    QTest::addColumn<QString>("error");
    const QString startErr = QStringLiteral("DataPortRangeStart must be in the range 0..65535");
    const QString endErr = QStringLiteral("DataPortRangeEnd must be in the range 0..65535");
    QTest::newRow("start 65535") << false << 65535u << 65535u << QString();
    QTest::newRow("start 65536") << false << 65536u << 1000u << startErr;
    QTest::newRow("start huge") << false << 0xFFFFFFFFu << 1000u << startErr;
    QTest::newRow("start 0") << false << 0u << 0u << QString();
    QTest::newRow("end 65535") << true << 65535u << 65535u << QString();
    QTest::newRow("end 65536") << true << 65536u << 1000u << endErr;
}

void TestFtpComponent::portRangeSetters()
{
    QFETCH(bool, end);
    QFETCH(uint, value);
    QFETCH(uint, stored);
    QFETCH(QString, error);
    ProbedFtpClient c;
    // One helper serves both ends of the range, so a row differs only in the flag. The first call
    // stores 1000, which tells a refused value that was dropped from one that reset the setting to
    // its default of 0.
    auto set = [&](uint32_t v) { end ? c.SetDataPortRangeEnd(v) : c.SetDataPortRangeStart(v); };
    set(1000);
    set(value);
    QCOMPARE(end ? c.DataPortRangeEnd() : c.DataPortRangeStart(), stored);
    QCOMPARE(c.errors, error.isEmpty() ? QStringList() : QStringList{error});
}

void TestFtpComponent::shareModeMapping_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("readBack");
    QTest::newRow("compat") << int(ftpShareCompat) << 0 << int(ftpShareCompat);
    QTest::newRow("exclusive") << int(ftpShareExclusive) << 16 << int(ftpShareExclusive);
    QTest::newRow("deny write") << int(ftpShareDenyWrite) << 32 << int(ftpShareDenyWrite);
    QTest::newRow("deny read") << int(ftpShareDenyRead) << 48 << int(ftpShareDenyRead);
    QTest::newRow("deny none") << int(ftpShareDenyNone) << 64 << int(ftpShareDenyNone);
    // 17 matches no enumerator. Unlike an unknown connection type, which is ignored, an unknown
    // share mode is stored as exclusive: the value goes from 0 to 16.
    QTest::newRow("not a member") << 17 << 16 << int(ftpShareExclusive);
}

void TestFtpComponent::shareModeMapping()
{
    QFETCH(int, mode);
    QFETCH(int, stored);
    QFETCH(int, readBack);
    ProbedFtpClient c;
    // Exclusive is the default of a new component, so starting from compat is what makes the
    // "exclusive" and "not a member" rows meaningful. Without it they would pass even if the
    // setter did nothing.
    c.SetShareMode(ftpShareCompat);
    c.SetShareMode(TFtpShareMode(mode));
    QCOMPARE(int(c.FShareValue), stored);
    QCOMPARE(int(c.ShareMode()), readBack);

    c.FShareValue = 99; // an unknown stored value reads as exclusive
    QCOMPARE(c.ShareMode(), ftpShareExclusive);
}

// The component's SOCKS setters write through to both sockets, so the data connection uses the
// same server and login as the control connection.
void TestFtpComponent::socksSettingsLiveInBothSockets()
{
    ProbedFtpClient c;
    c.SetSocksServer(QStringLiteral("socks.example"));
    c.SetSocksPort(QStringLiteral("1080"));
    c.SetSocksUserCode(QStringLiteral("user"));
    c.SetSocksPassword(QStringLiteral("secret"));
    for (TWSocket *s : {c.ControlSocket, c.DataSocket}) {
        QCOMPARE(s->SocksServer, QStringLiteral("socks.example"));
        QCOMPARE(s->SocksPort, QStringLiteral("1080"));
        QCOMPARE(s->SocksUsercode, QStringLiteral("user"));
        QCOMPARE(s->SocksPassword, QStringLiteral("secret"));
    }
    // Only the control socket is changed here, which makes the two differ and shows that the
    // getter reads the control socket and not the data socket.
    c.ControlSocket->SocksServer = QStringLiteral("read.from.control");
    QCOMPARE(c.SocksServer(), QStringLiteral("read.from.control"));
    QCOMPARE(c.SocksPort(), QStringLiteral("1080"));
    QCOMPARE(c.SocksUserCode(), QStringLiteral("user"));
    QCOMPARE(c.SocksPassword(), QStringLiteral("secret"));
}

// `consumed` is the distance from the start of the text to the returned pointer, so each row fixes
// both the number and the place where the next reader goes on.
void TestFtpComponent::readInteger_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("consumed");
    QTest::newRow("reply code") << QByteArray("220 Ready") << 220 << 3;
    // A dash right after the digits turns the result negative, which lets a caller tell a
    // continuation line from a final one by sign. The dash itself is not consumed: the pointer
    // stops after 3 characters.
    QTest::newRow("continuation negates") << QByteArray("220-Ready") << -220 << 3;
    // Four blank characters, the plus sign and two digits make 7; CR and LF count as blanks too.
    QTest::newRow("blanks and plus") << QByteArray(" \t\r\n+42x") << 42 << 7;
    // A minus in front is stepped over without any effect on the sign, so the result is 7 and not
    // -7, with 2 characters consumed.
    QTest::newRow("leading minus passed over") << QByteArray("-7 z") << 7 << 2;
    QTest::newRow("no digits") << QByteArray("abc") << 0 << 0;
    QTest::newRow("empty") << QByteArray("") << 0 << 0;
    // 4294967297 is 2^32 + 1, so 32 bits keep 1. The ten digits are still consumed, and the
    // overflow is not signalled to the caller.
    QTest::newRow("wraps in 32 bits") << QByteArray("4294967297") << 1 << 10;
    // The reader does not stop after three digits, so an overlong code comes out as 2201 and
    // cannot be mistaken for 220.
    QTest::newRow("code 2201") << QByteArray("2201abc") << 2201 << 4;
}

void TestFtpComponent::readInteger()
{
    QFETCH(QByteArray, text);
    QFETCH(int, value);
    QFETCH(int, consumed);
    // Starts at a value that no row expects, so a reader that left its output untouched when it
    // found no digits would be caught.
    int32_t v = 12345;
    const char *end = ReadInteger(text.constData(), v);
    QCOMPARE(v, value);
    QCOMPARE(int(end - text.constData()), consumed);

    // Null is allowed as input: the pointer comes back null and the value is set to 0, so calls
    // can be chained without a check between them.
    v = 5;
    QCOMPARE(ReadInteger(nullptr, v), nullptr);
    QCOMPARE(v, 0);
    QCOMPARE(SkipBlanks(nullptr), nullptr);
}

void TestFtpComponent::readInt64()
{
    // The size field of a SIZE reply, read after the code as PostReplyParse does.
    int64_t v = 0;
    const QByteArray text("213 123456789012");
    // The returned pointer feeds the second call, which skips the blank after the code by itself.
    // The size, 123456789012, does not fit in 32 bits, which is why this reader exists beside
    // ReadInteger.
    const char *p = ReadInt64(text.constData(), v);
    QCOMPARE(v, int64_t(213));
    p = ReadInt64(p, v);
    QCOMPARE(v, int64_t(123456789012));
    QCOMPARE(int(p - text.constData()), int(text.size()));
    ReadInt64("18446744073709551617", v); // wraps in 64 bits
    QCOMPARE(v, int64_t(1));
    QCOMPARE(ReadInt64(nullptr, v), nullptr);
    QCOMPARE(v, int64_t(0));
}

// Rows with `quoted` false go to ReadWord, the others to ReadQuoted. In both cases `consumed`
// includes the leading blanks: " \t  word rest" gives 4 blanks plus 4 letters, so 8.
void TestFtpComponent::readWordAndQuoted_data()
{
    QTest::addColumn<bool>("quoted");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("consumed");
    QTest::newRow("word") << false << QByteArray(" \t  word rest") << QStringLiteral("word") << 8;
    QTest::newRow("word to end") << false << QByteArray("20240102030405") << QStringLiteral("20240102030405") << 14;
    QTest::newRow("word empty") << false << QByteArray("   ") << QString() << 3;
    QTest::newRow("quoted") << true << QByteArray(" \"/pub/dir\" is current") << QStringLiteral("/pub/dir") << 11;
    // Inside quotes a doubled quote stands for one quote character and does not end the field. The
    // 11 bytes consumed include the outer quotes and both characters of each pair; the blank and
    // the x behind them are left.
    QTest::newRow("doubled quote") << true << QByteArray("\"a \"\"b\"\" c\" x") << QStringLiteral("a \"b\" c") << 11;
    // With no opening quote the field is empty and the pointer stops at the slash, after the 2
    // blanks, so the text is not swallowed.
    QTest::newRow("no quote") << true << QByteArray("  /pub") << QString() << 2;
    // A missing closing quote is no error: the field runs to the end of the text.
    QTest::newRow("unterminated") << true << QByteArray("\"/pub") << QStringLiteral("/pub") << 5;
    // Bytes above 127 map one to one to characters, so 0xE9 becomes U+00E9 and is not decoded as
    // UTF-8.
    QTest::newRow("high bytes kept") << true << QByteArray("\"caf\xe9\"") << QStringLiteral("caf\u00e9") << 6;
}

void TestFtpComponent::readWordAndQuoted()
{
    QFETCH(bool, quoted);
    QFETCH(QByteArray, text);
    QFETCH(QString, field);
    QFETCH(int, consumed);
    // The old content makes sure that the readers replace the string, also when the field is empty
    // or the input is null.
    QString out = QStringLiteral("old");
    const char *end = quoted ? ReadQuoted(text.constData(), out) : ReadWord(text.constData(), out);
    QCOMPARE(out, field);
    QCOMPARE(int(end - text.constData()), consumed);

    out = QStringLiteral("old");
    QCOMPARE(quoted ? ReadQuoted(nullptr, out) : ReadWord(nullptr, out), nullptr);
    QVERIFY(out.isEmpty());
}

// FinishRequest sets the state back to ready at once but leaves the report to the event loop, so a
// caller's handler never runs in the middle of the component's own code. DoneReported is cleared
// by hand here, as for a request that has not been reported yet.
void TestFtpComponent::finishRequestPostsAndReportsOnce()
{
    ProbedFtpClient c;
    c.FRequestType = ftpCwdAsync;
    c.DoneReported = false;
    c.SetFtpState(fstAwaitingReply);
    c.FinishRequest(0x1234);
    QCOMPARE(c.FtpState(), fstReady);
    QVERIFY(c.done.isEmpty()); // never from inside FinishRequest
    c.FinishRequest(7);        // the same request again: nothing
    QTRY_COMPARE(c.done.size(), 1);
    QCOMPARE(c.done.first(), (Completion{ftpCwdAsync, 0x1234}));
    // QTRY_COMPARE returns as soon as one completion is there; the further wait gives a second one
    // the time to show up.
    QTest::qWait(20);
    QCOMPARE(c.done.size(), 1);
}

// The completion carries the error code from FinishRequest, but the request type is looked up when
// the message is delivered. Code that changes FRequestType in between therefore changes what the
// handler is told.
void TestFtpComponent::requestTypeIsReadAtDelivery()
{
    ProbedFtpClient c;
    c.FRequestType = ftpUserAsync;
    c.DoneReported = false;
    c.FinishRequest(0);
    c.FRequestType = ftpPassAsync; // changed before the message is delivered
    QTRY_COMPARE(c.done.size(), 1);
    QCOMPARE(c.done.first().RqType, ftpPassAsync);

    // A handler that starts something new keeps the RqType it was given.
    QList<TFtpRequest> seen;
    c.done.clear();
    c.afterDone = [&](TFtpRequest rq, uint16_t) {
        seen.append(rq);
        // Only the first completion starts another request. Without this condition each report
        // would cause the next one and the exchange would not end.
        if (seen.size() == 1) {
            c.FRequestType = ftpQuitAsync;
            c.DoneReported = false;
            c.FinishRequest(3);
        }
    };
    c.FRequestType = ftpTypeSetAsync;
    c.DoneReported = false;
    c.FinishRequest(0);
    QTRY_COMPARE(seen.size(), 2);
    QCOMPARE(seen, (QList<TFtpRequest>{ftpTypeSetAsync, ftpQuitAsync}));
    QCOMPARE(c.done.last().ErrCode, uint16_t(3));
}

// The client lives on the heap so that it can be deleted between posting and delivery. The counter
// is a local of the test and outlives it, so a handler that ran all the same would be counted.
void TestFtpComponent::destroyedComponentDropsQueuedCompletion()
{
    int delivered = 0;
    auto *c = new ProbedFtpClient;
    c->OnRequestDone = [&](TCustomFtpCli *, TFtpRequest, uint16_t) { ++delivered; };
    c->DoneReported = false;
    c->FinishRequest(0);
    delete c;
    QTest::qWait(30);
    QCOMPARE(delivered, 0);
}

void TestFtpComponent::destroyedInsideOwnCompletionIsSafe()
{
    // Not something the program does, but it must not crash: the window that
    // is delivering outlives the component and drops the rest of its queue.
    int delivered = 0;
    auto *c = new ProbedFtpClient;
    c->OnRequestDone = [&](TCustomFtpCli *sender, TFtpRequest, uint16_t) {
        // Counted before the delete, because the lambda belongs to the component's OnRequestDone
        // and its captures may be gone once the sender is destroyed.
        ++delivered;
        delete sender;
    };
    c->DoneReported = false;
    c->FinishRequest(0);
    c->HandleWindowException(std::runtime_error("x")); // harmless when idle
    QTRY_COMPARE(delivered, 1);
    QTest::qWait(20);
    QCOMPARE(delivered, 1);
}

// SetFtpState compares with the current state before it announces anything. Three calls after the
// first check yield two entries, since the repeated fstAwaitingReply is dropped.
void TestFtpComponent::stateChangeFiresOnlyOnChange()
{
    ProbedFtpClient c;
    c.SetFtpState(fstReady);
    c.DoneReported = false;
    c.FinishRequest(0); // already ready: nothing to announce
    QVERIFY(c.states.isEmpty());
    c.SetFtpState(fstAwaitingReply);
    c.SetFtpState(fstAwaitingReply);
    c.SetFtpState(fstReady);
    QCOMPARE(c.states, (QList<TFtpState>{fstAwaitingReply, fstReady}));
}

// Fills the fields with leftovers of a running request and then checks which of them a usage error
// clears. Reply texts and pending steps go; the request type and HighLevelActive stay, so the
// error does not make a running request look finished.
void TestFtpComponent::usageErrorWithAndWithoutOnError()
{
    ProbedFtpClient c;
    c.FLastResponse = QStringLiteral("230 ok");
    c.FErrorMessage = QStringLiteral("530 no");
    c.PendingSteps.set(stepRetr);
    c.CurrentStep = stepUser;
    c.FRequestType = ftpGetAsync;
    c.HighLevelActive = true;
    c.ReportLocalError(QStringLiteral("Some usage error"));
    QCOMPARE(c.errors, QStringList{QStringLiteral("Some usage error")});
    QVERIFY(c.LastResponse().isEmpty());
    QVERIFY(c.ErrorMessage().isEmpty());
    QVERIFY(c.PendingSteps.none());
    QCOMPARE(c.CurrentStep, stepNone);
    QCOMPARE(c.RequestType(), ftpGetAsync); // left as it was
    QVERIFY(c.HighLevelActive);

    c.OnError = nullptr;
    QVERIFY_THROWS_EXCEPTION(FtpException, c.ReportLocalError(QStringLiteral("raised")));
    try {
        // The client is not connected either, yet the message is about the name, so the empty
        // UserName is what gets reported first.
        c.UserAsync(); // empty UserName
        QFAIL("UserAsync accepted an empty UserName");
    } catch (const FtpException &e) {
        QCOMPARE(e.Message(), QStringLiteral("UserName empty"));
        QCOMPARE(e.ClassName(), QStringLiteral("FtpException"));
    }
    // A usage error is told through OnError or the exception and brings no completion as well, so
    // a caller must not wait for OnRequestDone after one.
    QTest::qWait(10);
    QVERIFY(c.done.isEmpty());
}

// Three of the states count as idle: ready, step done and passive reply. The last two occur
// between the steps of a larger request, when the next command has to be let through.
void TestFtpComponent::ensureIdle_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("idle");
    QTest::newRow("ready") << int(fstReady) << true;
    QTest::newRow("step done") << int(fstStepDone) << true;
    QTest::newRow("passive reply") << int(fstPassiveReply) << true;
    QTest::newRow("closed") << int(fstClosed) << false;
    QTest::newRow("resolving") << int(fstResolving) << false;
    QTest::newRow("greeted") << int(fstGreeted) << false;
    QTest::newRow("aborting") << int(fstAborting) << false;
    QTest::newRow("awaiting greeting") << int(fstAwaitingGreeting) << false;
    QTest::newRow("awaiting reply") << int(fstAwaitingReply) << false;
}

// EnsureIdle does the reporting itself, so a caller just returns when it yields false. It never
// alters the state, whichever way it answers.
void TestFtpComponent::ensureIdle()
{
    QFETCH(int, state);
    QFETCH(bool, idle);
    ProbedFtpClient c;
    c.SetFtpState(TFtpState(state));
    QCOMPARE(c.EnsureIdle(), idle);
    QCOMPARE(c.errors, idle ? QStringList() : QStringList{QStringLiteral("FTP component not ready")});
    QCOMPARE(c.FtpState(), TFtpState(state));
}

// `kind` selects what the completion handler throws. An int has no std::exception to hand over, so
// that row is swallowed without a call to OnBgException.
void TestFtpComponent::exceptionsFromOwnerNeverEscape_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("reachesBgHandler");
    QTest::newRow("FtpException") << 0 << true;
    QTest::newRow("std::exception") << 1 << true;
    QTest::newRow("anything else") << 2 << false;
}

// The throw happens while the event loop delivers the completion, where no caller could catch it.
// The component catches it there and passes it to OnBgException, and it also catches what that
// handler throws.
void TestFtpComponent::exceptionsFromOwnerNeverEscape()
{
    QFETCH(int, kind);
    QFETCH(bool, reachesBgHandler);
    ProbedFtpClient c;
    QStringList bg;
    c.OnBgException = [&](TCustomFtpCli *, const std::exception &e, bool &CanClose) {
        bg.append(QString::fromUtf8(e.what()));
        CanClose = false;
        throw std::runtime_error("the handler fails too"); // ignored
    };
    c.OnRequestDone = [&](TCustomFtpCli *, TFtpRequest, uint16_t) {
        if (kind == 0)
            throw FtpException(QStringLiteral("from owner"));
        if (kind == 1)
            throw std::runtime_error("from owner");
        throw 42;
    };
    // Starting from a busy state makes the last check count: the return to ready has to hold
    // although the handler failed.
    c.SetFtpState(fstAwaitingReply);
    c.DoneReported = false;
    c.FinishRequest(0);
    QTest::qWait(20); // the event loop survives whatever the handler threw
    QCOMPARE(bg, reachesBgHandler ? QStringList{QStringLiteral("from owner")} : QStringList());
    QCOMPARE(c.FtpState(), fstReady);
}

void TestFtpComponent::progressReportsAndAborts()
{
    ProbedFtpClient c;
    QList<int32_t> counts;
    bool abort = false;
    c.OnProgress = [&](TCustomFtpCli *, int32_t Count, bool &Abort) {
        counts.append(Count);
        Abort = abort;
    };
    // The full count is 4294967301; its low 32 bits are 5, which is what OnProgress receives on
    // both calls.
    c.FByteCount = (int64_t(1) << 32) + 5; // reported as a 32-bit count
    c.Timeout = 2;
    // Fixes the clock at 1000 ms so that the deadline is predictable: 1000 plus a Timeout of 2
    // seconds gives 3000. ResetTickCount at the end undoes it for later tests.
    SetTickCount(1000, true);
    QVERIFY(c.DoProgress());
    QCOMPARE(c.TimeoutDeadline, 3000); // re-armed by every piece of data
    c.Timeout = 0;
    c.TimeoutDeadline = 77;
    // The handler reads this variable by reference, so the second DoProgress call is answered with
    // an abort. DoProgress then returns false, and the state passes through fstAborting to
    // fstReady before it returns.
    abort = true;
    c.SetFtpState(fstAwaitingReply);
    QVERIFY(!c.DoProgress());
    QCOMPARE(c.TimeoutDeadline, 77); // no limit: left alone
    QCOMPARE(counts, (QList<int32_t>{5, 5}));
    QCOMPARE(c.FtpState(), fstReady); // the abort ran
    QCOMPARE(c.states, (QList<TFtpState>{fstAwaitingReply, fstAborting, fstReady}));
    ResetTickCount();
}

// Creates a QCoreApplication without a GUI, which supplies the event loop that queued completions
// need. The moc file is included below because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_GUILESS_MAIN(TestFtpComponent)
#include "tst_ftpcomponent.moc"
