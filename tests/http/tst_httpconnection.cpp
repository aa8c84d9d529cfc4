// The opening every HTTP connection of the program goes through: to a
// listener on 127.0.0.1, to a closed port, https without TLS settings and
// with a certificate that fails its check; and nothing after Close.
#include "http/httpconnection.h"
#include "realhttpserver.h"
#include "testca.h"
#include "tls/tlscontext.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

// Opens THttpConnection objects against listeners on the loopback address and checks which
// callbacks come back, how often and with what content. Each test registers counters through Watch
// before calling Open, then lets a QTRY macro run the event loop until the expected callback
// arrives, because nothing is reported yet when Open returns. A success is read from Opened, a
// refusal from the entry in Failures, and counters of steps that must not happen are compared with
// zero. The metatype declaration lets TFailureKind travel through QVariant as a data column
// between failures_data and failures.
Q_DECLARE_METATYPE(TFailureKind)

namespace {

struct TEvents
{
    int Opened = 0;
    int TlsStarting = 0;
    int Closed = 0;
    QList<THttpOpenFailure> Failures;
};

// The callbacks keep a reference to Events, so it must outlive the last of them. In the tests
// Events is destroyed before Connection, being declared after it, hence Close before the scope
// ends.
void Watch(THttpConnection &Connection, TEvents &Events)
{
    Connection.OnOpened = [&Events] { ++Events.Opened; };
    Connection.OnTlsStarting = [&Events] { ++Events.TlsStarting; };
    Connection.OnOpenFailed = [&Events](const THttpOpenFailure &Failure) { Events.Failures << Failure; };
    Connection.OnClosed = [&Events](uint16_t) { ++Events.Closed; };
}

// A port nothing listens on: taken from the system, then let go.
quint16 ClosedPort()
{
    QTcpServer Server;
    Server.listen(QHostAddress::LocalHost, 0);
    // The port number is read before Server is destroyed, and that destruction ends the listening.
    return Server.serverPort();
}

} // namespace

class TstHttpConnection : public QObject
{
    Q_OBJECT

private slots:
    void opensAndCloses();
    void failures_data();
    void failures();
    void certificateRefused();
};

// Open: the socket is there to speak on, no TLS for http; after Close
// nothing more comes, not even the server's close.
void TstHttpConnection::opensAndCloses()
{
    QTcpServer Server;
    QVERIFY(Server.listen(QHostAddress::LocalHost, 0));
    THttpConnection Connection;
    TEvents Events;
    Watch(Connection, Events);
    Connection.Open(QUrl(QStringLiteral("http://127.0.0.1:%1/f").arg(Server.serverPort())));
    QCOMPARE(Events.Opened, 0); // never from inside Open
    QTRY_COMPARE_WITH_TIMEOUT(Events.Opened, 1, 5000);
    QVERIFY(Connection.Socket() != nullptr);
    QVERIFY(Connection.Tls() == nullptr);
    QCOMPARE(Events.TlsStarting, 0);
    // The client can be connected before Server has accepted, since the system completes the
    // handshake from the backlog, so this side is waited for separately.
    QTRY_VERIFY_WITH_TIMEOUT(Server.hasPendingConnections(), 5000);
    QTcpSocket *Peer = Server.nextPendingConnection();
    QVERIFY(Peer != nullptr);

    Connection.Close();
    QVERIFY(Connection.Socket() == nullptr);
    Peer->close();
    // A late close event could arrive only while the loop runs; without this wait the zero below
    // would prove nothing.
    QTest::qWait(100);
    QCOMPARE(Events.Closed, 0);
    QVERIFY(Events.Failures.isEmpty());
}

void TstHttpConnection::failures_data()
{
    QTest::addColumn<bool>("listening");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<TFailureKind>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cause");
    QTest::newRow("refused") << false << "http" << TFailureKind::Network
                             << "Não foi possível ligar a 127.0.0.1 - Connection refused (#10061)"
                             << "Connection refused (#10061)";
    // The port listens here, so a refused connection cannot be the cause of the failure.
    QTest::newRow("https without TLS settings") << true << "https" << TFailureKind::Tls
                                                << "TLS indisponível para 127.0.0.1" << "TLS indisponível";
}

void TstHttpConnection::failures()
{
    QFETCH(bool, listening);
    QFETCH(QString, scheme);
    QFETCH(TFailureKind, kind);
    QFETCH(QString, text);
    QFETCH(QString, cause);
    QTcpServer Server;
    QVERIFY(Server.listen(QHostAddress::LocalHost, 0));
    // Server still holds its own port while ClosedPort asks for one, so the two numbers differ.
    const quint16 Port = listening ? Server.serverPort() : ClosedPort();
    THttpConnection Connection;
    TEvents Events;
    Watch(Connection, Events);
    Connection.Open(QUrl(QStringLiteral("%1://127.0.0.1:%2/f").arg(scheme).arg(Port)));
    QTRY_COMPARE_WITH_TIMEOUT(Events.Failures.size(), 1, 5000);
    const THttpOpenFailure &Failure = Events.Failures.first();
    QCOMPARE(Failure.Failure.Kind, kind);
    QCOMPARE(Failure.Failure.Text, text);
    QCOMPARE(Failure.Cause, cause);
    QVERIFY(!Failure.Certificate);
    QCOMPARE(Events.Opened, 0);
    QCOMPARE(Events.TlsStarting, 0);
    Connection.Close();
}

// A certificate that fails its check: the opening fails with what the
// check found, before anything is sent.
void TstHttpConnection::certificateRefused()
{
    TestCa Ca;
    if (!Ca.create())
        QFAIL(qPrintable(Ca.errorString()));
    TTlsOptions Options;
    Options.CaFile = Ca.caFile();
    QString Error;
    // With the test CA as CaFile, the expected finding is the expiry and not an unknown issuer.
    const std::shared_ptr<TTlsContext> Tls = TTlsContext::Create(Options, Error);
    QVERIFY2(Tls, qPrintable(Error));
    RealHttpServer Server;
    Server.setTls(Ca.certFile(TestCa::Cert::Expired), Ca.keyFile(TestCa::Cert::Expired));
    if (!Server.start())
        QFAIL(qPrintable(Server.errorString()));
    THttpConnection Connection;
    // Must be set before Open; left unset, https ends as in the second row of failures_data.
    Connection.TlsContext = Tls;
    TEvents Events;
    Watch(Connection, Events);
    Connection.Open(QUrl(QStringLiteral("https://127.0.0.1:%1/file.bin").arg(Server.port())));
    QTRY_COMPARE_WITH_TIMEOUT(Events.Failures.size(), 1, 10000);
    const THttpOpenFailure &Failure = Events.Failures.first();
    const QString Text = QStringLiteral(
        "O certificado de 127.0.0.1 não foi verificado: expirado (certificate has expired); assunto: CN=localhost");
    QCOMPARE(Failure.Failure.Kind, TFailureKind::Tls);
    QCOMPARE(Failure.Failure.Text, Text);
    QCOMPARE(Failure.Cause, Text);
    QVERIFY(Failure.Certificate.has_value());
    // The handshake did begin, yet the connection never counted as opened.
    QCOMPARE(Events.TlsStarting, 1);
    QCOMPARE(Events.Opened, 0);
    Connection.Close();
}

QTEST_GUILESS_MAIN(TstHttpConnection)
#include "tst_httpconnection.moc"
