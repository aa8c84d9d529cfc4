#include "fakedirectoryview.h"
#include "platform/messagebox.h"
#include "platform/openurl.h"
#include "testhttpserver.h"
#include "directory/thupdate.h"

#include <QTcpServer>
#include <QTest>

namespace {

// A byte literal that may hold NUL bytes.
template <qsizetype N>
QByteArray Bytes(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

const QString FailureBox = QStringLiteral(
    "box Error Ok top Quindral: Não foi possível obter lista de ftps para teste a partir do servidor.");
const QString NoticeBox = QStringLiteral("box Question YesNo top Quindral: Está disponível uma nova versão do "
                                         "Quindral!\r\nDeseja visitar o site onde pode obter uma nova versão?");

QString Describe(const TMessageBoxRequest &box)
{
    const char *icons[] = {"Error", "Question", "Information", "Warning"};
    return QStringLiteral("box %1 %2 %3 %4: %5")
        .arg(QLatin1String(icons[int(box.Icon)]),
             box.Buttons == TMsgButtons::Ok ? QStringLiteral("Ok") : QStringLiteral("YesNo"),
             box.StayOnTop ? QStringLiteral("top") : QStringLiteral("normal"), box.Caption, box.Text);
}

// A directory body of exactly `size` bytes: one entry, padded with a comment.
QByteArray PaddedDirectory(qsizetype size)
{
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

private:
    // Runs one worker against `url` and waits until it has freed itself.
    void RunWorker(const QString &url, int readTimeoutMs = THttpGet::DefaultReadTimeout);

    QStringList m_events;
    TMsgResult m_answer = TMsgResult::No;
    TFakeDirectoryView *m_view = nullptr;
};

void TestThUpdate::init()
{
    m_events.clear();
    m_answer = TMsgResult::No;
    m_view = new TFakeDirectoryView(&m_events);
    SetMessageBoxHandler([this](const TMessageBoxRequest &box) {
        m_events.append(Describe(box));
        return m_answer;
    });
    SetUrlOpener([this](const QString &url) { m_events.append(QStringLiteral("open ") + url); });
}

void TestThUpdate::cleanup()
{
    SetMessageBoxHandler({});
    SetUrlOpener({});
    delete m_view;
    m_view = nullptr;
}

void TestThUpdate::RunWorker(const QString &url, int readTimeoutMs)
{
    thupdate::Start(url, m_view, m_view, readTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(thupdate::ActiveCount(), 0, 10000);
    QVERIFY(!m_view->OffMainThread);
}

void TestThUpdate::fetch_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<int>("answer"); // to the update notice
    QTest::addColumn<QStringList>("events");

    const int no = int(TMsgResult::No);
    const int yes = int(TMsgResult::Yes);
    const QString hide = QStringLiteral("hide");
    auto ok = [](const QByteArray &body) { return TTestHttpServer::Response(200, body); };

    QTest::newRow("n0 n1 n3 gives two") << ok("[ftps]\r\nn0=ftp://a/x\r\nn1=ftp://b/y\r\nn3=ftp://d/z\r\n") << no
                                        << QStringList{"add ftp://a/x", "add ftp://b/y", hide, "random 2", "select 1"};
    QTest::newRow("empty n1 ends the list") << ok("[ftps]\nn0=ftp://a/x\nn1=\nn2=ftp://c/z\n") << no
                                            << QStringList{"add ftp://a/x", hide, "random 1", "select 0"};
    QTest::newRow("capitals and spaces") << ok("[Ftps]\n  N0 =  ftp://a/x  \n") << no
                                         << QStringList{"add ftp://a/x", hide, "random 1", "select 0"};
    QTest::newRow("bom loses first header") << ok("\xEF\xBB\xBF[ftps]\nn0=ftp://a/x\n") << no << QStringList{hide};
    QTest::newRow("second ftps section wins") << ok("[ftps]\nn0=ftp://a/x\nn1=ftp://b/x\n[ftps]\nn0=ftp://c/x\n") << no
                                              << QStringList{"add ftp://c/x", hide, "random 1", "select 0"};
    QTest::newRow("html page") << ok("<html><body>Not a directory</body></html>") << no << QStringList{hide};
    QTest::newRow("nul ends the text") << ok(Bytes("[ftps]\nn0=ftp://a/x\n\0n1=ftp://b/x\n")) << no
                                       << QStringList{"add ftp://a/x", hide, "random 1", "select 0"};
    QTest::newRow("cr only line ends") << ok("[ftps]\rn0=ftp://a/x\rn1=ftp://b/x") << no
                                       << QStringList{"add ftp://a/x", "add ftp://b/x", hide, "random 2", "select 1"};
    QTest::newRow("comments") << ok("; list\n[ftps]\n;n0=ftp://z/x\nn0=ftp://a/x\n") << no
                              << QStringList{"add ftp://a/x", hide, "random 1", "select 0"};
    QTest::newRow("duplicates kept") << ok("[ftps]\nn0=ftp://a/x\nn1=ftp://a/x\n") << no
                                     << QStringList{"add ftp://a/x", "add ftp://a/x", hide, "random 2", "select 1"};
    QTest::newRow("204 is success") << TTestHttpServer::Response(204, "") << no << QStringList{hide};
    QTest::newRow("404") << TTestHttpServer::Response(404, "[ftps]\nn0=ftp://a/x\n") << no
                         << QStringList{hide, FailureBox};
    QTest::newRow("302 not followed") << TTestHttpServer::Response(302, "", "Location: /other.ini\r\n") << no
                                      << QStringList{hide, FailureBox};
    QTest::newRow("401 not answered")
        << TTestHttpServer::Response(401, "", "WWW-Authenticate: Basic realm=\"x\"\r\n") << no
        << QStringList{hide, FailureBox};
    QTest::newRow("500") << TTestHttpServer::Response(500, "") << no << QStringList{hide, FailureBox};
    QTest::newRow("body at the size limit") << ok(PaddedDirectory(THttpGet::MaxBodySize)) << no
                                            << QStringList{"add ftp://a/x", hide, "random 1", "select 0"};
    QTest::newRow("body over the size limit") << ok(PaddedDirectory(THttpGet::MaxBodySize + 1)) << no
                                              << QStringList{hide, FailureBox};

    const QByteArray newer = "[lobrix]\r\ndownload=http://example.test/dl\r\nver=99.0.0.0\r\n[ftps]\r\n";
    QTest::newRow("newer, empty ftps, yes") << ok(newer) << yes
                                            << QStringList{hide, NoticeBox, "open http://example.test/dl"};
    QTest::newRow("newer, empty ftps, no") << ok(newer) << no << QStringList{hide, NoticeBox};
    QTest::newRow("newer after selection") << ok(newer + "n0=ftp://a/x\r\n") << yes
                                           << QStringList{"add ftp://a/x", hide,      "random 1",
                                                          "select 0",      NoticeBox, "open http://example.test/dl"};
    QTest::newRow("notice after failure never")
        << TTestHttpServer::Response(404, newer) << yes << QStringList{hide, FailureBox};
    QTest::newRow("same version") << ok("[lobrix]\ndownload=http://d\nver=" QUINDRAL_PROJECT_VERSION "\n") << yes
                                  << QStringList{hide};
    QTest::newRow("older version") << ok("[lobrix]\ndownload=http://d\nver=0.0.0.1\n") << yes << QStringList{hide};
    QTest::newRow("no ver") << ok("[lobrix]\ndownload=http://d\n") << yes << QStringList{hide};
    QTest::newRow("https download") << ok("[lobrix]\ndownload=https://d\nver=99\n") << yes << QStringList{hide};
    QTest::newRow("capital HTTP download") << ok("[lobrix]\ndownload=HTTP://d\nver=99\n") << yes
                                           << QStringList{hide};
    QTest::newRow("no download") << ok("[lobrix]\nver=99\n") << yes << QStringList{hide};
}

void TestThUpdate::fetch()
{
    QFETCH(QByteArray, response);
    QFETCH(int, answer);
    QFETCH(QStringList, events);

    TTestHttpServer server;
    QVERIFY(server.Listen());
    server.SetResponse(response);
    m_answer = TMsgResult(answer);

    RunWorker(server.Url());
    QCOMPARE(m_events, events);
    QCOMPARE(server.Requests.size(), 1);
    // The selection replaces whatever the user had typed.
    if (!m_view->Entries.isEmpty())
        QCOMPARE(m_view->Text, m_view->Entries.constLast());
    else
        QCOMPARE(m_view->Text, QStringLiteral("typed by the user"));
}

void TestThUpdate::connectionRefused()
{
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();

    RunWorker(QStringLiteral("http://127.0.0.1:%1/download/lobrix.ini").arg(port));
    QCOMPARE(m_events, (QStringList{"hide", FailureBox}));
}

void TestThUpdate::stalledBodyTimesOut()
{
    TTestHttpServer server;
    QVERIFY(server.Listen());
    const QByteArray response = TTestHttpServer::Response(200, "[ftps]\nn0=ftp://a/x\n;" + QByteArray(100, 'p'));
    server.SetResponse(response, response.indexOf("\r\n\r\n") + 10);

    RunWorker(server.Url(), 300);
    QCOMPARE(m_events, (QStringList{"hide", FailureBox}));
    QCOMPARE(server.Requests.size(), 1);
}

void TestThUpdate::requestHeaders()
{
    TTestHttpServer server;
    QVERIFY(server.Listen());
    server.SetResponse(
        TTestHttpServer::Response(200, "[ftps]\n", "Set-Cookie: session=abc; Path=/\r\nSet-Cookie: b=2\r\n"));

    // Two fetches: the cookie set by the first must not come back in the second.
    RunWorker(server.Url());
    RunWorker(server.Url());
    QCOMPARE(server.Requests.size(), 2);
    for (const QByteArray &request : std::as_const(server.Requests)) {
        const QList<QByteArray> lines = request.split('\n');
        QCOMPARE(lines.first().trimmed(), QByteArray("GET /download/lobrix.ini HTTP/1.1"));
        QVERIFY2(request.contains("\r\nUser-Agent: Mozilla/3.0 (compatible; lobrix)\r\n"), request.constData());
        QVERIFY2(!request.toLower().contains("\r\ncookie:"), request.constData());
    }
}

QTEST_GUILESS_MAIN(TestThUpdate)
#include "tst_thupdate.moc"
