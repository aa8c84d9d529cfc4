// The request's parts every HTTP request of the program takes from one place:
// the port an address goes to.
#include "http/httpport.h"

#include <QTest>

class TstHttpRequest : public QObject
{
    Q_OBJECT

private slots:
    void portOf_data();
    void portOf();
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

QTEST_GUILESS_MAIN(TstHttpRequest)
#include "tst_httprequest.moc"
