#include "platform/wsocket.h"

#include "platform/payloadblock.h"
#include "platform/rateworth.h"

#include <QBasicTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <deque>
#include <csignal>
#include <linux/sockios.h>
#include <sys/sendfile.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The kernel is read in blocks of this size; Receive hands out parts of a block.
constexpr int kReadAheadSize = 64 * 1024;
// The work of one wake-up of a socket: OnDataAvailable fires until the handler
// has taken this many bytes or this much time has passed, then the rest waits
// for the next turn of the event loop. Counting events would not do: a
// control connection flooded with short reply lines does thousands of lines'
// work in each event, and ten such sockets in one turn kept timers and input
// waiting for seconds. The bytes keep one fast socket from taking the turn of
// the others (one read-ahead block, sixteen receives of the data path); the
// time bounds a handler that does much work per byte, so that ten sockets take
// about 50 ms of a turn at most, plus the one event that crossed the line.
constexpr qint64 kTurnBytes = kReadAheadSize;
constexpr std::chrono::milliseconds kTurnTime{5};
// A handler that discards costs the kernel a fraction of a copy per byte and
// takes large pieces (the data path asks for up to 4 MiB, all the kernel
// holds in one call), so its share of a turn is counted in larger bytes: 4
// MiB, what a loopback receive queue holds at most. The time bound is the same.
constexpr qint64 kDiscardTurnBytes = 4 * 1024 * 1024;

// What recv answers with MSG_TRUNC on a system that will not discard TCP
// bytes: it rejects the flag, or (ignoring it) tries to copy to no buffer.
bool discardRefused(int err)
{
    return err == EINVAL || err == EOPNOTSUPP || err == EFAULT;
}

bool parseIPv4(const QString &text, in_addr &address)
{
    const QByteArray latin = text.trimmed().toLatin1();
    return inet_pton(AF_INET, latin.constData(), &address) == 1;
}

// A socket address of either family, as the system calls take it.
union TSocketAddress {
    sockaddr any;
    sockaddr_in v4;
    sockaddr_in6 v6;
    sockaddr_storage storage;
};

socklen_t addressLength(const TSocketAddress &address)
{
    return address.any.sa_family == AF_INET6 ? socklen_t(sizeof address.v6) : socklen_t(sizeof address.v4);
}

// A numeric IPv4 address exactly as before (dotted, four parts), or a numeric
// IPv6 address, with or without the brackets of an address bar and with a
// zone ("fe80::1%eth0") where the system knows it.
bool parseAddress(const QString &text, uint16_t port, TSocketAddress &address)
{
    address = {};
    in_addr v4{};
    if (parseIPv4(text, v4)) {
        address.v4.sin_family = AF_INET;
        address.v4.sin_addr = v4;
        address.v4.sin_port = htons(port);
        return true;
    }
    QString trimmed = text.trimmed();
    if (trimmed.startsWith(u'[') && trimmed.endsWith(u']'))
        trimmed = trimmed.mid(1, trimmed.size() - 2);
    if (!trimmed.contains(u':'))
        return false;
    const QByteArray latin = trimmed.toLatin1();
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo *found = nullptr;
    if (getaddrinfo(latin.constData(), nullptr, &hints, &found) != 0 || !found)
        return false;
    std::memcpy(&address.v6, found->ai_addr, sizeof address.v6);
    freeaddrinfo(found);
    address.v6.sin6_port = htons(port);
    return true;
}

bool isAnyAddress(const TSocketAddress &address)
{
    if (address.any.sa_family == AF_INET6)
        return IN6_IS_ADDR_UNSPECIFIED(&address.v6.sin6_addr);
    return address.v4.sin_addr.s_addr == htonl(INADDR_ANY);
}

QString addressText(const TSocketAddress &address)
{
    char text[NI_MAXHOST] = {};
    if (getnameinfo(&address.any, addressLength(address), text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
        return QString();
    return QString::fromLatin1(text);
}

uint16_t addressPort(const TSocketAddress &address)
{
    return ntohs(address.any.sa_family == AF_INET6 ? address.v6.sin6_port : address.v4.sin_port);
}

// The local (getsockname) or remote (getpeername) address of a socket, either family.
bool socketAddressAny(int fd, int (*query)(int, sockaddr *, socklen_t *), TSocketAddress &address)
{
    address = {};
    socklen_t length = sizeof address;
    return fd >= 0 && query(fd, &address.any, &length) == 0
        && (address.any.sa_family == AF_INET || address.any.sa_family == AF_INET6);
}

// A port is a decimal number or a service name. /etc/services may be missing
// on a small system, so the names the program itself uses are known here too.
bool parsePort(const QString &text, bool allowZero, uint16_t &port)
{
    const QString trimmed = text.trimmed();
    bool isNumber = false;
    const uint value = trimmed.toUInt(&isNumber);
    if (isNumber)
        return value <= 65535 && (allowZero || value > 0) ? (port = uint16_t(value), true) : false;
    if (trimmed.isEmpty())
        return false;
    const QByteArray name = trimmed.toLatin1();
    if (const servent *entry = getservbyname(name.constData(), "tcp")) {
        port = ntohs(uint16_t(entry->s_port));
        return true;
    }
    static const struct { const char *name; uint16_t port; } wellKnown[] = {
        {"ftp-data", 20}, {"ftp", 21}, {"http", 80}, {"https", 443},
    };
    for (const auto &entry : wellKnown) {
        if (name.compare(entry.name, Qt::CaseInsensitive) == 0) {
            port = entry.port;
            return true;
        }
    }
    return false;
}

// The local (getsockname) or remote (getpeername) IPv4 address of a socket.
bool socketAddress(int fd, int (*query)(int, sockaddr *, socklen_t *), sockaddr_in &address)
{
    socklen_t length = sizeof address;
    return fd >= 0 && query(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0 && address.sin_family == AF_INET;
}

// An upload keeps little payload in the kernel that has not gone out yet
// (TCP_NOTSENT_LOWAT): the rest of the send buffer holds only bytes on
// their way to the peer, so what was handed over is a good hint of what is
// under way and a stop takes effect soon. The kernel wakes the sender each
// time the unsent bytes fall below the mark, so a fixed mark small enough
// for a slow line woke a gigabyte-a-second one every hundred microseconds:
// the mark follows the acknowledged rate instead, a few milliseconds of it,
// within these bounds (powers of two, so that it changes seldom).
constexpr int kPayloadUnsentMinBytes = 128 * 1024;
constexpr int kPayloadUnsentMaxBytes = 4 * 1024 * 1024;
constexpr int64_t kPayloadUnsentMs = 4;
// The span over which the acknowledged rate for the mark is measured.
constexpr int64_t kUnsentRateSpanMs = 20;

TRateWorth unsentWorth()
{
    return TRateWorth(kPayloadUnsentMinBytes, kPayloadUnsentMaxBytes, kUnsentRateSpanMs, kPayloadUnsentMs);
}

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One transport send: at most a record's worth of plaintext, so that each
// send is one record and its payload counts once the record is acknowledged.
constexpr int64_t kRecordBytes = 16 * 1024;
// How often a payload's first acknowledgement is looked for (it is the
// upload's first byte) until it comes.
constexpr int kFirstAckLookMs = 5;

// sendfile has no MSG_NOSIGNAL, and a TLS layer writes with write(): a peer
// that reset the connection would kill the program with SIGPIPE. The signal
// is ignored for the whole process, once, as the first socket is made, so
// that EPIPE is all that is left of it; guarding each write instead cost four
// system calls per turn of an upload. A handler installed before is
// replaced too: one that treats the signal as fatal (a test harness's
// crash handler) would end the process all the same.
void ignoreBrokenPipe()
{
    static const bool done = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)done;
}

// What sendfile answers where the system will not send from that file to
// that socket: the payload goes with ordinary sends from then on.
bool sendfileRefused(int err)
{
    return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
}

int retryOnIntr(auto call)
{
    int result;
    do
        result = call();
    while (result < 0 && errno == EINTR);
    return result;
}

} // namespace

struct TWSocket::Impl : QObject {
    explicit Impl(TWSocket *owner) : q(owner) {}

    TWSocket *q;
    QSocketNotifier *readNotifier = nullptr;
    QSocketNotifier *writeNotifier = nullptr;
    // Counts every open and release of a descriptor, so that code resuming
    // after a handler can tell that the handler closed or reopened the socket.
    quint64 session = 0;

    // Read-ahead block: [readPos, readEnd) is still unread.
    std::unique_ptr<char[]> readBuffer;
    int readPos = 0;
    int readEnd = 0;
    bool peerClosed = false; // the kernel reported the end; no more reads
    int peerCloseError = 0;
    bool paused = false;
    bool receivedByHandler = false; // the handler took bytes with Receive, or called Discard
    quint64 handedOut = 0; // bytes taken by Receive, ever; a turn's share is a difference
    quint64 discarded = 0; // bytes dropped by Discard, ever
    // The handler discards: the kernel's bytes are left where they are for
    // its next Discard, never read ahead into our block.
    bool discarding = false;
    bool kernelQueueEmpty = false; // the last discard emptied the kernel's queue
    // The system refused MSG_TRUNC once; every discard copies from then on.
    bool kernelDiscardRefused = false;
    bool stalled = false; // a data handler left data unread; wait for Receive or Discard
    bool receiveShut = false; // Shutdown(0 or 2): arriving data is dropped
    bool acceptCalled = false;
    bool acceptStalled = false;

    QByteArray sendQueue;
    qsizetype sendOffset = 0;
    bool dataSentPending = false;

    // The payload of StartPayload, and where it stands.
    struct TPayload {
        std::shared_ptr<const TPayloadBlock> block;
        TPayloadFraming framing;
        int64_t total = -1;
        int64_t assigned = 0;  // payload the pieces begun so far announce
        int64_t pieceLeft = 0; // payload still due in the current piece
        int64_t blockOffset = 0;
        bool tailDue = false; // a piece ended and its Tail is not in frame yet
        // Framing due before the next payload byte: a Tail, then perhaps the
        // next piece's head from frameHeadAt on (-1: none).
        QByteArray frame;
        qsizetype frameOffset = 0;
        qsizetype frameHeadAt = -1;
        int64_t frameHeadPiece = 0;
        // A transport send that waited is already a record in the layer and
        // must be repeated as it was, whatever else happens: the payload
        // bytes it carries (0: none, or it carried framing).
        int64_t recordPending = 0;
        bool transportWaits = false;
        bool running = false;
        bool stopping = false;
        bool waitsForRead = false; // the layer has to read before it can write on
        QByteArray after; // bytes Sent while the payload runs, sent after its end
        bool framed() const { return framing.PieceBytes > 0; }
    } payload;
    bool payloadTurnPending = false;
    bool sendfileUnusable = false; // refused once: ordinary sends for this object's life

    // What the peer acknowledged, mapped back to payload. Each entry is
    // payload that went out in one piece of the wire: a plain run counts
    // byte by byte as its wire bytes are acknowledged; a record (whole)
    // counts once its last wire byte is. Entries leave once acknowledged, so
    // the ledger holds no more than the kernel's send buffer does.
    struct TLedgerEntry {
        uint64_t wireEnd;
        int64_t payloadEnd;
        int64_t bytes;
        bool whole;
    };
    std::deque<TLedgerEntry> ledger;
    bool ledgerUsed = false;      // a payload ran on this connection
    uint64_t plainWireBytes = 0;  // written to the descriptor by ourselves
    int64_t payloadWritten = 0;   // payload handed to the kernel
    int64_t payloadAcked = 0;     // the latest reading, kept after the close
    int64_t payloadAckedTold = 0; // the reading OnPayloadAcked last told
    // OnPayloadAcked runs: the reading it tells of is the one PayloadAcked
    // gives, without asking the kernel again for every caller in the handler.
    bool ackReadingHeld = false;
    // The kernel's low-water mark for unsent payload, and the span of
    // acknowledgements that sets it.
    int unsentMark = kPayloadUnsentMinBytes;
    TRateWorth unsentRate = unsentWorth();

    bool connectResultPending = false;
    int connectResult = 0;

    // A layer started on the connection, and whether its opening still runs.
    std::shared_ptr<TSocketTransport> transport;
    bool handshaking = false;

    // The next turn is a zero timer: unlike a posted event it costs no
    // allocation and no wake-up write per turn.
    QBasicTimer turnTimer;
    QBasicTimer firstAckTimer; // the look-out for a payload's first acknowledgement
    bool destroying = false;

    // The handlers running on this socket, innermost first; the destructor
    // marks them so that code after a handler knows the socket is gone.
    struct HandlerFrame {
        bool socketDeleted = false;
        HandlerFrame *outer = nullptr;
    };
    HandlerFrame *runningHandlers = nullptr;

    int dnsLookupId = -1;
    quint64 dnsGeneration = 0;

    int unread() const { return readEnd - readPos; }
    bool kernelDiscards() const { return discarding && !kernelDiscardRefused && !transport; }

    void timerEvent(QTimerEvent *e) override
    {
        if (e->timerId() == firstAckTimer.timerId()) {
            if (!payload.running || payloadAckedTold > 0 || !q->OnPayloadAcked)
                firstAckTimer.stop();
            else
                reportAcknowledged();
            return;
        }
        if (e->timerId() != turnTimer.timerId())
            return;
        turnTimer.stop();
        runTurn();
    }

    // Work is continued from the event loop, never nested inside a handler,
    // so that other sockets and timers get their turn in between.
    void postTurn()
    {
        if (!turnTimer.isActive())
            turnTimer.start(0, Qt::PreciseTimer, this);
    }

    // The handler takes data again: a socket that stalled on it goes on from
    // the event loop.
    void unstall()
    {
        if (!stalled)
            return;
        stalled = false;
        if (!paused)
            postTurn();
    }

    // Calls an event handler. An escaping exception aborts the socket. Returns
    // true when the socket still exists and still carries the same descriptor.
    bool fire(const TSocketEvent &handler, int errCode)
    {
        if (!handler || destroying)
            return true;
        const quint64 before = session;
        HandlerFrame frame;
        frame.outer = runningHandlers;
        runningHandlers = &frame;
        // A copy: the handler may rebind the very event that is running.
        const TSocketEvent call = handler;
        try {
            call(q, uint16_t(errCode));
        } catch (...) {
            if (!frame.socketDeleted)
                q->Abort();
        }
        if (frame.socketDeleted)
            return false;
        runningHandlers = frame.outer;
        return session == before;
    }

    void openDescriptor(int fd)
    {
        ++session;
        q->m_fd = fd;
        readPos = readEnd = 0;
        peerClosed = false;
        peerCloseError = 0;
        paused = stalled = acceptStalled = receiveShut = false;
        discarding = kernelQueueEmpty = false;
        sendQueue.clear();
        sendOffset = 0;
        dataSentPending = connectResultPending = false;
        transport.reset();
        handshaking = false;
        payload = TPayload();
        payloadTurnPending = false;
        ledger.clear();
        ledgerUsed = false;
        plainWireBytes = 0;
        payloadWritten = payloadAcked = payloadAckedTold = 0;
        ackReadingHeld = false;
        readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        readNotifier->setEnabled(false);
        writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        writeNotifier->setEnabled(false);
        connect(readNotifier, &QSocketNotifier::activated, this, [this] { onReadable(); });
        connect(writeNotifier, &QSocketNotifier::activated, this, [this] { onWritable(); });
    }

    // The notifiers go before the descriptor: a notifier left on a closed (and
    // possibly reused) descriptor would fire for somebody else's socket.
    void releaseDescriptor()
    {
        if (q->m_fd < 0)
            return;
        ++session;
        ackReadingHeld = false;
        readAcknowledged(); // the last reading: nothing can be asked once the descriptor is gone
        payload.running = false;
        payload.block.reset();
        delete readNotifier;
        delete writeNotifier;
        readNotifier = writeNotifier = nullptr;
        releaseLinger(q->m_fd);
        ::close(q->m_fd);
        q->m_fd = -1;
        readPos = readEnd = 0;
        sendQueue.clear();
        sendOffset = 0;
        peerClosed = stalled = acceptStalled = receiveShut = false;
        dataSentPending = connectResultPending = false;
        transport.reset();
        handshaking = false;
        q->m_state = wsClosed;
    }

    // Linux holds close() on a lingering socket, non-blocking or not, until the
    // peer has acknowledged every byte or the linger time is up: a peer that
    // stops acknowledging would freeze the event loop for that long. Without
    // linger the kernel still delivers what is queued, in the background. A
    // linger of 0 (Abort's reset) does not wait and is left alone.
    static void releaseLinger(int fd)
    {
        linger setting{};
        socklen_t length = sizeof setting;
        if (getsockopt(fd, SOL_SOCKET, SO_LINGER, &setting, &length) == 0 && setting.l_onoff
            && setting.l_linger > 0) {
            const linger off{0, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
        }
    }

    void setReadNotifier(bool enabled)
    {
        if (readNotifier && readNotifier->isEnabled() != enabled)
            readNotifier->setEnabled(enabled);
    }

    void setWriteNotifier(bool enabled)
    {
        if (writeNotifier && writeNotifier->isEnabled() != enabled)
            writeNotifier->setEnabled(enabled);
    }

    void applySocketOptions()
    {
        if (q->ComponentOptions & wsoTcpNoDelay) {
            const int one = 1;
            setsockopt(q->m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        if (q->LingerOnOff == wsLingerNoSet)
            return;
        linger setting{};
        setting.l_onoff = q->LingerOnOff == wsLingerOn ? 1 : 0;
        setting.l_linger = setting.l_onoff ? q->LingerTimeout : 0;
        setsockopt(q->m_fd, SOL_SOCKET, SO_LINGER, &setting, sizeof setting);
    }

    [[noreturn]] void fail(const QString &operation, int errorNumber)
    {
        q->m_lastError = errorNumber;
        throw ESocketException(operation + QStringLiteral(": ") + SocketErrorText(errorNumber));
    }

    [[noreturn]] void failWithErrno(const QString &operation, int fdToClose)
    {
        const int err = SocketErrorFromErrno(errno);
        if (fdToClose >= 0)
            ::close(fdToClose);
        fail(operation, err);
    }

    void runTurn()
    {
        if (q->m_fd < 0)
            return;
        if (connectResultPending) {
            connectResultPending = false;
            finishConnect(connectResult);
            return;
        }
        if (dataSentPending) {
            dataSentPending = false;
            const quint64 before = session;
            if (!fire(q->OnDataSent, 0) || session != before)
                return;
        }
        if (handshaking) {
            stepHandshake();
            return;
        }
        if (payloadTurnPending) {
            payloadTurnPending = false;
            const quint64 before = session;
            pumpPayload();
            if (session != before || !reportAcknowledged())
                return;
        }
        serviceReads();
    }

    // ---- connect ----

    void onWritable()
    {
        if (q->m_state == wsConnecting) {
            int err = 0;
            socklen_t length = sizeof err;
            if (getsockopt(q->m_fd, SOL_SOCKET, SO_ERROR, &err, &length) < 0)
                err = errno;
            finishConnect(SocketErrorFromErrno(err));
            return;
        }
        if (handshaking) {
            stepHandshake();
            return;
        }
        const quint64 before = session;
        const bool readWaitsForWrite = transport && transport->wantsWrite();
        if (payload.running) {
            pumpPayload();
            if (session != before || !reportAcknowledged())
                return;
        } else {
            flushSendQueue();
        }
        if (readWaitsForWrite && session == before)
            serviceReads();
    }

    // ---- transport opening ----

    void stepHandshake()
    {
        switch (transport->handshake(q->m_fd)) {
        case TSocketTransport::THandshake::WantRead:
            setWriteNotifier(false);
            setReadNotifier(true);
            return;
        case TSocketTransport::THandshake::WantWrite:
            setReadNotifier(false);
            setWriteNotifier(true);
            return;
        case TSocketTransport::THandshake::Done:
            finishHandshake(0);
            return;
        case TSocketTransport::THandshake::Failed:
            finishHandshake(WSATLS_FAILED);
            return;
        }
    }

    void finishHandshake(int errCode)
    {
        handshaking = false;
        setWriteNotifier(false);
        setReadNotifier(false);
        if (errCode != 0) {
            q->m_lastError = errCode;
            peerClosed = true;
            peerCloseError = errCode;
            sendQueue.clear();
            sendOffset = 0;
        }
        const quint64 before = session;
        if (!fire(q->OnTransportReady, errCode) || session != before || q->m_state != wsConnected)
            return;
        if (errCode == 0 && !sendQueue.isEmpty()) {
            flushSendQueue();
            if (session != before || q->m_state != wsConnected)
                return;
        }
        if (payload.running && errCode == 0) {
            payloadTurnPending = true;
            postTurn();
        }
        if (!paused && !stalled)
            postTurn();
    }

    void finishConnect(int errCode)
    {
        setWriteNotifier(false);
        if (errCode == 0) {
            q->m_state = wsConnected;
            setReadNotifier(!paused);
            fire(q->OnSessionConnected, 0);
            return;
        }
        q->m_lastError = errCode;
        // The handler may close the socket (and hear of it); otherwise it
        // closes itself quietly.
        if (fire(q->OnSessionConnected, errCode))
            releaseDescriptor();
    }

    // ---- receiving ----

    // A connected socket keeps its notifier on while it reads the kernel's
    // queue dry, the usual end of a wake-up: turning it off and on again
    // costs the event loop two changes of its poll set (and a wake-up of its
    // own) for every wake-up. It goes off only where work is left for a
    // later turn, or nobody takes the data.
    void onReadable()
    {
        kernelQueueEmpty = false;
        if (q->m_state == wsListening) {
            setReadNotifier(false);
            onConnectionPending();
            return;
        }
        if (handshaking) {
            stepHandshake();
            return;
        }
        const quint64 before = session;
        serviceReads();
        if (payload.waitsForRead && session == before) {
            payload.waitsForRead = false;
            pumpPayload();
            if (session == before)
                reportAcknowledged();
        }
    }

    // Work is left for the turn timer: no notifier until then.
    void continueNextTurn()
    {
        setReadNotifier(false);
        postTurn();
    }

    void stallOnHandler()
    {
        stalled = true;
        setReadNotifier(false);
    }

    // After a recv that returned n <= 0: false when there is just nothing
    // yet; otherwise the connection has ended (0: an orderly close), which is
    // noted, and true.
    bool noteEnd(int n)
    {
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        peerClosed = true;
        peerCloseError = n == 0 ? 0 : SocketErrorFromErrno(errno);
        return true;
    }

    // Fills the empty read-ahead block. Returns false when nothing is there yet.
    bool fillFromKernel()
    {
        if (!readBuffer)
            readBuffer = std::make_unique<char[]>(kReadAheadSize);
        if (transport)
            return fillFromTransport();
        const int n = retryOnIntr([&] { return int(::recv(q->m_fd, readBuffer.get(), kReadAheadSize, 0)); });
        if (n <= 0)
            return noteEnd(n);
        readPos = 0;
        readEnd = n;
        return true;
    }

    // The same through the transport, which decrypts into our block: the
    // one copy of every byte is the layer's own.
    bool fillFromTransport()
    {
        int err = 0;
        const long n = transport->receive(q->m_fd, readBuffer.get(), kReadAheadSize, err);
        if (n > 0) {
            readPos = 0;
            readEnd = int(n);
            return true;
        }
        if (n < 0 && err == WSAEWOULDBLOCK) {
            if (transport->wantsWrite())
                setWriteNotifier(true);
            return false;
        }
        peerClosed = true;
        peerCloseError = n == 0 ? 0 : err;
        return true;
    }

    // With the read-ahead block used up: whether there is more for the
    // handler, bytes or the end. A discarding handler takes the bytes itself
    // and its own discard tells bytes from the end, so the kernel is not even
    // looked at (a peek per wake-up was half the receive calls): there is
    // more unless the last discard emptied the queue, and then the read
    // notifier tells when more comes. At worst a handler is called once with
    // nothing yet to take.
    bool moreFromKernel()
    {
        if (!kernelDiscards())
            return fillFromKernel();
        return !kernelQueueEmpty;
    }

    // Drops up to `length` bytes from the kernel's queue (the read-ahead block
    // is empty). Returns the count; 0 when nothing is there now or the end
    // has come (peerClosed).
    int dropFromKernel(int length)
    {
        if (!kernelDiscardRefused && !transport) {
            const int n = retryOnIntr([&] { return int(q->discardInKernel(length)); });
            if (n > 0) {
                kernelQueueEmpty = n < length; // TCP returns short only when the queue ran dry
                return n;
            }
            if (n == 0 || !discardRefused(errno)) {
                kernelQueueEmpty = !noteEnd(n);
                return 0;
            }
            kernelDiscardRefused = true;
        }
        if (!fillFromKernel() || peerClosed)
            return 0;
        const int count = std::min(length, unread());
        readPos += count;
        return count;
    }

    // One step of the data path: deliver buffered data, read more, or report
    // the end once everything has been handed out.
    void serviceReads()
    {
        if (q->m_state != wsConnected || handshaking)
            return;
        if (paused || stalled) {
            setReadNotifier(false);
            return;
        }
        if (receiveShut) {
            dropIncoming();
            return;
        }
        if (unread() == 0 && !peerClosed && !moreFromKernel()) {
            setReadNotifier(true);
            return;
        }
        if (unread() == 0 && peerClosed) {
            closeByPeer();
            return;
        }
        deliverData();
    }

    // Fires OnDataAvailable while the handler keeps receiving, up to a budget
    // of bytes and time per turn; then the rest waits for the next turn from
    // the event loop. A turn per event would cost an event-loop round trip for
    // every 4 KiB. The clock here is a scheduling guard, not program logic, so
    // it is the steady clock and not the tick that tests may set.
    void deliverData()
    {
        const auto started = std::chrono::steady_clock::now();
        const quint64 handedOutBefore = handedOut;
        const quint64 discardedBefore = discarded;
        for (;;) {
            receivedByHandler = false;
            if (!q->OnDataAvailable) {
                stallOnHandler(); // nobody reads: wait for a Receive
                return;
            }
            if (!fire(q->OnDataAvailable, 0) || q->m_state != wsConnected || paused)
                return;
            if (handshaking)
                return; // the handler started a transport: its opening goes first
            if (receiveShut)
                return; // shut down by the handler: its own turn drops the rest and reports the end
            if (!receivedByHandler && (unread() > 0 || kernelDiscards())) {
                stallOnHandler(); // no busy loop on a handler that does not read
                return;
            }
            if (unread() == 0 && !peerClosed && !moreFromKernel()) {
                setReadNotifier(true);
                return;
            }
            if (unread() == 0 && peerClosed)
                break; // the peer's end: reported from the next turn
            if (handedOut - handedOutBefore >= quint64(kTurnBytes)
                || discarded - discardedBefore >= quint64(kDiscardTurnBytes)
                || std::chrono::steady_clock::now() - started >= kTurnTime)
                break;
        }
        continueNextTurn();
    }

    // After a shutdown of the receiving side the peer may still send; its data
    // is read and dropped until it closes. A few blocks per turn at most.
    void dropIncoming()
    {
        readPos = readEnd = 0;
        for (int block = 0; block < 16; ++block) {
            if (!fillFromKernel()) {
                setReadNotifier(true);
                return;
            }
            readPos = readEnd = 0;
            if (peerClosed) {
                closeByPeer();
                return;
            }
        }
        continueNextTurn();
    }

    void closeByPeer()
    {
        const int errCode = peerCloseError;
        releaseDescriptor();
        fire(q->OnSessionClosed, errCode);
    }

    // A failed send means the connection is gone: the pending bytes are still
    // handed out, then the close is reported. EPIPE here means the peer reset
    // the connection after its FIN.
    void brokenBySend(int err)
    {
        breakConnection(SocketErrorFromErrno(err), WSAECONNRESET);
    }

    // The connection cannot go on: nothing more is sent, what was received
    // is still handed out, then OnSessionClosed reports closeError.
    void breakConnection(int lastError, int closeError)
    {
        q->m_lastError = lastError;
        peerClosed = true;
        peerCloseError = closeError;
        sendQueue.clear();
        sendOffset = 0;
        setWriteNotifier(false);
        setReadNotifier(false);
        if (!stalled)
            postTurn();
    }

    // ---- sending ----

    // Writes what the kernel takes now. Returns false when the connection broke.
    bool writeQueued()
    {
        if (handshaking)
            return true; // goes out once the layer is open
        if (transport)
            return writeThroughTransport();
        while (sendOffset < sendQueue.size()) {
            const char *data = sendQueue.constData() + sendOffset;
            const size_t length = size_t(sendQueue.size() - sendOffset);
            const ssize_t n = ::send(q->m_fd, data, length, MSG_NOSIGNAL);
            if (n >= 0) {
                sendOffset += n;
                plainWireBytes += uint64_t(n);
                continue;
            }
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                setWriteNotifier(true);
                return true;
            }
            brokenBySend(errno);
            return false;
        }
        sendQueue.clear();
        sendOffset = 0;
        setWriteNotifier(false);
        return true;
    }

    bool writeThroughTransport()
    {
        while (sendOffset < sendQueue.size()) {
            int err = 0;
            const char *data = sendQueue.constData() + sendOffset;
            const long n = transport->send(q->m_fd, data, size_t(sendQueue.size() - sendOffset), err);
            if (n > 0) {
                sendOffset += n;
                continue;
            }
            if (err == WSAEWOULDBLOCK) {
                // A write that waits for the peer's bytes goes on when the
                // reads run; the write notifier would only spin.
                setWriteNotifier(transport->wantsWrite());
                return true;
            }
            breakConnection(err, err);
            return false;
        }
        sendQueue.clear();
        sendOffset = 0;
        setWriteNotifier(false);
        return true;
    }

    void flushSendQueue()
    {
        if (!writeQueued() || !sendQueue.isEmpty())
            return;
        fire(q->OnDataSent, 0);
    }

    // ---- payload ----

    uint64_t wireBytesWritten() const
    {
        return plainWireBytes + (transport ? transport->wireBytesSent() : 0);
    }

    // The kernel's send queue holds what it has not had acknowledged
    // (SIOCOUTQ: bytes written minus the peer's acknowledgement point), so
    // the rest of what was written has reached the peer. tcpi_bytes_acked
    // would count the SYN and FIN as well. After shutdown(SHUT_WR) the
    // queue counts the FIN until it is acknowledged, which only holds the
    // reading back by one byte, never ahead.
    void readAcknowledged()
    {
        if (!ledgerUsed || q->m_fd < 0)
            return;
        int unacknowledged = 0;
        if (::ioctl(q->m_fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged < 0)
            return;
        const uint64_t written = wireBytesWritten();
        const uint64_t acknowledged = written > uint64_t(unacknowledged) ? written - uint64_t(unacknowledged) : 0;
        payloadAcked = std::max(payloadAcked, payloadAcknowledgedAt(acknowledged));
    }

    int64_t payloadAcknowledgedAt(uint64_t acknowledgedWire)
    {
        while (!ledger.empty() && ledger.front().wireEnd <= acknowledgedWire)
            ledger.pop_front();
        if (ledger.empty())
            return payloadWritten;
        const TLedgerEntry &first = ledger.front();
        const int64_t before = first.payloadEnd - first.bytes;
        const uint64_t wireStart = first.wireEnd - uint64_t(first.bytes);
        if (first.whole || acknowledgedWire <= wireStart)
            return before;
        return before + int64_t(acknowledgedWire - wireStart);
    }

    // Payload that has just gone to the kernel, ending at the current wire count.
    void notePayloadWritten(int64_t bytes, bool whole)
    {
        payloadWritten += bytes;
        const uint64_t wireEnd = wireBytesWritten();
        if (!whole && !ledger.empty() && !ledger.back().whole
            && ledger.back().wireEnd + uint64_t(bytes) == wireEnd) {
            ledger.back().wireEnd = wireEnd;
            ledger.back().payloadEnd += bytes;
            ledger.back().bytes += bytes;
            return;
        }
        ledger.push_back({wireEnd, payloadWritten, bytes, whole});
    }

    // The outcome of one write of the payload path.
    enum class TWrite { Done, Waits, Broken };

    // A transport send that cannot go on now: it waits for the descriptor's
    // word, writable or (the layer reading first) readable.
    TWrite transportWaits(int64_t recordBytes)
    {
        payload.transportWaits = true;
        payload.recordPending = recordBytes;
        payload.waitsForRead = !transport->wantsWrite();
        setWriteNotifier(transport->wantsWrite());
        return TWrite::Waits;
    }

    TWrite failedSend(int err)
    {
        if (err == EAGAIN || err == EWOULDBLOCK) {
            setWriteNotifier(true);
            return TWrite::Waits;
        }
        brokenBySend(err);
        return TWrite::Broken;
    }

    // Framing bytes: never counted as payload.
    TWrite writeFrame(int64_t &written)
    {
        const char *data = payload.frame.constData() + payload.frameOffset;
        const size_t length = size_t(payload.frame.size() - payload.frameOffset);
        if (transport) {
            int err = 0;
            const long n = transport->send(q->m_fd, data, length, err);
            if (n > 0) {
                payload.transportWaits = false;
                written = n;
                return TWrite::Done;
            }
            if (err == WSAEWOULDBLOCK)
                return transportWaits(0);
            breakConnection(err, err);
            return TWrite::Broken;
        }
        // A head is followed by its piece at once: no segment of its own.
        const int more = payload.frameHeadAt >= 0 ? MSG_MORE : 0;
        const ssize_t n = retryOnIntr([&] { return int(::send(q->m_fd, data, length, MSG_NOSIGNAL | more)); });
        if (n < 0)
            return failedSend(errno);
        plainWireBytes += uint64_t(n);
        written = n;
        return TWrite::Done;
    }

    TWrite writePayloadBytes(int64_t length, int64_t &written)
    {
        const TPayloadBlock &block = *payload.block;
        if (transport) {
            const int64_t record = payload.recordPending > 0 ? payload.recordPending : std::min(length, kRecordBytes);
            int err = 0;
            const long n = transport->send(q->m_fd, block.Data() + payload.blockOffset, size_t(record), err);
            if (n > 0) {
                payload.transportWaits = false;
                payload.recordPending = 0;
                written = n;
                notePayloadWritten(n, true);
                return TWrite::Done;
            }
            if (err == WSAEWOULDBLOCK)
                return transportWaits(record);
            breakConnection(err, err);
            return TWrite::Broken;
        }
        ssize_t n = -1;
        if (block.Fd() >= 0 && !sendfileUnusable) {
            off_t offset = off_t(payload.blockOffset);
            do
                n = ::sendfile(q->m_fd, block.Fd(), &offset, size_t(length));
            while (n < 0 && errno == EINTR);
            if (n < 0 && sendfileRefused(errno))
                sendfileUnusable = true;
        }
        if (n < 0 && (block.Fd() < 0 || sendfileUnusable)) {
            do
                n = ::send(q->m_fd, block.Data() + payload.blockOffset, size_t(length), MSG_NOSIGNAL);
            while (n < 0 && errno == EINTR);
        }
        if (n < 0)
            return failedSend(errno);
        plainWireBytes += uint64_t(n);
        written = n;
        notePayloadWritten(n, false);
        return TWrite::Done;
    }

    // The payload bytes that may go next, in one run of the block: what is
    // left of the piece (or of TotalBytes), up to the block's end.
    int64_t nextPayloadLength() const
    {
        if (payload.recordPending > 0)
            return payload.recordPending;
        int64_t left = 0;
        if (payload.framed())
            left = payload.pieceLeft;
        else if (!payload.stopping)
            left = payload.total < 0 ? payload.block->Size() : payload.total - payloadWritten;
        return std::min(left, payload.block->Size() - payload.blockOffset);
    }

    // The framing after a piece: its Tail, and the next piece's head unless
    // the payload ends. False when nothing more is due at all.
    bool beginNextFrame()
    {
        if (!payload.framed())
            return false;
        QByteArray next;
        if (payload.tailDue)
            next = payload.framing.Tail;
        payload.tailDue = false;
        payload.frameHeadAt = -1;
        const bool moreDue = payload.total < 0 || payload.assigned < payload.total;
        if (!payload.stopping && moreDue) {
            const int64_t size = payload.framing.NextPieceBytes
                                     ? std::max<int64_t>(1, payload.framing.NextPieceBytes())
                                     : payload.framing.PieceBytes;
            const int64_t piece = payload.total < 0 ? size : std::min(size, payload.total - payload.assigned);
            payload.frameHeadAt = next.size();
            payload.frameHeadPiece = piece;
            if (payload.framing.Head)
                next += payload.framing.Head(piece);
            payload.assigned += piece;
            payload.pieceLeft = piece;
        }
        payload.frame = next;
        payload.frameOffset = 0;
        return !next.isEmpty() || payload.pieceLeft > 0;
    }

    // Hands the kernel what it takes now, within the turn's budget (the
    // bytes of a discarding reader's turn, or its time), then waits for the
    // write notifier or the next turn. Ends the payload when it is all out.
    void pumpPayload()
    {
        if (!payload.running || q->m_state != wsConnected || handshaking || peerClosed)
            return;
        // Send's bytes queued before the payload started go first.
        if (!sendQueue.isEmpty()) {
            if (!writeQueued() || !sendQueue.isEmpty())
                return;
            if (q->OnDataSent) {
                dataSentPending = true;
                postTurn();
            }
        }
        const auto started = std::chrono::steady_clock::now();
        int64_t turnBytes = 0;
        for (;;) {
            int64_t written = 0;
            TWrite outcome = TWrite::Done;
            if (payload.frameOffset < payload.frame.size()) {
                outcome = writeFrame(written);
                if (outcome == TWrite::Done)
                    payload.frameOffset += written;
            } else if (const int64_t length = nextPayloadLength(); length > 0) {
                outcome = writePayloadBytes(length, written);
                if (outcome == TWrite::Done)
                    advancePayload(written);
                // A plain write cut short means the kernel took all it
                // would: waiting for its word that there is room saves a
                // write that could only fail (would block) to say so.
                if (outcome == TWrite::Done && !transport && written < length) {
                    setWriteNotifier(true);
                    return;
                }
            } else if (!beginNextFrame()) {
                finishPayload();
                return;
            }
            if (outcome != TWrite::Done)
                return;
            turnBytes += written;
            if (turnBytes >= kDiscardTurnBytes || std::chrono::steady_clock::now() - started >= kTurnTime) {
                setWriteNotifier(false);
                payloadTurnPending = true;
                postTurn();
                return;
            }
        }
    }

    void advancePayload(int64_t written)
    {
        payload.blockOffset += written;
        if (payload.blockOffset >= payload.block->Size())
            payload.blockOffset = 0;
        if (!payload.framed())
            return;
        payload.pieceLeft -= written;
        if (payload.pieceLeft == 0)
            payload.tailDue = true;
    }

    // Everything of the payload is in the kernel: what was Sent meanwhile
    // follows it, and the owner hears of the end.
    void finishPayload()
    {
        payload.running = false;
        payload.stopping = false;
        payload.block.reset();
        setWriteNotifier(false);
        if (!payload.after.isEmpty()) {
            sendQueue.append(payload.after);
            payload.after.clear();
            if (!writeQueued())
                return;
            if (sendQueue.isEmpty() && q->OnDataSent) {
                dataSentPending = true;
                postTurn();
            }
        }
        fire(q->OnPayloadDone, 0);
    }

    // The kernel says nothing of an acknowledgement: it is looked for after
    // each turn of a running payload, whose rhythm is the peer's own (its
    // acknowledgements make the room each turn fills). True when the socket
    // still carries the same connection afterwards.
    bool reportAcknowledged()
    {
        if (!q->OnPayloadAcked || !payload.running || q->m_fd < 0)
            return true;
        readAcknowledged();
        followAcknowledgedRate();
        if (payloadAcked <= payloadAckedTold)
            return true;
        payloadAckedTold = payloadAcked;
        ackReadingHeld = true;
        const bool same = fire(q->OnPayloadAcked, 0);
        if (same)
            ackReadingHeld = false;
        return same;
    }

    // The low-water mark becomes a few milliseconds of the rate acknowledged
    // over the last span. The count of acknowledged bytes does not depend
    // on it: it is what was written minus what the kernel still holds.
    void followAcknowledgedRate()
    {
        if (unsentRate.Note(payloadAcked, steadyMs()))
            setUnsentMark(int(unsentRate.Bytes()));
    }

    // A payload starts from the smallest mark, and measures its own rate.
    void restartUnsentMark()
    {
        unsentMark = kPayloadUnsentMinBytes;
        setsockopt(q->m_fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsentMark, sizeof unsentMark);
        unsentRate = unsentWorth();
        unsentRate.Note(payloadAcked, steadyMs());
    }

    // It grows at once, and shrinks only when a quarter of it would do: a
    // rate near a step does not flip it to and fro.
    void setUnsentMark(int mark)
    {
        if (mark <= unsentMark && mark * 4 > unsentMark)
            return;
        unsentMark = mark;
        setsockopt(q->m_fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &mark, sizeof mark);
    }

    // A stop drops the next piece's head when none of it has gone out yet
    // (nor is it in a record the layer holds): the framing stays whole.
    void stopPayload()
    {
        payload.stopping = true;
        if (payload.frameHeadAt >= 0 && payload.frameOffset <= payload.frameHeadAt && !payload.transportWaits) {
            payload.frame.truncate(payload.frameHeadAt);
            payload.frameHeadAt = -1;
            payload.assigned -= payload.frameHeadPiece;
            payload.pieceLeft = 0;
        }
        payloadTurnPending = true;
        postTurn();
    }

    // ---- listening ----

    void onConnectionPending()
    {
        acceptCalled = false;
        if (!fire(q->OnSessionAvailable, 0) || q->m_state != wsListening)
            return;
        if (acceptCalled)
            setReadNotifier(true);
        else
            acceptStalled = true;
    }

    // ---- host lookup ----

    void finishLookup(quint64 generation, const QStringList &result)
    {
        if (generation != dnsGeneration)
            return;
        dnsLookupId = -1;
        q->m_dnsResultList = AddressesOfFamily(result, q->SocketFamily);
        q->m_dnsResult = q->m_dnsResultList.value(0);
        fire(q->OnDnsLookupDone, q->m_dnsResultList.isEmpty() ? WSAHOST_NOT_FOUND : 0);
    }

    void cancelLookup()
    {
        ++dnsGeneration;
        if (dnsLookupId >= 0)
            QHostInfo::abortHostLookup(dnsLookupId);
        dnsLookupId = -1;
    }
};

TWSocket::TWSocket(QObject *owner)
    : QObject(owner)
    , d(std::make_unique<Impl>(this))
{
    ignoreBrokenPipe();
}

TWSocket::~TWSocket()
{
    d->destroying = true;
    for (Impl::HandlerFrame *frame = d->runningHandlers; frame; frame = frame->outer)
        frame->socketDeleted = true;
    d->cancelLookup();
    d->releaseDescriptor();
}

TWSocket::TLookupFunction TWSocket::LookupForTests;

void TWSocket::DnsLookup(const QString &hostName)
{
    d->cancelLookup();
    m_dnsResult.clear();
    m_dnsResultList.clear();
    const quint64 generation = d->dnsGeneration;
    TSocketAddress literal{};
    QStringList answer;
    const bool lookable = IsLookupName(hostName);
    if (lookable && parseAddress(hostName, 0, literal))
        answer << addressText(literal);
    else if (LookupForTests && lookable)
        answer = LookupForTests(hostName);
    if (!answer.isEmpty() || LookupForTests || !lookable) {
        QMetaObject::invokeMethod(d.get(), [this, generation, answer] { d->finishLookup(generation, answer); },
                                  Qt::QueuedConnection);
        return;
    }
    // QHostInfo asks getaddrinfo for both families and keeps the system's
    // order (RFC 6724 through gai.conf), which is the order to try them in.
    d->dnsLookupId = QHostInfo::lookupHost(hostName, d.get(), [this, generation](const QHostInfo &info) {
        QStringList found;
        for (const QHostAddress &address : info.addresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol
                || address.protocol() == QAbstractSocket::IPv6Protocol)
                found << address.toString();
        }
        d->finishLookup(generation, found);
    });
}

bool TWSocket::IsLookupName(const QString &hostName)
{
    return !hostName.isEmpty()
        && std::none_of(hostName.cbegin(), hostName.cend(), [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; });
}

bool TWSocket::IsConnectPort(const QString &port)
{
    uint16_t value = 0;
    return parsePort(port, false, value);
}

void TWSocket::CancelDnsLookup()
{
    d->cancelLookup();
}

void TWSocket::Connect()
{
    if (m_state != wsClosed)
        d->fail(QStringLiteral("Connect"), WSAEISCONN);
    uint16_t port = 0;
    TSocketAddress to{};
    if (!parseAddress(Addr, 0, to) || isAnyAddress(to))
        d->fail(QStringLiteral("Connect: invalid address '%1'").arg(Addr), WSAEADDRNOTAVAIL);
    if (!parsePort(Port, false, port))
        d->fail(QStringLiteral("Connect: invalid port '%1'").arg(Port), WSAEINVAL);
    parseAddress(Addr, port, to);
    TSocketAddress from{};
    if (!parseAddress(LocalAddr, 0, from))
        d->fail(QStringLiteral("Connect: invalid local address '%1'").arg(LocalAddr), WSAEADDRNOTAVAIL);
    // "Any" of either family means no bind at all, so the default 0.0.0.0
    // serves an IPv6 peer too; a chosen local address must match the peer's family.
    const bool bindLocal = !isAnyAddress(from);
    if (bindLocal && from.any.sa_family != to.any.sa_family)
        d->fail(QStringLiteral("Connect: local address '%1' cannot reach '%2'").arg(LocalAddr, Addr),
                WSAEADDRNOTAVAIL);

    const int fd = ::socket(to.any.sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        d->failWithErrno(QStringLiteral("Connect"), -1);
    if (BindToDevice(fd, Interface) != 0)
        d->failWithErrno(QStringLiteral("Connect: %1").arg(Interface), fd);
    if (bindLocal && ::bind(fd, &from.any, addressLength(from)) < 0)
        d->failWithErrno(QStringLiteral("Connect: bind"), fd);
    d->openDescriptor(fd);
    d->applySocketOptions();
    m_state = wsConnecting;

    const int result = retryOnIntr([&] { return ::connect(fd, &to.any, addressLength(to)); });
    if (result < 0 && errno == EINPROGRESS) {
        d->setWriteNotifier(true);
        return;
    }
    // Finished at once (either way): the caller still hears of it later.
    d->connectResult = result == 0 ? 0 : SocketErrorFromErrno(errno);
    d->connectResultPending = true;
    d->postTurn();
}

void TWSocket::Listen()
{
    if (m_state != wsClosed)
        d->fail(QStringLiteral("Listen"), WSAEISCONN);
    TSocketAddress at{};
    if (!parseAddress(Addr, 0, at))
        d->fail(QStringLiteral("Listen: invalid address '%1'").arg(Addr), WSAEADDRNOTAVAIL);
    uint16_t port = 0;
    if (!parsePort(Port, true, port))
        d->fail(QStringLiteral("Listen: invalid port '%1'").arg(Port), WSAEINVAL);
    parseAddress(Addr, port, at);

    const int fd = ::socket(at.any.sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        d->failWithErrno(QStringLiteral("Listen"), -1);
    if (BindToDevice(fd, Interface) != 0)
        d->failWithErrno(QStringLiteral("Listen: %1").arg(Interface), fd);
    // Lets a port in TIME_WAIT be reused; a port another socket listens on
    // still gives EADDRINUSE.
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, &at.any, addressLength(at)) < 0)
        d->failWithErrno(QStringLiteral("Listen: bind"), fd);
    if (::listen(fd, SOMAXCONN) < 0)
        d->failWithErrno(QStringLiteral("Listen"), fd);
    d->openDescriptor(fd);
    m_state = wsListening;
    d->setReadNotifier(true);
}

int TWSocket::Accept()
{
    if (m_state != wsListening)
        d->fail(QStringLiteral("Accept"), WSAEINVAL);
    d->acceptCalled = true;
    if (d->acceptStalled) {
        d->acceptStalled = false;
        d->setReadNotifier(true);
    }
    const int handle = retryOnIntr([&] { return ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); });
    if (handle < 0)
        d->failWithErrno(QStringLiteral("Accept"), -1);
    return handle;
}

QString TWSocket::HandlePeerAddr(int handle)
{
    TSocketAddress address{};
    return socketAddressAny(handle, getpeername, address) ? addressText(address) : QString();
}

void TWSocket::RefuseHandle(int handle)
{
    if (handle < 0)
        return;
    const linger reset{1, 0};
    setsockopt(handle, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(handle);
}

void TWSocket::Dup(int handle)
{
    d->releaseDescriptor();
    const int flags = fcntl(handle, F_GETFL);
    if (flags < 0)
        d->failWithErrno(QStringLiteral("Dup"), -1);
    fcntl(handle, F_SETFL, flags | O_NONBLOCK);
    d->openDescriptor(handle);
    d->applySocketOptions();
    m_state = wsConnected;
    d->setReadNotifier(true);
}

int TWSocket::Release()
{
    if (m_state != wsConnected || m_fd < 0 || d->transport)
        return -1;
    // A copy of the descriptor keeps the connection open while this socket
    // drops its own, with its notifiers and buffers.
    const int handle = fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    d->releaseDescriptor();
    return handle;
}

int TWSocket::Send(const void *data, int length)
{
    if (m_state != wsConnected) {
        m_lastError = WSAENOTCONN;
        return -1;
    }
    if (d->peerClosed && d->peerCloseError != 0) {
        m_lastError = d->peerCloseError; // broken: only the close is left to report
        return -1;
    }
    if (length <= 0)
        return 0;
    if (d->payload.running) {
        d->payload.after.append(static_cast<const char *>(data), length);
        return length;
    }
    const bool wasIdle = d->sendQueue.isEmpty();
    d->sendQueue.append(static_cast<const char *>(data), length);
    if (!wasIdle)
        return length; // the write notifier is already waiting
    if (!d->writeQueued())
        return -1;
    if (d->sendQueue.isEmpty() && OnDataSent) {
        d->dataSentPending = true;
        d->postTurn();
    }
    return length;
}

bool TWSocket::StartPayload(std::shared_ptr<const TPayloadBlock> Block, TPayloadFraming Framing, int64_t TotalBytes)
{
    if (m_state != wsConnected || d->peerClosed || d->payload.running || !Block || Block->Size() <= 0)
        return false;
    d->restartUnsentMark();
    d->payload = Impl::TPayload();
    d->payload.block = std::move(Block);
    d->payload.framing = std::move(Framing);
    d->payload.total = TotalBytes < 0 ? -1 : TotalBytes;
    d->payload.running = true;
    d->ledgerUsed = true;
    // From the event loop: the caller finishes its own work first.
    d->payloadTurnPending = true;
    d->postTurn();
    d->firstAckTimer.start(kFirstAckLookMs, Qt::PreciseTimer, d.get());
    return true;
}

void TWSocket::StopPayload()
{
    if (d->payload.running && !d->payload.stopping)
        d->stopPayload();
}

bool TWSocket::PayloadRunning() const
{
    return d->payload.running;
}

int64_t TWSocket::PayloadWritten() const
{
    return d->payloadWritten;
}

int64_t TWSocket::PayloadAcked() const
{
    if (m_state == wsConnected && !d->ackReadingHeld)
        d->readAcknowledged();
    return d->payloadAcked;
}

void TWSocket::StartTransport(std::shared_ptr<TSocketTransport> transport)
{
    if (m_state != wsConnected || !transport || d->transport)
        d->fail(QStringLiteral("StartTransport"), m_state != wsConnected ? WSAENOTCONN : WSAEINVAL);
    d->transport = std::move(transport);
    d->handshaking = true;
    d->readPos = d->readEnd = 0;
    d->stalled = false;
    d->postTurn();
}

TSocketTransport *TWSocket::Transport() const
{
    return d->transport.get();
}

int TWSocket::Receive(void *buffer, int bufferSize)
{
    if (m_state != wsConnected) {
        m_lastError = WSAENOTCONN;
        return -1;
    }
    if (d->handshaking) {
        m_lastError = WSAEWOULDBLOCK;
        return -1;
    }
    if (bufferSize <= 0 || d->receiveShut)
        return 0;
    // A handler that receives reads by copy from now on, also when this
    // call finds nothing yet or only the end, so the socket watches the
    // kernel for it again. Were the mark of an earlier Discard left, the
    // delivery loop would take such a Receive (framing after a chunk's
    // data, say) for a handler that stopped reading, and wait with its
    // notifier off for a call that never comes.
    d->discarding = false;
    if (d->unread() == 0 && !d->peerClosed && !d->fillFromKernel()) {
        m_lastError = WSAEWOULDBLOCK;
        return -1;
    }
    if (d->unread() == 0) {
        d->stalled = false;
        if (!d->paused)
            d->postTurn(); // the end is reported from the event loop
        return 0;
    }
    const int count = std::min(bufferSize, d->unread());
    std::memcpy(buffer, d->readBuffer.get() + d->readPos, size_t(count));
    d->readPos += count;
    d->handedOut += quint64(count);
    d->receivedByHandler = true;
    d->unstall();
    return count;
}

int TWSocket::Discard(int maxBytes)
{
    if (m_state != wsConnected) {
        m_lastError = WSAENOTCONN;
        return -1;
    }
    if (maxBytes <= 0 || d->receiveShut)
        return 0;
    if (d->handshaking) {
        m_lastError = WSAEWOULDBLOCK;
        return -1;
    }
    d->discarding = true;
    d->receivedByHandler = true;
    d->unstall();
    // What was read ahead comes first, so that Receive and Discard see the
    // stream in order.
    int count = std::min(maxBytes, d->unread());
    d->readPos += count;
    // A short read means the queue was dry at that instant, but on a fast
    // link the sender refills it while we look. Asking again until "nothing
    // now" keeps the queue short, so the sender seldom waits for window space
    // and the event loop is entered once per dry queue rather than once per
    // read.
    while (count < maxBytes && !d->peerClosed) {
        const int n = d->dropFromKernel(maxBytes - count);
        count += n;
        if (n == 0)
            break;
    }
    d->discarded += quint64(count);
    if (count > 0)
        return count;
    if (!d->peerClosed) {
        m_lastError = WSAEWOULDBLOCK;
        return -1;
    }
    if (!d->paused)
        d->postTurn(); // the end is reported from the event loop
    return 0;
}

int64_t TWSocket::ReceivableBytes() const
{
    if (m_state != wsConnected || m_fd < 0 || d->receiveShut)
        return 0;
    int queued = 0;
    if (::ioctl(m_fd, FIONREAD, &queued) != 0)
        queued = 0;
    // Under a transport the kernel's count is of the layer's bytes, close
    // enough to the data they carry for the callers' estimate.
    const int layered = d->transport ? d->transport->pending() : 0;
    return int64_t(d->unread()) + queued + layered;
}

long TWSocket::discardInKernel(int length)
{
#ifdef __linux__
    return long(::recv(m_fd, nullptr, size_t(length), MSG_TRUNC | MSG_DONTWAIT));
#else
    Q_UNUSED(length);
    errno = EOPNOTSUPP;
    return -1;
#endif
}

void TWSocket::Close()
{
    if (m_fd < 0)
        return;
    const bool wasOpen = m_state == wsConnecting || m_state == wsConnected || m_state == wsListening;
    if (m_state == wsConnected && !d->sendQueue.isEmpty())
        d->writeQueued(); // last chance for queued bytes; the kernel sends what it took
    if (m_fd < 0)
        return;
    if (m_state == wsConnected && d->transport && !d->handshaking && !d->peerClosed)
        d->transport->closeNotify(m_fd);
    d->releaseDescriptor();
    if (wasOpen)
        d->fire(OnSessionClosed, 0);
}

void TWSocket::Abort()
{
    if (m_fd < 0)
        return;
    if (m_state == wsConnected || m_state == wsConnecting) {
        const linger reset{1, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    const bool wasOpen = m_state == wsConnecting || m_state == wsConnected || m_state == wsListening;
    d->releaseDescriptor();
    if (wasOpen)
        d->fire(OnSessionClosed, 0);
}

void TWSocket::Shutdown(int how)
{
    if (m_fd < 0 || how < 0 || how > 2)
        return;
    if (how != 0 && m_state == wsConnected && d->transport && !d->handshaking && !d->peerClosed)
        d->transport->closeNotify(m_fd);
    ::shutdown(m_fd, how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR);
    if (how == 1 || m_state != wsConnected)
        return;
    // Nothing more is handed out; the close is reported when the peer ends.
    d->readPos = d->readEnd = 0;
    d->receiveShut = true;
    d->stalled = false;
    if (!d->paused)
        d->postTurn();
}

void TWSocket::Pause()
{
    d->paused = true;
    d->setReadNotifier(false);
}

void TWSocket::Resume()
{
    if (!d->paused)
        return;
    d->paused = false;
    if (m_state == wsListening)
        d->setReadNotifier(!d->acceptStalled);
    else if (m_state == wsConnected && !d->stalled)
        d->postTurn();
}

bool TWSocket::GetSockName(uint32_t &addressNetworkOrder, uint16_t &port) const
{
    sockaddr_in address{};
    if (!socketAddress(m_fd, getsockname, address))
        return false;
    addressNetworkOrder = address.sin_addr.s_addr;
    port = ntohs(address.sin_port);
    return true;
}

QString TWSocket::GetXAddr() const
{
    TSocketAddress address{};
    return socketAddressAny(m_fd, getsockname, address) ? addressText(address) : QString();
}

QString TWSocket::GetXPort() const
{
    TSocketAddress address{};
    return socketAddressAny(m_fd, getsockname, address) ? QString::number(addressPort(address)) : QString();
}

QString TWSocket::GetPeerAddr() const
{
    TSocketAddress address{};
    return socketAddressAny(m_fd, getpeername, address) ? addressText(address) : QString();
}

QString TWSocket::GetPeerPort() const
{
    TSocketAddress address{};
    return socketAddressAny(m_fd, getpeername, address) ? QString::number(addressPort(address)) : QString();
}

bool TWSocket::IsIPv6() const
{
    TSocketAddress address{};
    return socketAddressAny(m_fd, getsockname, address) && address.any.sa_family == AF_INET6;
}
