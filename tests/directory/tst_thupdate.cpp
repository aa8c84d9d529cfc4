/*
 * Runs the directory fetch against a local scripted server and checks what reaches the main
 * window. RunWorker starts a worker on a URL and keeps the event loop turning until no worker is
 * active; the fake view meanwhile logs the calls it gets into m_events, which the tests compare as
 * a whole, so the order of calls counts as much as their content. Each test and data row starts
 * with a new view and an empty log. The exception is responseCap, which calls THttpGet directly on
 * a thread of its own to measure how much is read.
 */
#include "fakedirectoryview.h"
#include "scriptedhttpserver.h"
#include "directory/thupdate.h"
#include "platform/version.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTest>

#include <memory>

namespace {

// A byte literal that may hold NUL bytes.
template <qsizetype N>
QByteArray Bytes(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

// The log line the view writes for a failure. Refused connections, timeouts, bad statuses and
// oversized replies are all expected to give this same text.
const QString Failed =
    QStringLiteral("failed: Não foi possível obter lista de ftps para teste a partir do servidor.");
const QString Newer = QStringLiteral("newer http://example.test/dl");

// A directory body of exactly `size` bytes: one entry, padded with a comment.
QByteArray PaddedDirectory(qsizetype size)
{
    // This start is 23 bytes and the closing CRLF 2, so size must be at least 25; for 200 the
    // padding is 175 characters.
    QByteArray body = "[ftps]\r\nn0=ftp://a/x\r\n;";
    body.append(size - body.size() - 2, 'p');
    return body + "\r\n";
}

} // namespace

class TestThUpdate : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fetch_data();
    void fetch();
    void connectionRefused();
    void stalledBodyTimesOut();
    void requestHeaders();
    void responseCap_data();
    void responseCap();
    void hostileServer_data();
    void hostileServer();

private:
    // Runs one worker against `url` and waits until it has freed itself.
    void RunWorker(const QString &url, int readTimeoutMs = THttpGet::DefaultReadTimeout,
                   int deadlineMs = THttpGet::DefaultDeadline);

    QStringList m_events;
    TFakeDirectoryView *m_view = nullptr;
};

void TestThUpdate::init()
{
    m_events.clear();
    // The view records through a pointer to m_events, so both start fresh together. QTest calls
    // init before each data row as well.
    m_view = new TFakeDirectoryView(&m_events);
}

void TestThUpdate::cleanup()
{
    delete m_view;
    m_view = nullptr;
}

void TestThUpdate::RunWorker(const QString &url, int readTimeoutMs, int deadlineMs)
{
    // Remembered because requestHeaders runs two workers on one view, so the count does not always
    // start at 0.
    const int ends = m_view->EndCount;
    thupdate::Start(url, m_view, m_view, readTimeoutMs, deadlineMs);
    // This wait processes events, which lets calls meant for the main thread run there; a blocking
    // wait would hold them up.
    QTRY_COMPARE_WITH_TIMEOUT(thupdate::ActiveCount(), 0, 10000);
    QVERIFY(!m_view->OffMainThread);
    QCOMPARE(m_view->EndCount, ends + 1); // told once how it ended
}

void TestThUpdate::fetch_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QStringList>("events");

    const QString hide = QStringLiteral("hide");
    auto ok = [](const QByteArray &body) { return TScriptedHttpServer::Response(200, body); };

    // The gap at n2 ends the list, so n3 is not added. The fake view draws the last index, so
    // "random 2" is followed by "select 1".
    QTest::newRow("n0 n1 n3 gives two") << ok("[ftps]\r\nn0=ftp://a/x\r\nn1=ftp://b/y\r\nn3=ftp://d/z\r\n")
                                        << QStringList{"add ftp://a/x", "add ftp://b/y", hide, "random 2", "select 1"};
    QTest::newRow("empty n1 ends the list") << ok("[ftps]\nn0=ftp://a/x\nn1=\nn2=ftp://c/z\n")
                                            << QStringList{"add ftp://a/x", hide, "random 1", "select 0"};
    QTest::newRow("capitals and spaces") << ok("[Ftps]\n  N0 =  ftp://a/x  \n")
                                         << QStringList{"add ftp://a/x", hide, "random 1", "select 0"};
    QTest::newRow("bom loses first header") << ok("\xEF\xBB\xBF[ftps]\nn0=ftp://a/x\n") << QStringList{hide};
    QTest::newRow("second ftps section wins") << ok("[ftps]\nn0=ftp://a/x\nn1=ftp://b/x\n[ftps]\nn0=ftp://c/x\n")
                                              << QStringList{"add ftp://c/x", hide, "random 1", "select 0"};
    QTest::newRow("html page") << ok("<html><body>Not a directory</body></html>") << QStringList{hide};
    QTest::newRow("nul ends the text") << ok(Bytes("[ftps]\nn0=ftp://a/x\n\0n1=ftp://b/x\n"))
                                       << QStringList{"add ftp://a/x", hide, "random 1", "select 0"};
    QTest::newRow("cr only line ends") << ok("[ftps]\rn0=ftp://a/x\rn1=ftp://b/x")
                                       << QStringList{"add ftp://a/x", "add ftp://b/x", hide, "random 2", "select 1"};
    QTest::newRow("comments") << ok("; list\n[ftps]\n;n0=ftp://z/x\nn0=ftp://a/x\n")
                              << QStringList{"add ftp://a/x", hide, "random 1", "select 0"};
    QTest::newRow("duplicates kept") << ok("[ftps]\nn0=ftp://a/x\nn1=ftp://a/x\n")
                                     << QStringList{"add ftp://a/x", "add ftp://a/x", hide, "random 2", "select 1"};
    QTest::newRow("204 is success") << TScriptedHttpServer::Response(204, "") << QStringList{hide};
    // Chunk sizes are hexadecimal: 7 covers "[ftps]\n", and d, which carries an extension to skip,
    // covers the 13 bytes of the n0 line. A trailer follows the last chunk.
    QTest::newRow("chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                           "7\r\n[ftps]\n\r\nd;x=y\r\nn0=ftp://a/x\n\r\n0\r\nTrailer: t\r\n\r\n")
                             << QStringList{"add ftp://a/x", hide, "random 1", "select 0"};
    QTest::newRow("body until close") << QByteArray("HTTP/1.0 200 OK\r\n\r\n[ftps]\nn0=ftp://a/x\n")
                                      << QStringList{"add ftp://a/x", hide, "random 1", "select 0"};
    QTest::newRow("100 continue first") << "HTTP/1.1 100 Continue\r\n\r\n" + ok("[ftps]\nn0=ftp://a/x\n")
                                        << QStringList{"add ftp://a/x", hide, "random 1", "select 0"};
    // The head promises 50 bytes and only 20 come, so the entry they hold must not be added.
    QTest::newRow("cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n[ftps]\nn0=ftp://a/x\n")
                               << QStringList{hide, Failed};
    QTest::newRow("not http") << QByteArray("SSH-2.0-OpenSSH\r\n\r\n") << QStringList{hide, Failed};
    QTest::newRow("404") << TScriptedHttpServer::Response(404, "[ftps]\nn0=ftp://a/x\n")
                         << QStringList{hide, Failed};
    QTest::newRow("302 not followed") << TScriptedHttpServer::Response(302, "", "Location: /other.ini\r\n")
                                      << QStringList{hide, Failed};
    QTest::newRow("401 not answered")
        << TScriptedHttpServer::Response(401, "", "WWW-Authenticate: Basic realm=\"x\"\r\n")
        << QStringList{hide, Failed};
    QTest::newRow("500") << TScriptedHttpServer::Response(500, "") << QStringList{hide, Failed};
    // Exactly MaxBodySize bytes still pass; the next row has one byte more and fails.
    QTest::newRow("body at the size limit") << ok(PaddedDirectory(THttpGet::MaxBodySize))
                                            << QStringList{"add ftp://a/x", hide, "random 1", "select 0"};
    QTest::newRow("body over the size limit") << ok(PaddedDirectory(THttpGet::MaxBodySize + 1))
                                              << QStringList{hide, Failed};

    const QByteArray newer = "[lobrix]\r\ndownload=http://example.test/dl\r\nver=99.0.0.0\r\n[ftps]\r\n";
    QTest::newRow("newer, empty ftps") << ok(newer) << QStringList{hide, Newer};
    QTest::newRow("newer after selection") << ok(newer + "n0=ftp://a/x\r\n")
                                           << QStringList{"add ftp://a/x", hide, "random 1", "select 0", Newer};
    QTest::newRow("notice after failure never")
        << TScriptedHttpServer::Response(404, newer) << QStringList{hide, Failed};
    QTest::newRow("same version") << ok("[lobrix]\ndownload=http://d\nver=" QUINDRAL_VERSION "\n")
                                  << QStringList{hide};
    QTest::newRow("older version") << ok("[lobrix]\ndownload=http://d\nver=0.0.0.1\n") << QStringList{hide};
    QTest::newRow("no ver") << ok("[lobrix]\ndownload=http://d\n") << QStringList{hide};
    // An https address, or HTTP in capitals in the next row, brings no notice although version 99
    // is newer.
    QTest::newRow("https download") << ok("[lobrix]\ndownload=https://d\nver=99\n") << QStringList{hide};
    QTest::newRow("capital HTTP download") << ok("[lobrix]\ndownload=HTTP://d\nver=99\n")
                                           << QStringList{hide};
    QTest::newRow("no download") << ok("[lobrix]\nver=99\n") << QStringList{hide};
}

void TestThUpdate::fetch()
{
    QFETCH(QByteArray, response);
    QFETCH(QStringList, events);

    TScriptedHttpServer server;
    QVERIFY(server.Listen());
    server.SetResponse(response);

    RunWorker(server.Url());
    QCOMPARE(m_events, events);
    // A single request shows that the 302 row did not go on to Location and the 401 row did not
    // try again.
    QCOMPARE(server.Requests.size(), 1);
    // The selection replaces whatever the user had typed.
    if (!m_view->Entries.isEmpty())
        QCOMPARE(m_view->Text, m_view->Entries.constLast());
    else
        QCOMPARE(m_view->Text, QStringLiteral("typed by the user"));
}

void TestThUpdate::connectionRefused()
{
    // Listening and closing again gives a port number that was free a moment ago, so the
    // connection should be refused.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();

    RunWorker(QStringLiteral("http://127.0.0.1:%1/download/lobrix.ini").arg(port));
    QCOMPARE(m_events, (QStringList{"hide", Failed}));
}

void TestThUpdate::stalledBodyTimesOut()
{
    TScriptedHttpServer server;
    QVERIFY(server.Listen());
    const QByteArray response = TScriptedHttpServer::Response(200, "[ftps]\nn0=ftp://a/x\n;" + QByteArray(100, 'p'));
    // The limit lies 10 bytes past the start of the blank line: 4 for the two CRLFs and 6 for
    // "[ftps]". The body stalls there until the 300 ms read timeout ends the fetch.
    server.SetResponse(response, response.indexOf("\r\n\r\n") + 10);

    RunWorker(server.Url(), 300);
    QCOMPARE(m_events, (QStringList{"hide", Failed}));
    QCOMPARE(server.Requests.size(), 1);
}

void TestThUpdate::requestHeaders()
{
    TScriptedHttpServer server;
    QVERIFY(server.Listen());
    server.SetResponse(
        TScriptedHttpServer::Response(200, "[ftps]\n", "Set-Cookie: session=abc; Path=/\r\nSet-Cookie: b=2\r\n"));

    // Two fetches: the cookie set by the first must not come back in the second.
    RunWorker(server.Url());
    RunWorker(server.Url());
    QCOMPARE(server.Requests.size(), 2);
    for (const QByteArray &request : std::as_const(server.Requests)) {
        const QList<QByteArray> lines = request.split('\n');
        QCOMPARE(lines.first().trimmed(), QByteArray("GET /download/lobrix.ini HTTP/1.1"));
        QVERIFY2(request.contains("\r\nUser-Agent: Mozilla/3.0 (compatible; lobrix)\r\n"), request.constData());
        // Header names ignore case, so the request is lowered first. The leading CRLF ties the
        // match to the start of a header line.
        QVERIFY2(!request.toLower().contains("\r\ncookie:"), request.constData());
    }
}

void TestThUpdate::responseCap_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("repeated");
    // The bounds count framing as well as body. In the one-byte chunk row, 65,536 framing bytes
    // come with about 13,100 of body, some 78,600 in all; one more 16 KiB block makes about
    // 95,000, still within 78,000 to 96,000.
    QTest::addColumn<qint64>("minRead");
    QTest::addColumn<qint64>("maxRead");

    // The client reads up to a cap (64 KiB of non-body bytes, 1 MiB of body)
    // and at most one 16 KiB block past it.
    QTest::newRow("endless headers") << QByteArray("HTTP/1.1 200 OK\r\n") << QByteArray("X-Filler: aaaaaaaaaaaaaaaa\r\n")
                                     << qint64(65537) << qint64(81920);
    QTest::newRow("endless header line") << QByteArray("HTTP/1.1 200 OK\r\nX-Long: ") << QByteArray("a")
                                         << qint64(65537) << qint64(81920);
    // The upper bound is 1,048,576 + 16,384 = 1,064,960 plus the 19 bytes of head, rounded up.
    QTest::newRow("endless body") << QByteArray("HTTP/1.1 200 OK\r\n\r\n") << QByteArray("n9=ftp://a/x\r\n")
                                  << qint64(1048577) << qint64(1065000);
    // Five bytes of framing for every byte of body: the framing's cap ends it.
    QTest::newRow("endless one-byte chunks")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") << QByteArray("1\r\na\r\n")
        << qint64(78000) << qint64(96000);
}

void TestThUpdate::responseCap()
{
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, repeated);
    QFETCH(qint64, minRead);
    QFETCH(qint64, maxRead);

    TScriptedHttpServer server;
    QVERIFY(server.Listen());
    server.SetEndless(start, repeated);

    THttpGet http(5000, 20000);
    // Starts true, so the check below passes only if Get returned false.
    bool ok = true;
    QByteArray body;
    // Get runs on its own thread so that the wait below can keep this thread's event loop turning
    // for the server.
    const std::unique_ptr<QThread> fetch(QThread::create([&] { ok = http.Get(server.Url(), body); }));
    fetch->start();
    // The thread uses http, body and server by reference, and a failed check returns early. Being
    // declared last, the guard runs first: it aborts the fetch and waits for the thread before any
    // of them is destroyed.
    auto stop = qScopeGuard([&] {
        http.Abort();
        fetch->wait();
    });
    QTRY_VERIFY_WITH_TIMEOUT(fetch->isFinished(), 15000);

    qInfo("server sent %lld bytes, client read %lld", server.BytesSent, http.BytesReceived());
    QVERIFY(!ok);
    QVERIFY(body.isEmpty());
    QVERIFY2(http.BytesReceived() >= minRead && http.BytesReceived() <= maxRead,
             qPrintable(QString::number(http.BytesReceived())));
}

void TestThUpdate::hostileServer_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("repeated");
    QTest::addColumn<int>("trickleMs"); // -1: as fast as the client reads
    QTest::addColumn<bool>("endedByDeadline");

    QTest::newRow("endless headers") << QByteArray("HTTP/1.1 200 OK\r\n") << QByteArray("X-Filler: a\r\n") << -1
                                     << false;
    // A byte every 100 ms never lets the 1 s read timeout fire.
    QTest::newRow("trickle") << TScriptedHttpServer::Response(200, PaddedDirectory(200)) << QByteArray() << 100 << true;
}

void TestThUpdate::hostileServer()
{
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, repeated);
    QFETCH(int, trickleMs);
    QFETCH(bool, endedByDeadline);

    TScriptedHttpServer server;
    QVERIFY(server.Listen());
    if (trickleMs >= 0)
        server.SetTrickle(start, trickleMs);
    else
        server.SetEndless(start, repeated);

    QElapsedTimer elapsed;
    elapsed.start();
    // The trickled response is over 200 bytes at 100 ms each, more than 20 s, so the 3 s deadline
    // has to end it; the checks below allow 2.8 to 6 s. The endless headers must fail before 2.8
    // s, that is, without help from the deadline.
    RunWorker(server.Url(), 1000, 3000);
    QCOMPARE(m_events, (QStringList{"hide", Failed}));
    qInfo("failed after %lld ms; the server sent %lld bytes", elapsed.elapsed(), server.BytesSent);
    if (endedByDeadline)
        QVERIFY2(elapsed.elapsed() >= 2800 && elapsed.elapsed() < 6000, qPrintable(QString::number(elapsed.elapsed())));
    else
        QVERIFY2(elapsed.elapsed() < 2800, qPrintable(QString::number(elapsed.elapsed())));
}

// The tests need an application object but no GUI: the fake view asks it for the main thread, and
// the waits process its events.
QTEST_GUILESS_MAIN(TestThUpdate)
#include "tst_thupdate.moc"
