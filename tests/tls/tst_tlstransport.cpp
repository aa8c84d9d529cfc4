// The secure layer over the program's own socket, against scripted TLS
// servers (tlspeer.py) holding certificates of a CA made for the test.

#include "platform/payloadblock.h"
#include "platform/wsocket.h"
#include "testca.h"
#include "tls/tlscontext.h"
#include "tls/tlstransport.h"
#include "tlspeer.h"

#include <QtTest>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace {

// What one client connection saw.
struct ClientRun
{
    // Codes arrive as uint16_t, so -1 can't be mistaken for a reported value: it means the
    // callback never ran.
    int readyCode = -1;
    int closeCode = -1;
    bool closed = false;
    // Doubles as the stream offset at which the next chunk's pattern starts.
    qint64 bytes = 0;
    qint64 wrongBytes = 0; // bytes that are not the peer's pattern at their offset
    // Held here so that a test can still ask for the certificate, the session or the failure text
    // once the socket is gone.
    std::shared_ptr<TTlsTransport> tls;
};

// The byte at stream offset n must be n % 256. With 5000 bytes already taken, the first byte of
// the next chunk has to be 5000 % 256 = 136, so a lost, repeated or reordered chunk shows up as
// wrong bytes.
void takeBytes(ClientRun &run, const unsigned char *data, int count)
{
    for (int i = 0; i < count; ++i) {
        if (data[i] != static_cast<unsigned char>((run.bytes + i) % 256))
            ++run.wrongBytes;
    }
    // Moved on only after the loop, which uses the old value as the base offset of this chunk.
    run.bytes += count;
}

// Connects to 127.0.0.1:port, opens TLS for `host` and reads to the end, with
// Receive (the pattern checked) or Discard (the data path's way).
ClientRun runClient(const std::shared_ptr<TTlsContext> &context, const QString &host, quint16 port, bool discard,
                    TTlsSession resume = {})
{
    // The callbacks below hold references to this, so it is declared before the socket, which is
    // then destroyed first.
    ClientRun run;
    run.tls = std::make_shared<TTlsTransport>(context, host, port, resume);
    TWSocket socket;
    socket.Addr = host == QLatin1String("::1") ? host : QStringLiteral("127.0.0.1");
    socket.Port = QString::number(port);
    // A failed TCP connection ends the run at once, with readyCode left at -1 because TLS was
    // never started.
    socket.OnSessionConnected = [&](TWSocket *s, uint16_t err) {
        if (err != 0) {
            run.closeCode = err;
            run.closed = true;
            return;
        }
        s->StartTransport(run.tls);
    };
    // The code is stored before the abort. The run still ends only through `closed`, which
    // certificateCheck requires for refused openings too.
    socket.OnTransportReady = [&](TWSocket *s, uint16_t err) {
        run.readyCode = err;
        if (err != 0)
            s->Abort();
    };
    socket.OnDataAvailable = [&](TWSocket *s, uint16_t) {
        // Discard hands back only a count, so the pattern can't be checked and wrongBytes stays 0
        // whatever the peer sent.
        if (discard) {
            const int n = s->Discard(4 * 1024 * 1024);
            if (n > 0)
                run.bytes += n;
            return;
        }
        // One read per event: what does not fit in 5000 bytes has to be announced by another
        // OnDataAvailable.
        unsigned char buffer[5000];
        const int n = s->Receive(buffer, sizeof buffer);
        // Zero and negative results are passed over, since the end of the stream and its code are
        // taken from OnSessionClosed.
        if (n > 0)
            takeBytes(run, buffer, n);
    };
    socket.OnSessionClosed = [&](TWSocket *, uint16_t err) {
        run.closeCode = err;
        run.closed = true;
    };
    socket.Connect();
    // The wait runs the event loop, and with it the callbacks. After 15 seconds the socket is
    // aborted and the run returned as it stands, leaving the caller's comparisons to fail.
    if (!QTest::qWaitFor([&] { return run.closed; }, 15000))
        socket.Abort();
    return run;
}

// Returns null when the context can't be made, after logging the reason, which the return value
// does not carry.
std::shared_ptr<TTlsContext> makeContext(const TTlsOptions &options)
{
    QString error;
    auto context = TTlsContext::Create(options, error);
    if (!context)
        qWarning("%s", qPrintable(error));
    return context;
}

} // namespace

// Each network test starts its own TlsPeer, connects a client to the port it reports, and compares
// what the client saw with the row's expectation, in some tests also with the lines the peer
// printed. Only the CA is shared.
class TestTlsTransport : public QObject
{
    Q_OBJECT

private:
    TestCa m_ca;

    // The arguments common to all peers: certificate and key of the same kind, how many pattern
    // bytes to send, and how to end the stream. The list is returned by value, so callers append
    // their own flags.
    QStringList peerArguments(TestCa::Cert cert, int bytes, const QString &end) const
    {
        return {QStringLiteral("--cert"), m_ca.certFile(cert), QStringLiteral("--key"), m_ca.keyFile(cert),
                QStringLiteral("--bytes"), QString::number(bytes), QStringLiteral("--end"), end};
    }

private slots:
    void initTestCase()
    {
        // A failure in initTestCase makes Qt Test skip the test functions, none of which could
        // work without these files.
        if (!m_ca.create())
            QFAIL(qPrintable(m_ca.errorString()));
    }

    // Each certificate, each way of trusting it: whether the opening passes,
    // the reason when it does not, and that nothing is handed out then.
    void certificateCheck_data()
    {
        QTest::addColumn<int>("cert");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("caFile"); // "ca", "selfsigned" or none
        QTest::addColumn<bool>("insecure");
        QTest::addColumn<bool>("pin");
        QTest::addColumn<bool>("passes");
        // Not empty in two passing rows: insecure mode and a pin accept the certificate but do not
        // erase what the check found.
        QTest::addColumn<QString>("reason");
        const int good = int(TestCa::Cert::Good);
        const int expired = int(TestCa::Cert::Expired);
        const int wrong = int(TestCa::Cert::WrongName);
        const int unknown = int(TestCa::Cert::UnknownIssuer);
        const int self = int(TestCa::Cert::SelfSigned);
        QTest::newRow("good by name") << good << "localhost" << "ca" << false << false << true << "";
        // The same certificate has to cover both the name and the address, as the host is compared
        // with it in either form.
        QTest::newRow("good by address") << good << "127.0.0.1" << "ca" << false << false << true << "";
        QTest::newRow("good, CA not given") << good << "localhost" << "" << false << false << false << "emissor desconhecido";
        QTest::newRow("expired") << expired << "localhost" << "ca" << false << false << false << "expirado";
        QTest::newRow("wrong name") << wrong << "localhost" << "ca" << false << false << false << "nome errado";
        QTest::newRow("wrong address") << wrong << "127.0.0.1" << "ca" << false << false << false << "nome errado";
        QTest::newRow("unknown issuer") << unknown << "localhost" << "ca" << false << false << false << "emissor desconhecido";
        QTest::newRow("self-signed") << self << "localhost" << "ca" << false << false << false << "autoassinado";
        // Given as the CA file, the certificate is its own trust anchor and no complaint remains,
        // unlike the pinned row below, which passes but keeps its reason.
        QTest::newRow("self-signed as CA file") << self << "localhost" << "selfsigned" << false << false << true << "";
        QTest::newRow("expired, insecure") << expired << "localhost" << "ca" << true << false << true << "expirado";
        QTest::newRow("self-signed, pinned") << self << "localhost" << "" << false << true << true << "autoassinado";
    }

    void certificateCheck()
    {
        QFETCH(int, cert);
        QFETCH(QString, host);
        QFETCH(QString, caFile);
        QFETCH(bool, insecure);
        QFETCH(bool, pin);
        QFETCH(bool, passes);
        QFETCH(QString, reason);
        const auto certificate = TestCa::Cert(cert);
        TlsPeer peer;
        // Started before the options are filled in: no port is passed to the peer, and the pin
        // further down is keyed by the one it reports.
        QVERIFY2(peer.start(peerArguments(certificate, 70000, QStringLiteral("clean"))), qPrintable(peer.errorString()));
        TTlsOptions options;
        if (caFile == QLatin1String("ca"))
            options.CaFile = m_ca.caFile();
        else if (caFile == QLatin1String("selfsigned"))
            options.CaFile = m_ca.certFile(TestCa::Cert::SelfSigned);
        options.Insecure = insecure;
        if (pin) {
            // The fingerprint as the openssl tool shows it, read from the
            // certificate file rather than from our own code.
            QProcess x509;
            // Needs the openssl command on the PATH; if it can't be started, waitForFinished
            // returns false and the test fails there.
            x509.start(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-noout"),
                                                   QStringLiteral("-fingerprint"), QStringLiteral("-sha256"),
                                                   QStringLiteral("-in"), m_ca.certFile(certificate)});
            QVERIFY(x509.waitForFinished(10000));
            const QString line = QString::fromLatin1(x509.readAllStandardOutput()).trimmed();
            // The tool prints a label, "=", then the digest as colon-separated hex; section takes
            // everything after the first "=". The key joins host and port, so the pin holds for
            // this peer only.
            options.PinnedFingerprints.insert(TlsPinKey(host, peer.port()), line.section(u'=', 1));
        }
        const auto context = makeContext(options);
        QVERIFY(context);
        const ClientRun run = runClient(context, host, peer.port(), false);
        QVERIFY(run.closed);
        // Checked for passing and failing rows alike, since the verdict is recorded even when it
        // is overruled.
        QCOMPARE(run.tls->Certificate().Reason, reason);
        QCOMPARE(run.tls->Certificate().Subject, QStringLiteral("CN=localhost"));
        if (passes) {
            QCOMPARE(run.readyCode, 0);
            // More than four full TLS records (4 x 16384 = 65536), so the data can't arrive in a
            // single one.
            QCOMPARE(run.bytes, 70000);
            QCOMPARE(run.wrongBytes, 0);
            QCOMPARE(run.closeCode, 0);
            const QString Trusted = insecure ? QStringLiteral("Certificado não verificado (%1), aceite com --insecure")
                                             : QStringLiteral("Certificado não verificado (%1), aceite pela impressão "
                                                              "digital confiada");
            // The first two lines give the version with the cipher, and the certificate. A third
            // appears only when a certificate was accepted in spite of a reason, so a clean pass
            // leaves an empty list.
            QCOMPARE(run.tls->HandshakeLines().mid(2),
                     reason.isEmpty() ? QStringList() : QStringList{Trusted.arg(reason)});
        } else {
            QCOMPARE(run.readyCode, int(WSATLS_FAILED));
            QCOMPARE(run.bytes, 0);
            // WSATLS_FAILED also stands for other failures, such as a tampered record; this tells
            // a refused certificate apart.
            QVERIFY(run.tls->FailedOnCertificate());
            // Only the start and the end of the text are compared; the detail inside the
            // parentheses is left free.
            QVERIFY2(run.tls->FailureText().startsWith(
                         QStringLiteral("O certificado de %1 não foi verificado: %2 (").arg(host, reason)),
                     qPrintable(run.tls->FailureText()));
            QVERIFY(run.tls->FailureText().endsWith(QStringLiteral("; assunto: CN=localhost")));
        }
        peer.finish();
    }

    void pinOfAnotherCertificateIsRefused()
    {
        TlsPeer peer;
        QVERIFY2(peer.start(peerArguments(TestCa::Cert::SelfSigned, 0, QStringLiteral("clean"))),
                 qPrintable(peer.errorString()));
        TTlsOptions options;
        // Host and port match the peer and the value has the full 32 bytes of a SHA-256 digest, so
        // only the digest itself can cause the refusal.
        options.PinnedFingerprints.insert(TlsPinKey(QStringLiteral("localhost"), peer.port()),
                                          QStringLiteral("00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:"
                                                         "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF"));
        const ClientRun run = runClient(makeContext(options), QStringLiteral("localhost"), peer.port(), false);
        QCOMPARE(run.readyCode, int(WSATLS_FAILED));
        // The reason stays the one from the ordinary check; the pin that did not match adds none
        // of its own.
        QCOMPARE(run.tls->Certificate().Reason, QStringLiteral("autoassinado"));
        peer.finish();
    }

    // The end of a download: only a close_notify is a clean end; a record
    // cut short or failing its check never counts, and what came whole before
    // it is all delivered. Both ways of reading.
    void endOfStream_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("discard");
        QTest::addColumn<int>("closeCode");
        QTest::newRow("close_notify, receive") << "clean" << false << 0;
        QTest::newRow("close_notify, discard") << "clean" << true << 0;
        QTest::newRow("no close_notify, receive") << "noclose" << false << int(WSATLS_TRUNCATED);
        QTest::newRow("no close_notify, discard") << "noclose" << true << int(WSATLS_TRUNCATED);
        QTest::newRow("cut record, receive") << "cut" << false << int(WSATLS_TRUNCATED);
        QTest::newRow("cut record, discard") << "cut" << true << int(WSATLS_TRUNCATED);
        // A cut record never becomes complete and counts as truncation; a tampered one arrives
        // whole but fails its integrity check, hence the other code.
        QTest::newRow("tampered record, receive") << "tamper" << false << int(WSATLS_FAILED);
        QTest::newRow("tampered record, discard") << "tamper" << true << int(WSATLS_FAILED);
    }

    void endOfStream()
    {
        QFETCH(QString, end);
        QFETCH(bool, discard);
        QFETCH(int, closeCode);
        TlsPeer peer;
        QVERIFY2(peer.start(peerArguments(TestCa::Cert::Good, 1000000, end)), qPrintable(peer.errorString()));
        TTlsOptions options;
        options.CaFile = m_ca.caFile();
        const ClientRun run = runClient(makeContext(options), QStringLiteral("localhost"), peer.port(), discard);
        QCOMPARE(run.readyCode, 0);
        // The same in every row: the fault comes after the last payload byte, so only the close
        // code may differ.
        QCOMPARE(run.bytes, 1000000);
        QCOMPARE(run.wrongBytes, 0);
        QCOMPARE(run.closeCode, closeCode);
        peer.finish();
    }

    // A second connection resumes the first one's session, also under TLS
    // 1.3, where the ticket comes after the opening; the log's lines name the
    // version.
    void resumption_data()
    {
        QTest::addColumn<bool>("tls12");
        QTest::addColumn<QString>("version");
        QTest::newRow("TLS 1.2") << true << "TLSv1.2";
        QTest::newRow("TLS 1.3") << false << "TLSv1.3";
    }

    void resumption()
    {
        QFETCH(bool, tls12);
        QFETCH(QString, version);
        TlsPeer peer;
        // One peer process serves both connections, as a session can be resumed only by a server
        // that still recognises it.
        QStringList arguments = peerArguments(TestCa::Cert::Good, 5000, QStringLiteral("clean"))
            << QStringLiteral("--connections") << QStringLiteral("2");
        if (tls12)
            arguments << QStringLiteral("--tls12");
        QVERIFY2(peer.start(arguments), qPrintable(peer.errorString()));
        TTlsOptions options;
        options.CaFile = m_ca.caFile();
        const auto context = makeContext(options);
        const ClientRun first = runClient(context, QStringLiteral("localhost"), peer.port(), false);
        QCOMPARE(first.bytes, 5000);
        // Asked for after the run has read to the end, by which time a TLS 1.3 ticket has come in
        // as well.
        QVERIFY(first.tls->Session());
        QVERIFY(!first.tls->Resumed());
        const ClientRun second = runClient(context, QStringLiteral("localhost"), peer.port(), false, first.tls->Session());
        QCOMPARE(second.bytes, 5000);
        QVERIFY(second.tls->Resumed());
        // The server's own account, one line per connection in order, so resumption is confirmed
        // from both sides.
        QCOMPARE(peer.finish(), (QStringList{QStringLiteral("resumed 0"), QStringLiteral("resumed 1")}));
        const QStringList lines = second.tls->HandshakeLines();
        // A resumed handshake carries no Certificate message, yet the certificate line must still
        // be there with both names.
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).startsWith(version + QStringLiteral(", cifra ")), qPrintable(lines.at(0)));
        QCOMPARE(lines.at(1), QStringLiteral("Certificado: CN=localhost; emissor: CN=Quindral Test CA"));
    }

    // An upload over TLS: a million bytes of payload, a record of at most
    // 16 KiB at a time. What counts as acknowledged is always whole records
    // (16384 bytes each, the last one shorter) and, once the server drained
    // it all, exactly what it decrypted, framing never included.
    void payloadCountsWholeRecords_data()
    {
        QTest::addColumn<bool>("tls12");
        QTest::addColumn<bool>("framed");
        QTest::addColumn<int>("wireBytes"); // what the server decrypts
        QTest::newRow("TLS 1.3") << false << false << 1000000;
        QTest::newRow("TLS 1.2") << true << false << 1000000;
        // 15 pieces of 65536 and one of 16960: heads "10000\r\n" and "4240\r\n", tails "\r\n".
        QTest::newRow("TLS 1.3, chunked") << false << true << 1000143;
    }

    void payloadCountsWholeRecords()
    {
        QFETCH(bool, tls12);
        QFETCH(bool, framed);
        QFETCH(int, wireBytes);
        TlsPeer peer;
        QStringList arguments = peerArguments(TestCa::Cert::Good, 0, QStringLiteral("clean")) << QStringLiteral("--sink");
        if (tls12)
            arguments << QStringLiteral("--tls12");
        QVERIFY2(peer.start(arguments), qPrintable(peer.errorString()));
        TTlsOptions options;
        options.CaFile = m_ca.caFile();
        const auto block = TPayloadBlock::Make(256 * 1024);
        QVERIFY(block);
        TPayloadFraming framing;
        // The head is the piece length in hex: 65536 gives "10000\r\n", 7 bytes, and the last
        // 16960 give "4240\r\n", 6 bytes. With 16 tails of 2 bytes that makes 15 x 7 + 6 + 32 =
        // 143 bytes over the payload, the row's 1000143.
        if (framed)
            framing = {[](int64_t piece) { return QByteArray::number(qlonglong(piece), 16) + "\r\n"; }, "\r\n", 65536, {}};
        auto tls = std::make_shared<TTlsTransport>(makeContext(options), QStringLiteral("localhost"), peer.port());
        TWSocket socket;
        int ready = -1;
        int done = 0;
        socket.OnSessionConnected = [&](TWSocket *s, uint16_t err) {
            if (err == 0)
                s->StartTransport(tls);
        };
        // The payload starts only once the opening has passed. After a failure nothing is sent,
        // `done` stays 0 and the wait below runs out.
        socket.OnTransportReady = [&](TWSocket *s, uint16_t err) {
            ready = err;
            if (err == 0)
                s->StartPayload(block, framing, 1000000);
        };
        // Counted rather than flagged, so that a second call during the wait is not taken for
        // success.
        socket.OnPayloadDone = [&](TWSocket *, uint16_t) { ++done; };
        QList<qint64> samples;
        // Samples the count every millisecond on the same event loop as the socket. Declared after
        // the socket, it is destroyed first, so no tick can reach a dead socket.
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] { samples << socket.PayloadAcked(); });
        sampler.start(1);
        socket.Addr = QStringLiteral("127.0.0.1");
        socket.Port = QString::number(peer.port());
        socket.Connect();
        // Being done is not enough: the acknowledged count must reach the full payload too, and it
        // never includes the framing.
        QVERIFY(QTest::qWaitFor([&] { return done == 1 && socket.PayloadAcked() == 1000000; }, 15000));
        sampler.stop();
        QCOMPARE(ready, 0);
        QCOMPARE(socket.PayloadWritten(), 1000000);
        // 1000000 = 61 x 16384 + 576, so the full total is the one value allowed that is not a
        // multiple of 16384. Samples of 0, taken before anything was acknowledged, pass as well.
        for (const qint64 acked : std::as_const(samples))
            QVERIFY2(acked % 16384 == 0 || acked == 1000000, qPrintable(QString::number(acked)));
        socket.Close();
        // The count must survive the close, so it can still be read afterwards.
        QCOMPARE(socket.PayloadAcked(), 1000000);
        const QStringList lines = peer.finish();
        // value() gives an empty string for a missing line, so a peer that printed too little
        // fails the comparison instead of tripping an assertion.
        QCOMPARE(lines.value(0), QStringLiteral("resumed 0"));
        const QStringList received = lines.value(1).split(u' ');
        QCOMPARE(received.value(0), QStringLiteral("received"));
        QCOMPARE(received.value(1).toInt(), wireBytes);
        // With framing the server's digest covers heads and tails too, so it can't be compared
        // with one of the payload alone.
        if (!framed) {
            QCryptographicHash sent(QCryptographicHash::Sha256);
            // The payload is the block repeated: at 256 KiB, three whole blocks make 786432 bytes
            // and the last round adds only the remaining 213568.
            for (qint64 at = 0; at < 1000000; at += block->Size())
                sent.addData(QByteArrayView(block->Data(), std::min<qint64>(block->Size(), 1000000 - at)));
            QCOMPARE(received.value(2), QString::fromLatin1(sent.result().toHex()));
        }
    }

    void unreadableCaFile()
    {
        TTlsOptions options;
        options.CaFile = m_ca.dir() + QStringLiteral("/missing.pem");
        QString error;
        // Calls Create directly because the error text is what is tested, and makeContext would
        // only log it.
        QVERIFY(!TTlsContext::Create(options, error));
        QCOMPARE(error, QStringLiteral("Não foi possível ler o ficheiro de CA %1").arg(options.CaFile));
    }

    // The system's authorities are read only when a connection is made from
    // the context, but then they are in its store beside the run's own CA: a
    // context that never read them would trust nothing but that file.
    void systemStoreJoinsTheCaFile()
    {
        TlsPeer peer;
        QVERIFY2(peer.start(peerArguments(TestCa::Cert::Good, 5000, QStringLiteral("clean"))),
                 qPrintable(peer.errorString()));
        TTlsOptions options;
        options.CaFile = m_ca.caFile();
        const auto context = makeContext(options);
        QVERIFY(context);
        const ClientRun run = runClient(context, QStringLiteral("localhost"), peer.port(), false);
        QCOMPARE(run.readyCode, 0);
        QCOMPARE(run.bytes, 5000);
        int certificates = 0;
        // The list is borrowed from the store, which keeps ownership, so it must not be freed. It
        // is read after the run because the connection is what loads the system's authorities.
        const STACK_OF(X509_OBJECT) *objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(context->Handle()));
        // A store can hold revocation lists as well, so only entries of the certificate type are
        // counted.
        for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
            certificates += X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509 ? 1 : 0;
        // The CA file alone accounts for one; anything above that came from the system. The
        // machine therefore needs at least one authority installed.
        QVERIFY2(certificates > 1, qPrintable(QStringLiteral("%1 certificate(s) in the store").arg(certificates)));
        peer.finish();
    }
};

// Creates a QCoreApplication, which gives the sockets, timers and waits their event loop without
// needing a display.
QTEST_GUILESS_MAIN(TestTlsTransport)
#include "tst_tlstransport.moc"
