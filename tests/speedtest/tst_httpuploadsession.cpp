// An HTTP connection of an upload test as the run drives it: started with
// the test's settings and payload, held before its PUT when latency is
// measured, counting what nginx acknowledged, and after the wind-up nothing
// left in the folder and nothing more told to the run.
#include "http/httpupload.h"
#include "platform/payloadblock.h"
#include "realhttpserver.h"
#include "speedtest/httptestsession.h"
#include "speedtest/testsessionlistener.h"
#include "speedtest/testsettings.h"
#include "speedtest/windupoutcome.h"
#include "tests/tls/trustingtestca.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

namespace {

// Everything a session tells the run, as lines.
class TRecordingListener : public TTestSessionListener
{
public:
    // Only what comes in a fixed order goes in here, because a test compares the whole list
    // exactly.
    QStringList Events;
    QStringList Log;
    int Ready = 0;
    int FirstBytes = 0;
    // Kept as a bare count: how many arrivals there are depends on timing, so a line for each
    // would make the exact comparison of Events impossible.
    int Arrivals = 0;

    void SessionStateChanged(TTestSession &, TConnectionState State) override
    {
        Events << QStringLiteral("state ") + ConnectionStateName(State);
    }
    void SessionConnected(TTestSession &) override { Events << QStringLiteral("connected"); }
    void SessionSocketConnected(TTestSession &, int) override {}
    void SessionFirstByte(TTestSession &) override
    {
        // Later calls still raise the count but add no line, so Events holds "first byte" at most
        // once however often it is told.
        if (FirstBytes++ == 0)
            Events << QStringLiteral("first byte");
    }
    void SessionDataArrived(TTestSession &) override { ++Arrivals; }
    void SessionLog(TTestSession &, const QString &Line) override { Log << Line; }
    void SessionFailed(TTestSession &, const TFailure &Failure) override { Events << QStringLiteral("failed ") + Failure.Text; }
    void SessionEnded(TTestSession &, TConnectionState State) override
    {
        Events << QStringLiteral("ended ") + ConnectionStateName(State);
    }
    void SessionReady(TTestSession &) override
    {
        ++Ready;
        Events << QStringLiteral("ready");
    }
    // Refuses the certificate. With the test CA trusted the https row should never get here; if it
    // did, the extra "untrusted" line would break the comparison with the expected events.
    bool SessionUntrusted(TTestSession &, const QString &, int, const TCertificateCheck &, const TFailure &) override
    {
        Events << QStringLiteral("untrusted");
        return false;
    }
};

} // namespace

class TstHttpUploadSession : public QObject
{
    Q_OBJECT

private slots:
    void uploadsAndCleansUp_data();
    void uploadsAndCleansUp();
    void noPayloadAbandons();

private:
    TestCa m_ca;
};

void TstHttpUploadSession::uploadsAndCleansUp_data()
{
    // The held row runs over plain http only, so TLS and the latency hold are each tried on their
    // own, not together.
    QTest::addColumn<bool>("secure");
    QTest::addColumn<bool>("measureLatency");
    QTest::newRow("http") << false << false;
    QTest::newRow("http, held for latency") << false << true;
    QTest::newRow("https") << true << false;
}

void TstHttpUploadSession::uploadsAndCleansUp()
{
    QFETCH(bool, secure);
    QFETCH(bool, measureLatency);
    TSessionShared Shared;
    Shared.Payload = TPayloadBlock::Make();
    QVERIFY(Shared.Payload);
    RealHttpServer Server;
    // One CA plays both sides: the session gets a TLS setup that trusts it, and the server gets a
    // certificate and key from it. The server has to be given them before start().
    if (secure) {
        QString Error;
        Shared.Tls = TrustingTestCa(m_ca, Error);
        QVERIFY2(Shared.Tls, qPrintable(Error));
        Server.setTls(m_ca.certFile(TestCa::Cert::Good), m_ca.keyFile(TestCa::Cert::Good));
    }
    Server.setUploadFolder(QStringLiteral("up/sub"));
    if (!Server.start())
        QFAIL(qPrintable(Server.errorString()));
    const QDir Folder(Server.uploadFolderPath());

    TTestSettings Settings;
    Settings.Address = TTestAddress::Read(QStringLiteral("%1://localhost:%2/up/sub/file.bin")
                                              .arg(secure ? QStringLiteral("https") : QStringLiteral("http"))
                                              .arg(Server.port()),
                                          AnonymousPassword());
    Settings.Direction = TTransferDirection::Upload;
    Settings.MeasureLatency = measureLatency;

    TRecordingListener Listener;
    THttpTestSession Session;
    Session.Start(Listener, Settings, Shared);
    // Ready marks the point where the session waits for StartTransfer(). The 100 ms pause gives a
    // PUT sent too early time to show up in ByteCount() before the hold is released.
    if (measureLatency) {
        QTRY_COMPARE_WITH_TIMEOUT(Listener.Ready, 1, 10000);
        QTest::qWait(100);
        QCOMPARE(Session.ByteCount(), 0); // held: nothing sent yet
        Session.StartTransfer();
    }
    QTRY_VERIFY_WITH_TIMEOUT(Listener.FirstBytes > 0, 10000);
    // Lets the upload run on past its first byte, so that more than one acknowledgement can come
    // in before the checks below.
    QTest::qWait(300);
    QVERIFY(Listener.Arrivals > 1); // told as acknowledgements come, for the byte limit
    QVERIFY(Session.ByteCount() > 0);
    // Taken before WindUp(), so that anything the session tells the listener from there on shows
    // up as a difference at the end.
    const QStringList Told = Listener.Events;
    const int Logged = int(Listener.Log.size());

    bool Done = false;
    TWindUpOutcome Outcome;
    QElapsedTimer Clock;
    Clock.start();
    // The outcome comes through this callback and not through the listener. Its parameter hides
    // the outer Told, which still holds the events from before the wind-up.
    Session.WindUp([&](const TWindUpOutcome &Told) {
        Done = true;
        Outcome = Told;
    });
    // The wait is longer than the limit checked next, so a wind-up of, say, 11 seconds still
    // finishes here and then fails on its elapsed time.
    QTRY_VERIFY_WITH_TIMEOUT(Done, 12000);
    QVERIFY(Clock.elapsed() < 10000);

    const THttpUpload *Upload = Session.Upload();
    QVERIFY(Upload != nullptr);
    QCOMPARE(Upload->Failure().Text, QString());
    QCOMPARE(Upload->DeleteFailure().Text, QString());
    QVERIFY(Upload->Confirmed());
    QVERIFY(Session.ByteCount() > 0);
    // The session, the upload and the outcome must all give the same final count, read only now
    // because the wind-up may still change it.
    QCOMPARE(Session.ByteCount(), Upload->ByteCount());
    QVERIFY(Outcome.Confirmed);
    QCOMPARE(Outcome.Bytes, Upload->ByteCount());
    QVERIFY(!Outcome.Failure.Failed());
    QVERIFY(!Outcome.DeleteFailure.Failed());
    // Hidden entries are listed too, so a leftover whose name starts with a dot also fails the
    // test.
    QCOMPARE(Folder.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
    // The run heard nothing of the wind-up.
    QCOMPARE(Listener.Events, Told);
    QCOMPARE(Listener.Log.size(), Logged);
    // Built in the order the events must come: "state tls" falls between connecting and connected,
    // "ready" between connected and uploading.
    QStringList Expected{QStringLiteral("state connecting")};
    if (secure)
        Expected << QStringLiteral("state tls");
    Expected << QStringLiteral("connected");
    if (measureLatency)
        Expected << QStringLiteral("ready");
    Expected << QStringLiteral("state uploading") << QStringLiteral("first byte");
    QCOMPARE(Listener.Events, Expected);
    // A new file of 128 random bits in the address's folder.
    const QStringList Put = Listener.Log.filter(QStringLiteral("> PUT "));
    // Exactly one PUT, and not to the file.bin named in the address: only the folder part of the
    // path is kept.
    QCOMPARE(Put.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^> PUT /up/sub/quindral-[0-9a-f]{32}\\.bin HTTP/1\\.1$"))
                 .match(Put.first()).hasMatch(),
             qPrintable(Put.first()));
}

void TstHttpUploadSession::noPayloadAbandons()
{
    TTestSettings Settings;
    Settings.Address = TTestAddress::Read(QStringLiteral("http://127.0.0.1:9/up/"), AnonymousPassword());
    Settings.Direction = TTransferDirection::Upload;
    TRecordingListener Listener;
    THttpTestSession Session;
    // A default TSessionShared carries no payload. The events are compared straight after Start()
    // with no event loop run in between, so the failure and the end must both be told before
    // Start() returns, and no "state connecting" may come first.
    Session.Start(Listener, Settings, TSessionShared{});
    QCOMPARE(Listener.Events, (QStringList{"failed Sem dados para enviar", "ended abandoned"}));
}

QTEST_GUILESS_MAIN(TstHttpUploadSession)
#include "tst_httpuploadsession.moc"
