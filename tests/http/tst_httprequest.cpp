// The request's parts every HTTP request of the program takes from one place:
// the port an address goes to, the request target and the Host field.
#include "http/httpport.h"
#include "http/httprequest.h"

#include <QTest>

class TstHttpRequest : public QObject
{
    Q_OBJECT

private slots:
    void portOf_data();
    void portOf();
    void targetAndHost_data();
    void targetAndHost();
};

void TstHttpRequest::portOf_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("port");
    QTest::newRow("http") << "http://example.org/f" << 80;
    QTest::newRow("https") << "https://example.org/f" << 443;
    QTest::newRow("http, named") << "http://example.org:8080/f" << 8080;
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
    QTest::newRow("query alone") << "http://example.org?x" << QByteArray("/?x") << QByteArray("example.org");
    QTest::newRow("encoded") << "http://example.org/a b%2F.bin" << QByteArray("/a%20b%2F.bin")
                             << QByteArray("example.org");
    QTest::newRow("port named") << "https://Example.org:8443/f" << QByteArray("/f")
                                << QByteArray("example.org:8443");
    QTest::newRow("default port named") << "http://example.org:80/f" << QByteArray("/f")
                                        << QByteArray("example.org:80");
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

QTEST_GUILESS_MAIN(TstHttpRequest)
#include "tst_httprequest.moc"
