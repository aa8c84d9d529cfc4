// One HTTP upload: the PUT's head, its chunks and its end on the wire, the
// confirmation and the DELETE against the scripted server; what a server can
// refuse or break; then whole uploads to nginx (http and https) with the
// stored file held against the acknowledged count.
#include "http/httprequest.h"
#include "http/httpupload.h"
#include "platform/payloadblock.h"
#include "realhttpserver.h"
#include "scriptedhttpuploadserver.h"
#include "tests/tls/trustingtestca.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>

#include <algorithm>
#include <optional>

Q_DECLARE_METATYPE(TFailureKind)

using TScript = TScriptedHttpUploadServer::TScript;
using TPutAnswer = TScriptedHttpUploadServer::TPutAnswer;
Q_DECLARE_METATYPE(TPutAnswer)

namespace {

const QString Name = QStringLiteral("quindral-0123456789abcdef0123456789abcdef.bin");

// What an upload reported, in order.
struct TRun
{
    QStringList Log;
    QStringList States;
    bool Connected = false;
    bool FirstAck = false;
    std::optional<TFailure> Failed; // OnFailed, before the wind-up
    bool Confirmed = false;
    int WoundUp = 0;
    qint64 WindUpMs = -1;
};

void Watch(THttpUpload &Upload, TRun &Run)
{
    Upload.OnLog = [&](const QString &Line) { Run.Log << Line; };
    Upload.OnStateChanged = [&](THttpUploadState State) { Run.States << HttpUploadStateName(State); };
    Upload.OnConnected = [&](int) { Run.Connected = true; };
    Upload.OnFirstAck = [&] { Run.FirstAck = true; };
    Upload.OnFailed = [&](const TFailure &Failure) { Run.Failed = Failure; };
    Upload.OnConfirmed = [&, Note = Upload.OnConfirmed] {
        Run.Confirmed = true;
        if (Note)
            Note();
    };
}

// Sends for SendMs after the first acknowledgement (or until a failure),
// then winds up and waits, bounded, for its end.
void SendThenWindUp(THttpUpload &Upload, TRun &Run, int SendMs)
{
    QVERIFY(Upload.Start());
    QTRY_VERIFY_WITH_TIMEOUT(Run.FirstAck || Run.Failed, 10000);
    QElapsedTimer Sending;
    Sending.start();
    QTRY_VERIFY_WITH_TIMEOUT(Run.Failed || Sending.elapsed() >= SendMs, SendMs + 1000);
    QElapsedTimer Clock;
    Clock.start();
    Upload.WindUp([&] {
        ++Run.WoundUp;
        Run.WindUpMs = Clock.elapsed();
    });
    QTRY_VERIFY_WITH_TIMEOUT(Run.WoundUp > 0, 15000);
    QTest::qWait(20);
    QCOMPARE(Run.WoundUp, 1);
}

QUrl UploadUrl(const QString &Address)
{
    return HttpUploadUrl(QUrl(Address), Name);
}

} // namespace

class TstHttpUpload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void wholeUpload_data();
    void wholeUpload();
    void refused_data();
    void refused();
    void serverNeverConfirms();
    void heldUntilProceed();
    void toNginx_data();
    void toNginx();

private:
    std::shared_ptr<const TPayloadBlock> m_payload;
    TestCa m_ca;
};

void TstHttpUpload::initTestCase()
{
    m_payload = TPayloadBlock::Make();
    QVERIFY(m_payload);
    QCOMPARE(m_payload->Size(), 4 * 1024 * 1024);
}

// The exact head, the chunks on the wire, the last chunk, the confirmation
// and the DELETE of the same target, on the kept connection or a new one.
void TstHttpUpload::wholeUpload_data()
{
    QTest::addColumn<QByteArray>("interim");
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<bool>("closeAfterResponse");
    QTest::addColumn<QByteArray>("deleteResponse");
    QTest::addColumn<int>("deleteConnection");
    QTest::addColumn<QString>("deleteFailure");

    QTest::newRow("kept connection") << QByteArray() << QByteArray("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n")
                                     << false << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << 1 << QString();
    QTest::newRow("server closes") << QByteArray()
                                   << QByteArray("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n") << true
                                   << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n") << 2 << QString();
    QTest::newRow("100 Continue, a body") << QByteArray("HTTP/1.1 100 Continue\r\n\r\n")
                                         << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nstored.") << false
                                         << QByteArray("HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n") << 1
                                         << QString();
    QTest::newRow("file gone before DELETE") << QByteArray()
                                             << QByteArray("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n") << false
                                             << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n") << 1
                                             << QStringLiteral("DELETE recusado: HTTP/1.1 404 Not Found");
}

void TstHttpUpload::wholeUpload()
{
    QFETCH(QByteArray, interim);
    QFETCH(QByteArray, response);
    QFETCH(bool, closeAfterResponse);
    QFETCH(QByteArray, deleteResponse);
    QFETCH(int, deleteConnection);
    QFETCH(QString, deleteFailure);

    TScriptedHttpUploadServer Server;
    QVERIFY(Server.Listen());
    Server.Script.Interim = interim;
    Server.Script.Response = response;
    Server.Script.CloseAfterResponse = closeAfterResponse;
    Server.Script.DeleteResponse = deleteResponse;

    THttpUpload Upload;
    TRun Run;
    Watch(Upload, Run);
    Upload.Url = UploadUrl(Server.UrlFor(QStringLiteral("/dir/file.bin")));
    Upload.Payload = m_payload;
    SendThenWindUp(Upload, Run, 200);

    QCOMPARE(Upload.Failure().Text, QString());
    QVERIFY(Upload.Confirmed() && Run.Confirmed);
    QVERIFY(!Run.Failed);
    QCOMPARE(Upload.DeleteFailure().Text, deleteFailure);
    QCOMPARE(Upload.DeleteFailure().Code, deleteFailure.isEmpty() ? 0 : 404);
    QCOMPARE(Server.Requests.size(), 2);

    const TScriptedHttpUploadServer::TRequest &Put = Server.Requests.at(0);
    const QByteArray Port = QByteArray::number(Server.Port());
    QVERIFY2(Put.Head.startsWith("PUT /dir/" + Name.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1:" + Port + "\r\n"),
             Put.Head.constData());
    QVERIFY(Put.Head.contains("\r\nTransfer-Encoding: chunked\r\n"));
    QVERIFY(!Put.Head.toLower().contains("content-length"));
    QCOMPARE(Put.Problem, QString());
    // The first chunks, before any rate is known, carry 64 KiB of the
    // block's own bytes, each with its size and CRLF.
    QVERIFY(Put.WirePrefix.size() >= 2 * 65545);
    QCOMPARE(Put.WirePrefix.left(7), QByteArray("10000\r\n"));
    QCOMPARE(Put.WirePrefix.mid(7, 65536), QByteArray(m_payload->Data(), 65536));
    QCOMPARE(Put.WirePrefix.mid(65543, 9), QByteArray("\r\n10000\r\n"));
    QCOMPARE(Put.WirePrefix.mid(65552, 65536), QByteArray(m_payload->Data() + 65536, 65536));
    QVERIFY(Put.BodyEnded);
    QCOMPARE(Put.WireTail.right(7), QByteArray("\r\n0\r\n\r\n"));
    // Later ones carry about 50 ms of the acknowledged rate: on loopback
    // more than the least, and always 64 KiB times a power of two, at most
    // 4 MiB.
    const QList<qint64> Sizes{65536, 131072, 262144, 524288, 1048576, 2097152, 4194304};
    qint64 Sum = 0;
    for (const qint64 Size : Put.ChunkSizes) {
        QVERIFY2(Sizes.contains(Size), qPrintable(QString::number(Size)));
        Sum += Size;
    }
    QVERIFY(*std::max_element(Put.ChunkSizes.cbegin(), Put.ChunkSizes.cend()) > 65536);
    // What the server has is what was counted, and the count is payload only.
    QCOMPARE(Upload.ByteCount(), Put.PayloadBytes);
    QCOMPARE(Put.PayloadBytes, Sum);
    QVERIFY(Upload.ByteCount() > 2 * 65536);

    const TScriptedHttpUploadServer::TRequest &Delete = Server.Requests.at(1);
    QVERIFY2(Delete.Head.startsWith("DELETE /dir/" + Name.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1:" + Port + "\r\n"),
             Delete.Head.constData());
    QCOMPARE(Delete.Connection, deleteConnection);
    QCOMPARE(Server.Connections, deleteConnection);
    QCOMPARE(Upload.State(), THttpUploadState::Done);
    QCOMPARE(Run.States.first(), QStringLiteral("connecting"));
    QCOMPARE(Run.States.mid(Run.States.indexOf(QStringLiteral("sending"))),
             (QStringList{"sending", "confirming", "deleting", "done"}));
    QVERIFY(Run.Log.contains(QStringLiteral("> PUT /dir/%1 HTTP/1.1").arg(Name)));
    QVERIFY(Run.Log.contains(QStringLiteral("> DELETE /dir/%1 HTTP/1.1").arg(Name)));
    QVERIFY(Run.Log.contains(QStringLiteral("! Envio confirmado: %1 bytes").arg(Upload.ByteCount())));
    QTRY_COMPARE_WITH_TIMEOUT(Server.Disconnects, Server.Connections, 5000); // closed, not left open
}

// A final response before the body has ended is a failure with its status,
// never a success; one after it that does not confirm is too. What a
// refusal leaves is nothing; anything else may have left a file, which the
// wind-up deletes.
void TstHttpUpload::refused_data()
{
    QTest::addColumn<TPutAnswer>("answer");
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<bool>("beforeWindUp");
    QTest::addColumn<TFailureKind>("kind");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("deletes");

    const auto Early = [](int Status, const char *Reason) {
        QTest::addRow("%d before the end", Status)
            << TPutAnswer::Early
            << "HTTP/1.1 " + QByteArray::number(Status) + ' ' + Reason + "\r\nContent-Length: 0\r\n\r\n" << true
            << TFailureKind::Reply << Status << QStringLiteral("HTTP/1.1 %1 %2").arg(Status).arg(QLatin1String(Reason))
            << false;
    };
    Early(401, "Unauthorized");
    Early(403, "Forbidden");
    Early(405, "Not Allowed");
    Early(413, "Request Entity Too Large");
    Early(507, "Insufficient Storage");
    QTest::newRow("201 before the end")
        << TPutAnswer::Early << QByteArray("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n") << true
        << TFailureKind::Reply << 201 << QStringLiteral("Resposta antes do fim do corpo: HTTP/1.1 201 Created") << true;
    QTest::newRow("507 after the end")
        << TPutAnswer::AtEnd << QByteArray("HTTP/1.1 507 Insufficient Storage\r\nContent-Length: 0\r\n\r\n") << false
        << TFailureKind::Reply << 507 << QStringLiteral("HTTP/1.1 507 Insufficient Storage") << false;
    QTest::newRow("302 after the end")
        << TPutAnswer::AtEnd << QByteArray("HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n") << false
        << TFailureKind::Reply << 302 << QStringLiteral("HTTP/1.1 302 Found") << true;
    QTest::newRow("reset mid-body") << TPutAnswer::Reset << QByteArray() << true << TFailureKind::Network << 0
                                    << QString() << true;
}

void TstHttpUpload::refused()
{
    QFETCH(TPutAnswer, answer);
    QFETCH(QByteArray, response);
    QFETCH(bool, beforeWindUp);
    QFETCH(TFailureKind, kind);
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(bool, deletes);

    const qint64 AfterBytes = 300000;
    TScriptedHttpUploadServer Server;
    QVERIFY(Server.Listen());
    Server.Script.Answer = answer;
    Server.Script.Response = response;
    Server.Script.AfterBodyBytes = AfterBytes;
    // A file the upload may have left is not there: nothing to delete is fine.
    Server.Script.DeleteResponse = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

    THttpUpload Upload;
    TRun Run;
    Watch(Upload, Run);
    Upload.Url = UploadUrl(Server.UrlFor(QStringLiteral("/dir/")));
    Upload.Payload = m_payload;
    SendThenWindUp(Upload, Run, beforeWindUp ? 5000 : 100);

    QCOMPARE(Upload.Failure().Kind, kind);
    QCOMPARE(Upload.Failure().Code, code);
    if (!text.isEmpty())
        QCOMPARE(Upload.Failure().Text, text);
    else
        QVERIFY2(Upload.Failure().Text.startsWith(QStringLiteral("Ligação cortada a ")), qPrintable(Upload.Failure().Text));
    QCOMPARE(bool(Run.Failed), beforeWindUp);
    if (Run.Failed)
        QCOMPARE(Run.Failed->Text, Upload.Failure().Text);
    QVERIFY(!Upload.Confirmed() && !Run.Confirmed);
    QCOMPARE(Upload.State(), THttpUploadState::Failed);
    QCOMPARE(Upload.DeleteFailure().Text, QString());
    // The server read this much before it answered, and all of it was acknowledged.
    QVERIFY2(Upload.ByteCount() >= AfterBytes, qPrintable(QString::number(Upload.ByteCount())));
    QList<QByteArray> Methods;
    for (const TScriptedHttpUploadServer::TRequest &Request : std::as_const(Server.Requests))
        Methods << Request.Head.left(Request.Head.indexOf(' '));
    QCOMPARE(Methods, deletes ? (QList<QByteArray>{"PUT", "DELETE"}) : QList<QByteArray>{"PUT"});
}

// A server that takes the whole body and never answers: the wind-up gives
// up after its ten seconds, and the count stays what was acknowledged.
void TstHttpUpload::serverNeverConfirms()
{
    TScriptedHttpUploadServer Server;
    QVERIFY(Server.Listen());
    Server.Script.Answer = TPutAnswer::Never;
    THttpUpload Upload;
    TRun Run;
    Watch(Upload, Run);
    Upload.Url = UploadUrl(Server.UrlFor(QStringLiteral("/")));
    Upload.Payload = m_payload;
    SendThenWindUp(Upload, Run, 100);

    QVERIFY2(Run.WindUpMs >= 9900 && Run.WindUpMs <= 12000, qPrintable(QString::number(Run.WindUpMs)));
    QCOMPARE(Upload.Failure().Kind, TFailureKind::Network);
    QCOMPARE(Upload.Failure().Text, QStringLiteral("Tempo esgotado à espera do servidor (10 s)"));
    QVERIFY(!Upload.Confirmed());
    QCOMPARE(Server.Requests.size(), 1);
    QVERIFY(Server.Requests.first().BodyEnded);
    QCOMPARE(Upload.ByteCount(), Server.Requests.first().PayloadBytes);
    QTRY_COMPARE_WITH_TIMEOUT(Server.Disconnects, 1, 5000);
}

// Held once connected, nothing sent until Proceed; a wind-up then has
// nothing to confirm or delete.
void TstHttpUpload::heldUntilProceed()
{
    TScriptedHttpUploadServer Server;
    QVERIFY(Server.Listen());
    THttpUpload Upload;
    TRun Run;
    Watch(Upload, Run);
    bool Held = false;
    Upload.OnHeld = [&] { Held = true; };
    Upload.HoldBeforeRequest = true;
    Upload.Url = UploadUrl(Server.UrlFor(QStringLiteral("/d/f")));
    Upload.Payload = m_payload;
    QVERIFY(Upload.Start());
    QTRY_VERIFY_WITH_TIMEOUT(Held, 5000);
    QVERIFY(Run.Connected);
    QTest::qWait(100);
    QVERIFY(Server.Requests.isEmpty());
    QCOMPARE(Upload.ByteCount(), 0);
    Upload.WindUp([&] { ++Run.WoundUp; });
    QTRY_COMPARE_WITH_TIMEOUT(Run.WoundUp, 1, 5000);
    QVERIFY(Server.Requests.isEmpty());
    QCOMPARE(Upload.Failure().Text, QString());
    QTRY_COMPARE_WITH_TIMEOUT(Server.Disconnects, 1, 5000);
}

// nginx with WebDAV's PUT and DELETE: the stored file, looked at between the
// confirmation and the DELETE, holds exactly the acknowledged count, and the
// folder is empty once the wind-up is over.
void TstHttpUpload::toNginx_data()
{
    QTest::addColumn<bool>("secure");
    QTest::newRow("http") << false;
    QTest::newRow("https") << true;
}

void TstHttpUpload::toNginx()
{
    QFETCH(bool, secure);
    std::shared_ptr<TTlsContext> Tls;
    RealHttpServer Server;
    if (secure) {
        QString Error;
        Tls = TrustingTestCa(m_ca, Error);
        QVERIFY2(Tls, qPrintable(Error));
        Server.setTls(m_ca.certFile(TestCa::Cert::Good), m_ca.keyFile(TestCa::Cert::Good));
    }
    Server.setUploadFolder(QStringLiteral("up"));
    if (!Server.start())
        QFAIL(qPrintable(Server.errorString()));
    const QDir Folder(Server.uploadFolderPath());

    THttpUpload Upload;
    TRun Run;
    qint64 Stored = -1;
    Upload.OnConfirmed = [&] { Stored = QFileInfo(Folder.filePath(Name)).size(); };
    Watch(Upload, Run);
    Upload.Url = UploadUrl(secure ? QStringLiteral("https://localhost:%1/up/file.bin").arg(Server.port())
                                  : QStringLiteral("http://127.0.0.1:%1/up/").arg(Server.port()));
    Upload.TlsContext = Tls;
    Upload.Payload = m_payload;
    SendThenWindUp(Upload, Run, 300);

    QCOMPARE(Upload.Failure().Text, QString());
    QCOMPARE(Upload.DeleteFailure().Text, QString());
    QVERIFY(Upload.Confirmed());
    QVERIFY2(Upload.ByteCount() > 65536, qPrintable(QString::number(Upload.ByteCount())));
    QCOMPARE(Stored, Upload.ByteCount());
    QCOMPARE(Upload.ByteCount() % 65536, 0); // whole pieces only
    QCOMPARE(Folder.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
    QVERIFY2(Run.Log.contains(QStringLiteral("< HTTP/1.1 201 Created")), qPrintable(Run.Log.join(u'\n')));
    QVERIFY2(Run.Log.contains(QStringLiteral("< HTTP/1.1 204 No Content")), qPrintable(Run.Log.join(u'\n')));
    QCOMPARE(Run.States.contains(QStringLiteral("tls")), secure);
    if (secure)
        QVERIFY2(Run.Log.first().startsWith(QLatin1String("! TLSv1.")), qPrintable(Run.Log.join(u'\n')));
}

QTEST_GUILESS_MAIN(TstHttpUpload)
#include "tst_httpupload.moc"
