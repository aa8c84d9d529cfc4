// The request's parts every HTTP request of the program takes from one place:
// the port an address goes to, the request target and the Host field.
#include "http/httpport.h"
#include "http/httprequest.h"

#include <QTest>

// Checks the functions that turn a QUrl into the port, request target, Host field and upload head,
// without opening a connection. The table tests pair an address with the exact bytes expected.
// HttpUploadUrl is checked through HttpRequestTarget, so its rows show the encoded path as it
// would be sent. uploadRequest compares a whole PUT head and then the last line of its log form.
class TstHttpRequest : public QObject
{
    Q_OBJECT

private slots:
    void portOf_data();
    void portOf();
    void targetAndHost_data();
    void targetAndHost();
    void uploadUrl_data();
    void uploadUrl();
    void uploadRequest();
};

void TstHttpRequest::portOf_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("port");
    QTest::newRow("http") << "http://example.org/f" << 80;
    QTest::newRow("https") << "https://example.org/f" << 443;
    QTest::newRow("http, named") << "http://example.org:8080/f" << 8080;
    // The named port wins over the scheme: 80 here, not 443.
    QTest::newRow("https, named 80") << "https://example.org:80/f" << 80;
    QTest::newRow("https, IPv6") << "https://[::1]/f" << 443;
}

void TstHttpRequest::portOf()
{
    QFETCH(QString, url);
    QFETCH(int, port);
    QCOMPARE(HttpPortOf(QUrl(url)), port);
}

void TstHttpRequest::targetAndHost_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("host");
    QTest::newRow("no path") << "http://example.org" << QByteArray("/") << QByteArray("example.org");
    QTest::newRow("path and query") << "http://example.org/a/b.bin?x=1&y=2" << QByteArray("/a/b.bin?x=1&y=2")
                                    << QByteArray("example.org");
    // A target must begin with a slash, so one is put before the query.
    QTest::newRow("query alone") << "http://example.org?x" << QByteArray("/?x") << QByteArray("example.org");
    // The space is encoded, but %2F stays as written: decoded, it would split one path segment
    // into two.
    QTest::newRow("encoded") << "http://example.org/a b%2F.bin" << QByteArray("/a%20b%2F.bin")
                             << QByteArray("example.org");
    QTest::newRow("port named") << "https://Example.org:8443/f" << QByteArray("/f")
                                << QByteArray("example.org:8443");
    // Port 80 is the default for http and still appears, because the address names it.
    QTest::newRow("default port named") << "http://example.org:80/f" << QByteArray("/f")
                                        << QByteArray("example.org:80");
    // The brackets must be there, or the colons of the address could not be told from the one
    // before the port.
    QTest::newRow("IPv6") << "http://[2001:db8::1]:8080/f" << QByteArray("/f") << QByteArray("[2001:db8::1]:8080");
}

void TstHttpRequest::targetAndHost()
{
    QFETCH(QString, url);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, host);
    const QUrl Url(url, QUrl::TolerantMode);
    QCOMPARE(HttpRequestTarget(Url), target);
    QCOMPARE(HttpHostField(Url), host);
}

// The folder of the address, then the new name: an address naming a file
// means the folder it lies in.
void TstHttpRequest::uploadUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("file address") << "http://h/dir/file.bin" << "n.bin" << QByteArray("/dir/n.bin");
    QTest::newRow("folder address") << "http://h/dir/" << "n.bin" << QByteArray("/dir/n.bin");
    QTest::newRow("no path") << "http://h" << "n.bin" << QByteArray("/n.bin");
    // The query belonged to the old file and goes with its name f.
    QTest::newRow("query dropped") << "https://h:8443/a/f?x=1" << "n.bin" << QByteArray("/a/n.bin");
    // %2F is no separator when the folder is cut off: only the last segment, f, is replaced.
    QTest::newRow("folder encoded") << "http://h/a b/d%2Fe/f" << "n.bin" << QByteArray("/a%20b/d%2Fe/n.bin");
    // A raw # or ? in the name would begin a fragment or a query and cut the path short; a colon
    // may stay.
    QTest::newRow("name encoded") << "http://h/dir/f" << "a b#?:c.bin" << QByteArray("/dir/a%20b%23%3F:c.bin");
}

void TstHttpRequest::uploadUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, name);
    QFETCH(QByteArray, target);
    QCOMPARE(HttpRequestTarget(HttpUploadUrl(QUrl(url, QUrl::TolerantMode), name)), target);
}

void TstHttpRequest::uploadRequest()
{
    const QUrl Url(QStringLiteral("http://[::1]:8080/up/n.bin"));
    // The Basic value is the base64 form of ana:pw. The body is chunked, so no Content-Length
    // appears.
    QCOMPARE(HttpUploadRequest(Url, QStringLiteral("ana:pw")),
             "PUT /up/n.bin HTTP/1.1\r\n"
             "Host: [::1]:8080\r\n"
             "User-Agent: " + HttpUserAgent().toLatin1() + "\r\n"
             "Content-Type: application/octet-stream\r\n"
             "Transfer-Encoding: chunked\r\n"
             "Authorization: Basic YW5hOnB3\r\n"
             "\r\n");
    // Authorization is the last field, and last() finds it because the empty line ending the head
    // adds no log line.
    QCOMPARE(HttpRequestLogLines(HttpUploadRequest(Url, QStringLiteral("ana:pw"))).last(),
             QStringLiteral("> Authorization: ***"));
}

QTEST_GUILESS_MAIN(TstHttpRequest)
#include "tst_httprequest.moc"
