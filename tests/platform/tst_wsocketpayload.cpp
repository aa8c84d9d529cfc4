// TWSocket's payload path against raw POSIX receivers on 127.0.0.1: the bytes
// on the wire (the block's, framed as asked), what counts as acknowledged, and
// the end of the payload and of the connection.

#include "platform/payloadblock.h"
#include "platform/socketerror.h"
#include "platform/wsocket.h"

#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>

namespace {

constexpr int kWaitMs = 15000;

// A listener on 127.0.0.1 and the one connection it takes, read only when
// the test says so (non-blocking), into memory.
class Receiver
{
public:
    // receiveBuffer > 0: a small window, so that the sender's queue fills up.
    explicit Receiver(int receiveBuffer = 0)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&at), sizeof at);
        ::listen(m_listener, 1);
        socklen_t length = sizeof at;
        getsockname(m_listener, reinterpret_cast<sockaddr *>(&at), &length);
        m_port = ntohs(at.sin_port);
    }
    ~Receiver()
    {
        if (m_peer >= 0)
            ::close(m_peer);
        ::close(m_listener);
    }
    QString port() const { return QString::number(m_port); }
    bool accept()
    {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) == 1)
            m_peer = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        return m_peer >= 0;
    }
    // Reads what is there now, at most `limit` bytes (-1: all). True once the
    // sender's end (FIN) was read.
    bool drain(qint64 limit = -1)
    {
        char buffer[65536];
        while (limit != 0) {
            const size_t want = limit < 0 ? sizeof buffer : size_t(std::min<qint64>(limit, sizeof buffer));
            const ssize_t n = ::recv(m_peer, buffer, want, 0);
            if (n == 0)
                m_ended = true;
            if (n <= 0)
                break;
            received.append(buffer, int(n));
            if (limit > 0)
                limit -= n;
        }
        return m_ended;
    }
    // What this side's kernel took from the sender: read, or waiting to be.
    qint64 taken() const
    {
        int queued = 0;
        ::ioctl(m_peer, FIONREAD, &queued);
        return received.size() + queued;
    }
    bool answer(const QByteArray &text) { return ::send(m_peer, text.constData(), size_t(text.size()), 0) == text.size(); }
    void reset()
    {
        const linger now{1, 0};
        setsockopt(m_peer, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        ::close(m_peer);
        m_peer = -1;
    }

    QByteArray received;

private:
    int m_listener = -1;
    int m_peer = -1;
    uint16_t m_port = 0;
    bool m_ended = false;
};

struct Events {
    int connected = 0;
    int payloadDone = 0;
    int closed = 0;
    int closeError = -1;
    QByteArray fromPeer;

    void attach(TWSocket &socket)
    {
        socket.OnSessionConnected = [this](TWSocket *, uint16_t err) { connected = err == 0 ? 1 : -1; };
        socket.OnPayloadDone = [this](TWSocket *, uint16_t) { ++payloadDone; };
        socket.OnSessionClosed = [this](TWSocket *, uint16_t err) {
            ++closed;
            closeError = err;
        };
        socket.OnDataAvailable = [this](TWSocket *s, uint16_t) {
            char buffer[4096];
            const int n = s->Receive(buffer, sizeof buffer);
            if (n > 0)
                fromPeer.append(buffer, n);
        };
    }
};

bool connectTo(TWSocket &socket, Events &events, Receiver &receiver)
{
    events.attach(socket);
    socket.Addr = QStringLiteral("127.0.0.1");
    socket.Port = receiver.port();
    socket.Connect();
    return receiver.accept() && QTest::qWaitFor([&] { return events.connected != 0; }, kWaitMs)
        && events.connected == 1;
}

// A connection from the socket under test to its receiver, with the block it sends.
struct Upload {
    explicit Upload(int receiveBuffer = 0) : receiver(receiveBuffer) {}
    bool open(int64_t blockBytes)
    {
        block = TPayloadBlock::Make(blockBytes);
        return block && connectTo(socket, events, receiver);
    }

    Receiver receiver;
    TWSocket socket;
    Events events;
    std::shared_ptr<const TPayloadBlock> block;
};

// The payload as it must have gone out: the block's bytes from its start,
// over and over.
bool isBlockStream(const TPayloadBlock &block, const QByteArray &bytes)
{
    for (qsizetype at = 0; at < bytes.size(); at += block.Size()) {
        const qsizetype length = std::min<qsizetype>(block.Size(), bytes.size() - at);
        if (std::memcmp(bytes.constData() + at, block.Data(), size_t(length)) != 0)
            return false;
    }
    return true;
}

QByteArray hexHead(int64_t pieceBytes)
{
    return QByteArray::number(qlonglong(pieceBytes), 16) + "\r\n";
}

// Splits chunked framing ("size\r\n", bytes, "\r\n") into the pieces' sizes
// and their bytes; stops at the first piece that is not whole.
struct Pieces {
    QList<qint64> sizes;
    QByteArray payload;
    qsizetype consumed = 0;
};

Pieces splitPieces(const QByteArray &wire)
{
    Pieces pieces;
    for (;;) {
        const qsizetype lineEnd = wire.indexOf("\r\n", pieces.consumed);
        if (lineEnd < 0)
            return pieces;
        bool ok = false;
        const qint64 size = wire.mid(pieces.consumed, lineEnd - pieces.consumed).toLongLong(&ok, 16);
        const qsizetype dataAt = lineEnd + 2;
        if (!ok || size == 0 || wire.size() < dataAt + size + 2 || wire.mid(dataAt + size, 2) != "\r\n")
            return pieces;
        pieces.sizes << size;
        pieces.payload += wire.mid(dataAt, size);
        pieces.consumed = dataAt + size + 2;
    }
}

} // namespace

class TestWSocketPayload : public QObject
{
    Q_OBJECT

private slots:
    void slowReceiverCountsOnlyWhatItTook();
    void framedPayload_data();
    void framedPayload();
    void stopFinishesThePiece();
    void acknowledgementsAreTold();
    void sendsQueueAroundThePayload();
    void answerIsReadWhilePayloadRuns();
    void peerResetEndsWithTheError();
    void brokenPipeIsAnErrorOnceASocketExists();
    void refusedWhenNotConnected();
};

// The receiver's window is small and it reads nothing for a while: the
// socket hands the kernel more than the receiver took, and the count of what
// was acknowledged stays within what the receiver's kernel holds. Once it has
// read everything after the stop, the count is exactly the bytes it received.
void TestWSocketPayload::slowReceiverCountsOnlyWhatItTook()
{
    Upload upload(16 * 1024);
    QVERIFY(upload.open(256 * 1024));
    auto &[receiver, socket, events, block] = upload;
    QVERIFY(socket.StartPayload(block));
    QCOMPARE(socket.PayloadWritten(), 0); // nothing before the event loop runs

    // The kernels' queues fill up and the writing stops.
    qint64 last = -1;
    QVERIFY(QTest::qWaitFor([&] {
        const qint64 now = socket.PayloadWritten();
        const bool still = now > 0 && now == last;
        last = now;
        return still;
    }, kWaitMs));
    const qint64 acked = socket.PayloadAcked();
    QVERIFY2(acked <= receiver.taken(), qPrintable(QStringLiteral("%1 > %2").arg(acked).arg(receiver.taken())));
    QVERIFY2(socket.PayloadWritten() > receiver.taken(), qPrintable(QString::number(socket.PayloadWritten())));

    // Reading a little lets more through, and the count follows.
    for (int round = 0; round < 20; ++round) {
        receiver.drain(8 * 1024);
        QTest::qWait(5);
        QVERIFY(socket.PayloadAcked() <= receiver.taken());
    }
    QVERIFY(socket.PayloadAcked() >= 8 * 1024);

    socket.StopPayload();
    QCOMPARE(events.payloadDone, 0); // never inside the call
    QVERIFY(QTest::qWaitFor([&] {
        receiver.drain();
        return events.payloadDone == 1 && receiver.received.size() == socket.PayloadWritten()
            && socket.PayloadAcked() == socket.PayloadWritten();
    }, kWaitMs));
    QCOMPARE(socket.PayloadAcked(), qint64(receiver.received.size()));
    QVERIFY(receiver.received.size() > block->Size()); // the block came round again
    QVERIFY(isBlockStream(*block, receiver.received));
    // Random bytes: every value of a byte shows up in 256 KiB.
    const std::set<char> values(receiver.received.cbegin(), receiver.received.cend());
    QCOMPARE(values.size(), size_t(256));

    // After the close the last reading stays.
    const qint64 written = socket.PayloadWritten();
    socket.Close();
    QCOMPARE(socket.PayloadAcked(), written);
    QCOMPARE(socket.PayloadWritten(), written);
}

void TestWSocketPayload::framedPayload_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QList<qint64>>("sizes");
    QTest::addColumn<QByteArray>("secondHeadAt"); // the wire from the first piece's end
    QTest::addColumn<QList<qint64>>("asked"); // NextPieceBytes answers, in turn; empty: not set

    QTest::newRow("three pieces and a short one")
        << qint64(200000) << QList<qint64>{65536, 65536, 65536, 3392} << QByteArray("\r\n10000\r\n") << QList<qint64>{};
    QTest::newRow("exactly two pieces") << qint64(131072) << QList<qint64>{65536, 65536}
                                        << QByteArray("\r\n10000\r\n") << QList<qint64>{};
    QTest::newRow("less than a piece") << qint64(1000) << QList<qint64>{1000} << QByteArray("\r\n") << QList<qint64>{};
    QTest::newRow("each piece sized as it begins")
        << qint64(300000) << QList<qint64>{1000, 200000, 65536, 33464} << QByteArray("\r\n30d40\r\n")
        << QList<qint64>{1000, 200000, 65536, 65536};
}

// Chunked framing around TotalBytes of payload: the wire holds exactly the
// announced pieces, the payload is the block's, and only payload counts.
void TestWSocketPayload::framedPayload()
{
    QFETCH(qint64, total);
    QFETCH(QList<qint64>, sizes);
    QFETCH(QByteArray, secondHeadAt);
    QFETCH(QList<qint64>, asked);
    Upload upload;
    QVERIFY(upload.open(100000));
    auto &[receiver, socket, events, block] = upload;
    socket.OnPayloadDone = [&](TWSocket *s, uint16_t) {
        ++events.payloadDone;
        s->SendStr("0\r\n\r\n");
    };
    TPayloadFraming framing{hexHead, "\r\n", 65536, {}};
    qsizetype asks = 0;
    if (!asked.isEmpty())
        framing.NextPieceBytes = [&] { return asked.value(asks++); };
    QVERIFY(socket.StartPayload(block, framing, total));
    QVERIFY(QTest::qWaitFor([&] {
        receiver.drain();
        return receiver.received.endsWith("0\r\n\r\n") && socket.PayloadAcked() == total;
    }, kWaitMs));
    QCOMPARE(events.payloadDone, 1);
    const QByteArray &wire = receiver.received;
    QCOMPARE(wire.left(sizes.first() == 65536 ? 7 : 5), sizes.first() == 65536 ? "10000\r\n" : "3e8\r\n");
    const qsizetype firstEnd = wire.indexOf("\r\n") + 2 + sizes.first();
    QCOMPARE(wire.mid(firstEnd, secondHeadAt.size()), secondHeadAt);
    const Pieces pieces = splitPieces(wire);
    QCOMPARE(pieces.sizes, sizes);
    QCOMPARE(wire.mid(pieces.consumed), "0\r\n\r\n");
    QCOMPARE(pieces.payload.size(), total);
    QVERIFY(isBlockStream(*block, pieces.payload));
    QCOMPARE(socket.PayloadWritten(), total);
    QCOMPARE(socket.PayloadAcked(), total);
}

// The owner hears of what was acknowledged as it grows, from the event
// loop: never inside its own calls, never twice for the same count, never
// after the payload's end. The receiver first reads nothing: the window
// closes and the connection takes nothing more, and the first
// acknowledgement is still told.
void TestWSocketPayload::acknowledgementsAreTold()
{
    Upload upload(16 * 1024);
    QVERIFY(upload.open(256 * 1024));
    auto &[receiver, socket, events, block] = upload;
    QList<qint64> told;
    bool outside = true;
    socket.OnPayloadAcked = [&](TWSocket *s, uint16_t err) {
        QVERIFY(outside);
        QCOMPARE(err, 0);
        told << s->PayloadAcked();
    };
    outside = false;
    QVERIFY(socket.StartPayload(block));
    outside = true;
    QVERIFY(QTest::qWaitFor([&] { return !told.isEmpty(); }, kWaitMs));
    QVERIFY(told.first() > 0);
    QVERIFY(told.first() <= receiver.taken());

    for (int round = 0; round < 40 && told.size() < 5; ++round) {
        receiver.drain(64 * 1024);
        QTest::qWait(10);
    }
    QVERIFY2(told.size() >= 5, qPrintable(QString::number(told.size())));
    for (qsizetype i = 1; i < told.size(); ++i)
        QVERIFY2(told[i] > told[i - 1], qPrintable(QStringLiteral("%1 after %2").arg(told[i]).arg(told[i - 1])));

    outside = false;
    socket.StopPayload();
    outside = true;
    QVERIFY(QTest::qWaitFor([&] {
        receiver.drain();
        return events.payloadDone == 1 && socket.PayloadAcked() == socket.PayloadWritten();
    }, kWaitMs));
    const qsizetype atEnd = told.size();
    QTest::qWait(30);
    QCOMPARE(told.size(), atEnd);
    QVERIFY(told.last() <= socket.PayloadAcked());
}

// A stop in the middle hands the rest of the begun piece and its tail, and
// no further head: every piece on the wire is whole.
void TestWSocketPayload::stopFinishesThePiece()
{
    Upload upload(16 * 1024);
    QVERIFY(upload.open(100000));
    auto &[receiver, socket, events, block] = upload;
    QVERIFY(socket.StartPayload(block, TPayloadFraming{hexHead, "\r\n", 65536, {}}));
    // The receiver takes a little at a time; whatever its kernel holds, the
    // count is never more than the payload in it. Each piece is 65545 bytes
    // on the wire: "10000\r\n", 65536 of payload, "\r\n".
    const auto payloadWithin = [](qint64 wire) {
        const qint64 piece = wire / 65545;
        return piece * 65536 + std::clamp<qint64>(wire % 65545 - 7, 0, 65536);
    };
    // Once the receiver's kernel has acknowledged all it holds (its window
    // is full, nothing more comes), the count is exactly the payload in it.
    for (int round = 0; round < 24; ++round) {
        receiver.drain(8 * 1024);
        QTest::qWait(5); // the sender's turn
        qint64 taken = 0;
        const bool settled = QTest::qWaitFor([&] {
            taken = receiver.taken();
            return socket.PayloadAcked() == payloadWithin(taken);
        }, 5000);
        QVERIFY2(settled, qPrintable(QStringLiteral("%1 for %2").arg(socket.PayloadAcked()).arg(taken)));
    }
    QVERIFY(socket.PayloadAcked() > 65536);
    // A stop while the queues are full: most likely within a piece.
    socket.StopPayload();
    const qint64 atStop = socket.PayloadWritten();
    QVERIFY(QTest::qWaitFor([&] {
        receiver.drain();
        return events.payloadDone == 1 && socket.PayloadAcked() == socket.PayloadWritten();
    }, kWaitMs));
    QVERIFY(socket.PayloadWritten() >= atStop);
    QCOMPARE(socket.PayloadWritten() % 65536, 0);
    const Pieces pieces = splitPieces(receiver.received);
    QCOMPARE(pieces.consumed, receiver.received.size()); // nothing after the last tail
    QCOMPARE(qint64(pieces.payload.size()), socket.PayloadWritten());
    QVERIFY(std::all_of(pieces.sizes.cbegin(), pieces.sizes.cend(), [](qint64 size) { return size == 65536; }));
    QCOMPARE(socket.PayloadAcked(), socket.PayloadWritten());
    QVERIFY(isBlockStream(*block, pieces.payload));
}

// A request's head sent before the payload goes first and does not count;
// what is sent while the payload runs follows its end.
void TestWSocketPayload::sendsQueueAroundThePayload()
{
    Upload upload;
    QVERIFY(upload.open(65536));
    auto &[receiver, socket, events, block] = upload;
    socket.SendStr("PUT /x HTTP/1.1\r\n\r\n");
    QVERIFY(socket.StartPayload(block, {}, 300000));
    socket.SendStr("after");
    QVERIFY(QTest::qWaitFor([&] {
        receiver.drain();
        return receiver.received.size() == 300024 && socket.PayloadAcked() == 300000;
    }, kWaitMs));
    QCOMPARE(events.payloadDone, 1);
    QCOMPARE(receiver.received.left(19), "PUT /x HTTP/1.1\r\n\r\n");
    QCOMPARE(receiver.received.right(5), "after");
    QVERIFY(isBlockStream(*block, receiver.received.mid(19, 300000)));
    QCOMPARE(socket.PayloadWritten(), 300000);
}

// A server may answer before it has read the payload (an HTTP error): the
// answer is heard while the payload still runs into a full window.
void TestWSocketPayload::answerIsReadWhilePayloadRuns()
{
    Upload upload(16 * 1024);
    QVERIFY(upload.open(65536));
    auto &[receiver, socket, events, block] = upload;
    QVERIFY(socket.StartPayload(block));
    QVERIFY(QTest::qWaitFor([&] { return socket.PayloadWritten() > 0; }, kWaitMs));
    QVERIFY(receiver.answer("HTTP/1.1 413 Too Large\r\n"));
    QVERIFY(QTest::qWaitFor([&] { return events.fromPeer == "HTTP/1.1 413 Too Large\r\n"; }, kWaitMs));
    QVERIFY(socket.PayloadRunning());
    socket.StopPayload();
    QVERIFY(QTest::qWaitFor([&] {
        receiver.drain();
        return events.payloadDone == 1;
    }, kWaitMs));
}

// The receiver takes some payload, then resets the connection: the socket
// reports the reset (no SIGPIPE, no crash), and its counts stay as they were.
void TestWSocketPayload::peerResetEndsWithTheError()
{
    Upload upload(16 * 1024);
    QVERIFY(upload.open(256 * 1024));
    auto &[receiver, socket, events, block] = upload;
    QVERIFY(socket.StartPayload(block));
    QVERIFY(QTest::qWaitFor([&] {
        receiver.drain();
        return receiver.received.size() >= 200000;
    }, kWaitMs));
    const qint64 read = receiver.received.size();
    QVERIFY(QTest::qWaitFor([&] { return socket.PayloadAcked() >= read; }, kWaitMs));
    receiver.reset();
    QVERIFY(QTest::qWaitFor([&] { return events.closed == 1; }, kWaitMs));
    QCOMPARE(events.closeError, int(WSAECONNRESET));
    QCOMPARE(events.payloadDone, 0);
    QCOMPARE(socket.State(), wsClosed);
    const qint64 acked = socket.PayloadAcked();
    QVERIFY(acked >= read);
    QVERIFY(acked <= socket.PayloadWritten());
    QTest::qWait(20);
    QCOMPARE(socket.PayloadAcked(), acked);
}

// sendfile and the TLS layer's write() have no MSG_NOSIGNAL: once a socket
// exists, a write to a connection whose peer is gone must fail with EPIPE
// instead of killing the process with SIGPIPE.
void TestWSocketPayload::brokenPipeIsAnErrorOnceASocketExists()
{
    const TWSocket socket;
    int ends[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    ::close(ends[1]);
    errno = 0;
    const char byte = 'x';
    const ssize_t n = ::write(ends[0], &byte, 1);
    const int err = errno;
    ::close(ends[0]);
    QCOMPARE(n, ssize_t(-1));
    QCOMPARE(err, EPIPE);
}

void TestWSocketPayload::refusedWhenNotConnected()
{
    const auto block = TPayloadBlock::Make(4096);
    QVERIFY(block);
    TWSocket socket;
    QVERIFY(!socket.StartPayload(block));
    QCOMPARE(socket.PayloadWritten(), 0);
    QCOMPARE(socket.PayloadAcked(), 0);
    QVERIFY(!socket.PayloadRunning());
}

QTEST_GUILESS_MAIN(TestWSocketPayload)
#include "tst_wsocketpayload.moc"
