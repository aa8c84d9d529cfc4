// TWSocket against peers on 127.0.0.1: QTcpServer/QTcpSocket where the peer
// must stream, raw POSIX sockets where the peer must reset or stay silent.

#include "platform/connectrace.h"
#include "platform/socketerror.h"
#include "platform/wsocket.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWaitMs = 10000;

QByteArray pattern(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 251) & 0xff);
    return data;
}

// A blocking POSIX listener on 127.0.0.1; the kernel completes the handshake,
// so the test accepts only once TWSocket reports the connection.
class RawListener
{
public:
    RawListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&at), sizeof at);
        ::listen(m_fd, 4);
        socklen_t length = sizeof at;
        getsockname(m_fd, reinterpret_cast<sockaddr *>(&at), &length);
        m_port = ntohs(at.sin_port);
    }
    ~RawListener()
    {
        ::close(m_fd);
        if (m_peer >= 0)
            ::close(m_peer);
    }
    QString port() const { return QString::number(m_port); }
    void forgetPeer() { m_peer = -1; } // its descriptor now belongs to the caller
    int acceptPeer()
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) == 1)
            m_peer = ::accept(m_fd, nullptr, nullptr);
        return m_peer;
    }
    void resetPeer()
    {
        const linger reset{1, 0};
        setsockopt(m_peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(m_peer);
        m_peer = -1;
    }
    // Waits up to kWaitMs for the peer's end; returns recv's errno (0: FIN).
    int peerEndError()
    {
        char buffer[4096];
        for (;;) {
            pollfd p{m_peer, POLLIN, 0};
            if (::poll(&p, 1, kWaitMs) != 1)
                return ETIMEDOUT;
            const ssize_t n = ::recv(m_peer, buffer, sizeof buffer, 0);
            if (n == 0)
                return 0;
            if (n < 0)
                return errno;
        }
    }

private:
    int m_fd = -1;
    int m_peer = -1;
    uint16_t m_port = 0;
};

// Records the events of one socket.
struct Recorder {
    int connected = 0;
    int connectError = -1;
    int closed = 0;
    int closeError = -1;
    int dataEvents = 0;
    int sent = 0;
    QByteArray received;
    int largestReceive = 0;

    // receiveSize 0: the data handler only counts and reads nothing.
    void attach(TWSocket &socket, int receiveSize = 4096)
    {
        socket.OnSessionConnected = [this](TWSocket *, uint16_t err) {
            ++connected;
            connectError = err;
        };
        socket.OnSessionClosed = [this](TWSocket *, uint16_t err) {
            ++closed;
            closeError = err;
        };
        socket.OnDataSent = [this](TWSocket *, uint16_t) { ++sent; };
        socket.OnDataAvailable = [this, receiveSize](TWSocket *s, uint16_t) {
            ++dataEvents;
            if (receiveSize > 0)
                take(*s, receiveSize);
        };
    }
    int take(TWSocket &socket, int size)
    {
        char buffer[65536];
        const int n = socket.Receive(buffer, size);
        if (n > 0) {
            received.append(buffer, n);
            largestReceive = std::max(largestReceive, n);
        }
        return n;
    }
};

bool connectTo(TWSocket &socket, Recorder &recorder, const QString &port)
{
    socket.Addr = QStringLiteral("127.0.0.1");
    socket.Port = port;
    socket.Connect();
    return QTest::qWaitFor([&] { return recorder.connected > 0; }, kWaitMs) && recorder.connectError == 0
        && socket.State() == wsConnected;
}

// A QTcpServer peer that accepts one connection.
struct QtPeer {
    QTcpServer server;
    QTcpSocket *socket = nullptr;
    QtPeer() { server.listen(QHostAddress::LocalHost); }
    QString port() const { return QString::number(server.serverPort()); }
    bool accept()
    {
        if (!QTest::qWaitFor([&] { return server.hasPendingConnections(); }, kWaitMs))
            return false;
        socket = server.nextPendingConnection();
        return socket != nullptr;
    }
};

// Peers that send short lines without end from a thread of their own, so that
// the event loop under test does nothing for them.
class FloodPeers
{
public:
    ~FloodPeers()
    {
        m_stop = true;
        if (m_sender.joinable())
            m_sender.join();
        for (int fd : m_peers)
            ::close(fd);
    }
    RawListener &listener() { return m_listener; }
    bool acceptOne()
    {
        const int fd = m_listener.acceptPeer();
        m_listener.forgetPeer();
        if (fd >= 0)
            m_peers.push_back(fd);
        return fd >= 0;
    }
    void start()
    {
        m_sender = std::thread([this] {
            const QByteArray lines = QByteArray("x\n").repeated(32 * 1024);
            std::vector<pollfd> polls;
            for (int fd : m_peers)
                polls.push_back({fd, POLLOUT, 0});
            while (!m_stop) {
                if (::poll(polls.data(), polls.size(), 50) <= 0)
                    continue;
                for (pollfd &p : polls) {
                    if (p.fd >= 0 && (p.revents & POLLOUT)
                        && ::send(p.fd, lines.constData(), size_t(lines.size()), MSG_NOSIGNAL | MSG_DONTWAIT) < 0
                        && errno != EAGAIN)
                        p.fd = -1; // the socket under test is gone
                }
            }
        });
    }

private:
    RawListener m_listener;
    std::vector<int> m_peers;
    std::thread m_sender;
    std::atomic<bool> m_stop{false};
};

// A socket whose kernel discards can be refused, as on a system without
// MSG_TRUNC for TCP; it counts how often the kernel was asked.
class DiscardProbeSocket : public TWSocket
{
public:
    bool refuse = false;
    int kernelCalls = 0;

protected:
    long discardInKernel(int length) override
    {
        ++kernelCalls;
        if (!refuse)
            return TWSocket::discardInKernel(length);
        errno = EOPNOTSUPP;
        return -1;
    }
};

QString unusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return QString::number(probe.serverPort());
}

} // namespace

class TestWSocket : public QObject
{
    Q_OBJECT

private slots:
    void errorTexts_data();
    void errorTexts();
    void errnoMapping();
    void refusedConnect_data();
    void refusedConnect();
    void invalidSettingsThrow_data();
    void invalidSettingsThrow();
    void dnsLookup_data();
    void dnsLookup();
    void lookupForTests_data();
    void lookupForTests();
    void ipv6ListenConnectExchange();
    void connectRace_data();
    void connectRace();
    void largeTransferThenOrderlyClose();
    void twoConnectionsInterleave();
    void closeAndAbortReportBeforeReturning_data();
    void closeAndAbortReportBeforeReturning();
    void peerReset();
    void listenAcceptDupExchange();
    void listenOnBusyPort();
    void pauseAndResume();
    void handlerWithoutReceiveGetsNoMoreEvents();
    void exceptionInHandlerAbortsSocket_data();
    void exceptionInHandlerAbortsSocket();
    void handlerMayDeleteSocket();
    void destructionIsQuiet();
    void largeSendArrivesInOrder();
    void floodKeepsTimersRunning();
    void shutdownInsideDataHandlerStillReportsClose();
    void closeWithLingerDoesNotWaitForPeer();
    void discardKeepsStreamOrder_data();
    void discardKeepsStreamOrder();
    void receiveFindsNothingAfterExactDiscard_data();
    void receiveFindsNothingAfterExactDiscard();
};

void TestWSocket::errorTexts_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("text");
    QTest::newRow("refused") << 10061 << "Connection refused (#10061)";
    QTest::newRow("reset") << 10054 << "Connection reset by peer (#10054)";
    QTest::newRow("in use") << 10048 << "Address already in use (#10048)";
    QTest::newRow("host") << 11001 << "Host not found (#11001)";
    QTest::newRow("timed out") << 10060 << "Connection timed out (#10060)";
    QTest::newRow("unknown") << 4242 << "Unknown Error (#4242)";
}

void TestWSocket::errorTexts()
{
    QFETCH(int, number);
    QFETCH(QString, text);
    QCOMPARE(SocketErrorText(number), text);
}

void TestWSocket::errnoMapping()
{
    QCOMPARE(SocketErrorFromErrno(ECONNREFUSED), int(WSAECONNREFUSED));
    QCOMPARE(SocketErrorFromErrno(ECONNRESET), int(WSAECONNRESET));
    QCOMPARE(SocketErrorFromErrno(EPIPE), int(WSAECONNRESET));
    QCOMPARE(SocketErrorFromErrno(EAGAIN), int(WSAEWOULDBLOCK));
    QCOMPARE(SocketErrorFromErrno(EADDRINUSE), int(WSAEADDRINUSE));
    QCOMPARE(SocketErrorFromErrno(ETIMEDOUT), int(WSAETIMEDOUT));
    QCOMPARE(SocketErrorFromErrno(ENETUNREACH), int(WSAENETUNREACH));
    QCOMPARE(SocketErrorFromErrno(EHOSTUNREACH), int(WSAEHOSTUNREACH));
}

void TestWSocket::refusedConnect_data()
{
    QTest::addColumn<bool>("closeInHandler");
    QTest::newRow("socket closes itself") << false;
    QTest::newRow("handler closes") << true;
}

// The refusal always comes later through OnSessionConnected; after it the
// socket is closed, and only an explicit Close in the handler reports a close.
void TestWSocket::refusedConnect()
{
    QFETCH(bool, closeInHandler);
    TWSocket socket;
    Recorder recorder;
    recorder.attach(socket);
    socket.OnSessionConnected = [&](TWSocket *s, uint16_t err) {
        ++recorder.connected;
        recorder.connectError = err;
        QCOMPARE(s->State(), wsConnecting);
        if (closeInHandler)
            s->Close();
    };
    socket.Addr = QStringLiteral("127.0.0.1");
    socket.Port = unusedPort();
    socket.Connect();
    QCOMPARE(recorder.connected, 0);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.connected, 1, kWaitMs);
    QCOMPARE(recorder.connectError, int(WSAECONNREFUSED));
    QCOMPARE(socket.LastError(), int(WSAECONNREFUSED));
    QCOMPARE(socket.State(), wsClosed);
    QCOMPARE(socket.HSocket(), -1);
    QCOMPARE(recorder.closed, closeInHandler ? 1 : 0);
    if (closeInHandler)
        QCOMPARE(recorder.closeError, 0);
    QTest::qWait(50);
    QCOMPARE(recorder.connected, 1);
    QCOMPARE(recorder.closed, closeInHandler ? 1 : 0);
}

void TestWSocket::invalidSettingsThrow_data()
{
    QTest::addColumn<QString>("addr");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("throws");
    QTest::newRow("name as address") << "nonexistent.invalid" << "21" << true;
    QTest::newRow("any address") << "0.0.0.0" << "21" << true;
    QTest::newRow("empty port") << "127.0.0.1" << "" << true;
    QTest::newRow("port zero") << "127.0.0.1" << "0" << true;
    QTest::newRow("port too large") << "127.0.0.1" << "70000" << true;
    QTest::newRow("unknown service") << "127.0.0.1" << "no-such-service" << true;
    QTest::newRow("service name") << "127.0.0.1" << "ftp" << false;
}

void TestWSocket::invalidSettingsThrow()
{
    QFETCH(QString, addr);
    QFETCH(QString, port);
    QFETCH(bool, throws);
    TWSocket socket;
    Recorder recorder;
    recorder.attach(socket);
    socket.Addr = addr;
    socket.Port = port;
    bool thrown = false;
    try {
        socket.Connect();
    } catch (const ESocketException &e) {
        thrown = true;
        QVERIFY(!e.Message().isEmpty());
        QVERIFY(socket.LastError() != 0);
    }
    QCOMPARE(thrown, throws);
    QCOMPARE(socket.State(), thrown ? wsClosed : wsConnecting);
    socket.Abort();
    QCOMPARE(socket.State(), wsClosed);
    QCOMPARE(recorder.connected, 0);
}

void TestWSocket::dnsLookup_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("result");
    QTest::newRow("dotted") << "127.0.0.1" << 0 << "127.0.0.1";
    QTest::newRow("unknown host") << "nonexistent.invalid" << int(WSAHOST_NOT_FOUND) << "";
    QTest::newRow("ipv6 literal") << "::1" << 0 << "::1";
    QTest::newRow("ipv6 in brackets") << "[2001:db8::1]" << 0 << "2001:db8::1";
    // Looked up as typed: nothing trims a blank away into a name never typed.
    QTest::newRow("dotted with a blank after") << "127.0.0.1 " << int(WSAHOST_NOT_FOUND) << "";
    QTest::newRow("name with a blank before") << " localhost" << int(WSAHOST_NOT_FOUND) << "";
    QTest::newRow("name with a tab") << "local\thost" << int(WSAHOST_NOT_FOUND) << "";
}

// Starts a lookup and waits for its one report, which always comes from the
// event loop; the error it reported, or -1 when none came in time.
static int lookUp(TWSocket &socket, const QString &host, int timeoutMs)
{
    int done = 0;
    int doneError = -1;
    socket.OnDnsLookupDone = [&](TWSocket *, uint16_t err) {
        ++done;
        doneError = err;
    };
    socket.DnsLookup(host);
    if (done != 0)
        return -2; // reported inside the call
    if (!QTest::qWaitFor([&done] { return done > 0; }, timeoutMs) || done != 1)
        return -1;
    return doneError;
}

void TestWSocket::dnsLookup()
{
    QFETCH(QString, host);
    QFETCH(int, error);
    QFETCH(QString, result);
    TWSocket socket;
    QCOMPARE(lookUp(socket, host, 30000), error);
    QCOMPARE(socket.DnsResult(), result);
}

void TestWSocket::lookupForTests_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("family");
    QTest::addColumn<int>("error");
    QTest::addColumn<QStringList>("result");
    QTest::addColumn<bool>("asked");
    const int Any = int(TSocketFamily::Any);
    const int V4 = int(TSocketFamily::IPv4);
    const int V6 = int(TSocketFamily::IPv6);
    QTest::newRow("ipv6 only") << "v6only.test" << Any << 0 << QStringList{"::1"} << true;
    QTest::newRow("both families in order") << "dual.test" << Any << 0 << QStringList{"::1", "127.0.0.1"} << true;
    QTest::newRow("not found") << "none.test" << Any << int(WSAHOST_NOT_FOUND) << QStringList{} << true;
    QTest::newRow("ipv4 literal bypasses the lookup") << "127.0.0.1" << Any << 0 << QStringList{"127.0.0.1"} << false;
    QTest::newRow("ipv6 literal bypasses the lookup") << "::1" << Any << 0 << QStringList{"::1"} << false;
    QTest::newRow("both families, ipv4 kept") << "dual.test" << V4 << 0 << QStringList{"127.0.0.1"} << true;
    QTest::newRow("both families, ipv6 kept") << "dual.test" << V6 << 0 << QStringList{"::1"} << true;
    QTest::newRow("ipv6 only, ipv4 asked: not found")
        << "v6only.test" << V4 << int(WSAHOST_NOT_FOUND) << QStringList{} << true;
    QTest::newRow("ipv4 literal, ipv6 asked: not found")
        << "127.0.0.1" << V6 << int(WSAHOST_NOT_FOUND) << QStringList{} << false;
    QTest::newRow("bracketed ipv6 literal, ipv6 asked") << "[::1]" << V6 << 0 << QStringList{"::1"} << false;
}

// The injected lookup stands in for the system's for names, never for
// numbers; either way the socket keeps only its family's addresses.
void TestWSocket::lookupForTests()
{
    QFETCH(QString, host);
    QFETCH(int, family);
    QFETCH(int, error);
    QFETCH(QStringList, result);
    QStringList askedFor;
    TWSocket::LookupForTests = [&](const QString &name) {
        askedFor << name;
        if (name == QLatin1String("v6only.test"))
            return QStringList{QStringLiteral("::1")};
        if (name == QLatin1String("dual.test"))
            return QStringList{QStringLiteral("::1"), QStringLiteral("127.0.0.1")};
        return QStringList{};
    };
    const auto restore = qScopeGuard([] { TWSocket::LookupForTests = nullptr; });
    TWSocket socket;
    socket.SocketFamily = TSocketFamily(family);
    QCOMPARE(lookUp(socket, host, kWaitMs), error);
    QCOMPARE(socket.DnsResultList(), result);
    QCOMPARE(socket.DnsResult(), result.value(0));
    QFETCH(bool, asked);
    QCOMPARE(askedFor, asked ? QStringList{host} : QStringList{});
}

// Listen, connect and talk over ::1; the addresses read back without brackets.
void TestWSocket::ipv6ListenConnectExchange()
{
    TWSocket listener;
    TWSocket client;
    Recorder clientEvents;
    Recorder serverEvents;
    clientEvents.attach(client);
    listener.Addr = QStringLiteral("::1");
    listener.Port = QStringLiteral("0");
    listener.OnSessionAvailable = [&](TWSocket *s, uint16_t) {
        const int handle = s->Accept();
        QCOMPARE(TWSocket::HandlePeerAddr(handle), QStringLiteral("::1"));
        s->Close();
        serverEvents.attach(*s);
        s->Dup(handle);
    };
    listener.Listen();
    QCOMPARE(listener.GetXAddr(), QStringLiteral("::1"));
    QVERIFY(listener.IsIPv6());
    uint32_t address = 0;
    uint16_t port = 0;
    QVERIFY(!listener.GetSockName(address, port)); // an IPv4 address only

    client.Addr = QStringLiteral("[::1]");
    client.Port = listener.GetXPort();
    client.Connect();
    QTRY_COMPARE_WITH_TIMEOUT(clientEvents.connected, 1, kWaitMs);
    QCOMPARE(clientEvents.connectError, 0);
    QCOMPARE(client.GetPeerAddr(), QStringLiteral("::1"));
    QCOMPARE(client.GetXAddr(), QStringLiteral("::1"));
    QTRY_COMPARE_WITH_TIMEOUT(listener.State(), wsConnected, kWaitMs);
    QCOMPARE(client.SendStr("over ipv6"), 9);
    QTRY_COMPARE_WITH_TIMEOUT(serverEvents.received, QByteArray("over ipv6"), kWaitMs);
    client.Close();
    listener.Close();
}

void TestWSocket::connectRace_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QString>("v6Peer"); // "listens", "stalls" or "refuses"
    QTest::addColumn<bool>("v4Listens");
    QTest::addColumn<QString>("winner"); // empty: every address failed
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("minMs");
    const QStringList both{"::1", "127.0.0.1"};
    QTest::newRow("ipv6 answers first") << both << "listens" << true << "::1" << 0 << 0;
    QTest::newRow("ipv6 only") << QStringList{"::1"} << "listens" << false << "::1" << 0 << 0;
    QTest::newRow("ipv6 refuses, ipv4 answers") << both << "refuses" << true << "127.0.0.1" << 0 << 0;
    QTest::newRow("ipv6 stalls, ipv4 after the stagger") << both << "stalls" << true << "127.0.0.1" << 0 << 250;
    QTest::newRow("all refuse") << both << "refuses" << false << "" << int(WSAECONNREFUSED) << 0;
    QTest::newRow("ipv4 first refuses") << QStringList{"127.0.0.1", "::1"} << "listens" << false << "::1" << 0 << 0;
}

void TestWSocket::connectRace()
{
    QFETCH(QStringList, addresses);
    QFETCH(QString, v6Peer);
    QFETCH(bool, v4Listens);
    QFETCH(QString, winner);
    QFETCH(int, error);
    QFETCH(int, minMs);

    QTcpServer v4;
    QVERIFY(v4.listen(QHostAddress::LocalHost));
    const quint16 port = v4.serverPort();
    if (!v4Listens)
        v4.close();
    QTcpServer v6;
    int stalled = -1;
    std::vector<int> fillers;
    const auto cleanup = qScopeGuard([&] {
        for (int fd : fillers)
            ::close(fd);
        if (stalled >= 0)
            ::close(stalled);
    });
    if (v6Peer == QLatin1String("listens")) {
        QVERIFY(v6.listen(QHostAddress::LocalHostIPv6, port));
    } else if (v6Peer == QLatin1String("stalls")) {
        // A listener whose queue is full drops every further SYN: the
        // connect neither succeeds nor fails.
        stalled = ::socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 at{};
        at.sin6_family = AF_INET6;
        at.sin6_addr = in6addr_loopback;
        at.sin6_port = htons(port);
        QCOMPARE(::bind(stalled, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
        QCOMPARE(::listen(stalled, 0), 0);
        for (int i = 0; i < 2; ++i) {
            const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, 0);
            fillers.push_back(fd);
            ::connect(fd, reinterpret_cast<sockaddr *>(&at), sizeof at);
        }
        QTest::qWait(50);
    }

    TConnectRace race;
    int done = 0;
    int handle = -1;
    int doneError = -1;
    QString doneAddress;
    race.OnDone = [&](int h, uint16_t err, const QString &a) {
        ++done;
        handle = h;
        doneError = err;
        doneAddress = a;
    };
    QElapsedTimer clock;
    clock.start();
    race.Start(addresses, QString::number(port), QStringLiteral("0.0.0.0"));
    QCOMPARE(done, 0);
    QTRY_COMPARE_WITH_TIMEOUT(done, 1, kWaitMs);
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(doneAddress, winner);
    QCOMPARE(doneError, error);
    QVERIFY2(elapsed >= minMs, qPrintable(QString::number(elapsed)));
    QVERIFY2(elapsed < 5000, qPrintable(QString::number(elapsed)));
    if (winner.isEmpty()) {
        QCOMPARE(handle, -1);
    } else {
        TWSocket carrier;
        carrier.Dup(handle);
        QCOMPARE(carrier.GetPeerAddr(), winner);
        QCOMPARE(carrier.GetPeerPort(), QString::number(port));
        carrier.Abort();
    }
    QTest::qWait(50);
    QCOMPARE(done, 1);
}

// 1 MiB taken in 4096-byte receives, then the peer's orderly close: every byte
// arrives before exactly one close event with 0.
void TestWSocket::largeTransferThenOrderlyClose()
{
    QtPeer peer;
    TWSocket socket;
    Recorder recorder;
    int bytesAtClose = -1;
    recorder.attach(socket);
    socket.OnSessionClosed = [&](TWSocket *, uint16_t err) {
        ++recorder.closed;
        recorder.closeError = err;
        bytesAtClose = int(recorder.received.size());
    };
    QVERIFY(connectTo(socket, recorder, peer.port()));
    QVERIFY(peer.accept());
    const QByteArray data = pattern(1 << 20);
    peer.socket->write(data);
    peer.socket->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.closed, 1, kWaitMs);
    QCOMPARE(recorder.closeError, 0);
    QCOMPARE(bytesAtClose, int(data.size()));
    QVERIFY(recorder.received == data);
    QCOMPARE(recorder.largestReceive, 4096);
    QVERIFY(recorder.dataEvents >= int(data.size() / 4096));
    QCOMPARE(socket.State(), wsClosed);
    QTest::qWait(50);
    QCOMPARE(recorder.closed, 1);
}

// Fast streams on two sockets share the event loop: neither runs to its end
// before the other gets events.
void TestWSocket::twoConnectionsInterleave()
{
    QtPeer peers[2];
    TWSocket sockets[2];
    Recorder recorders[2];
    QList<int> order;
    const QByteArray data = pattern(1 << 20);
    for (int i = 0; i < 2; ++i) {
        recorders[i].attach(sockets[i]);
        sockets[i].OnDataAvailable = [&, i](TWSocket *s, uint16_t) {
            order.append(i);
            recorders[i].take(*s, 4096);
        };
        QVERIFY(connectTo(sockets[i], recorders[i], peers[i].port()));
        QVERIFY(peers[i].accept());
    }
    for (QtPeer &peer : peers) {
        peer.socket->write(data);
        peer.socket->disconnectFromHost();
    }
    QTRY_VERIFY_WITH_TIMEOUT(recorders[0].closed == 1 && recorders[1].closed == 1, kWaitMs);
    for (const Recorder &recorder : recorders)
        QVERIFY(recorder.received == data);
    QVERIFY(order.indexOf(1) < order.lastIndexOf(0));
    QVERIFY(order.indexOf(0) < order.lastIndexOf(1));
}

void TestWSocket::closeAndAbortReportBeforeReturning_data()
{
    QTest::addColumn<bool>("abort");
    QTest::addColumn<int>("peerSees");
    QTest::newRow("close") << false << 0;
    QTest::newRow("abort") << true << int(ECONNRESET);
}

void TestWSocket::closeAndAbortReportBeforeReturning()
{
    QFETCH(bool, abort);
    QFETCH(int, peerSees);
    RawListener peer;
    TWSocket socket;
    Recorder recorder;
    recorder.attach(socket);
    QVERIFY(connectTo(socket, recorder, peer.port()));
    QVERIFY(peer.acceptPeer() >= 0);
    if (abort)
        socket.Abort();
    else
        socket.Close();
    QCOMPARE(recorder.closed, 1);
    QCOMPARE(recorder.closeError, 0);
    QCOMPARE(socket.State(), wsClosed);
    QCOMPARE(peer.peerEndError(), peerSees);
    socket.Close(); // a closed socket reports nothing more
    QTest::qWait(50);
    QCOMPARE(recorder.closed, 1);
}

void TestWSocket::peerReset()
{
    RawListener peer;
    TWSocket socket;
    Recorder recorder;
    recorder.attach(socket);
    QVERIFY(connectTo(socket, recorder, peer.port()));
    QVERIFY(peer.acceptPeer() >= 0);
    peer.resetPeer();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.closed, 1, kWaitMs);
    QCOMPARE(recorder.closeError, int(WSAECONNRESET));
    QCOMPARE(socket.State(), wsClosed);
    QTest::qWait(50);
    QCOMPARE(recorder.closed, 1);
}

// The active-mode data path: listen on a port of the system's choice, accept,
// close the listener, carry the accepted handle with Dup, talk both ways.
void TestWSocket::listenAcceptDupExchange()
{
    TWSocket listener;
    TWSocket client;
    Recorder clientEvents;
    Recorder serverEvents;
    clientEvents.attach(client);
    int handle = -1;
    listener.Addr = QStringLiteral("127.0.0.1");
    listener.Port = QStringLiteral("0");
    listener.LingerOnOff = wsLingerOn;
    listener.LingerTimeout = 0;
    listener.OnSessionAvailable = [&](TWSocket *s, uint16_t) {
        handle = s->Accept();
        s->Close();
        serverEvents.attach(*s);
        s->Dup(handle);
    };
    listener.Listen();
    QCOMPARE(listener.State(), wsListening);
    uint32_t address = 0;
    uint16_t port = 0;
    QVERIFY(listener.GetSockName(address, port));
    QCOMPARE(address, htonl(INADDR_LOOPBACK));
    QVERIFY(port != 0);
    QCOMPARE(listener.GetXPort(), QString::number(port));
    QCOMPARE(listener.GetXAddr(), QStringLiteral("127.0.0.1"));

    QVERIFY(connectTo(client, clientEvents, listener.GetXPort()));
    QTRY_VERIFY_WITH_TIMEOUT(handle >= 0, kWaitMs);
    QCOMPARE(listener.State(), wsConnected);
    QCOMPARE(listener.HSocket(), handle);
    QCOMPARE(listener.GetPeerAddr(), QStringLiteral("127.0.0.1"));
    QCOMPARE(listener.GetPeerPort(), client.GetXPort());
    QCOMPARE(serverEvents.connected, 0);
    QCOMPARE(serverEvents.closed, 0); // the listener closed with no handler set

    QCOMPARE(client.SendStr("hello from the client"), 21);
    QCOMPARE(listener.SendStr("hello from the server"), 21);
    QTRY_COMPARE_WITH_TIMEOUT(serverEvents.received, QByteArray("hello from the client"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(clientEvents.received, QByteArray("hello from the server"), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(clientEvents.sent >= 1, kWaitMs);

    // Linger on with 0 seconds was applied by Dup: closing sends a reset.
    listener.Close();
    QCOMPARE(serverEvents.closed, 1);
    QTRY_COMPARE_WITH_TIMEOUT(clientEvents.closed, 1, kWaitMs);
    QCOMPARE(clientEvents.closeError, int(WSAECONNRESET));
}

void TestWSocket::listenOnBusyPort()
{
    QTcpServer busy;
    QVERIFY(busy.listen(QHostAddress::LocalHost));
    TWSocket socket;
    socket.Addr = QStringLiteral("127.0.0.1");
    socket.Port = QString::number(busy.serverPort());
    bool thrown = false;
    try {
        socket.Listen();
    } catch (const ESocketException &e) {
        thrown = true;
        QVERIFY(e.Message().contains(QStringLiteral("Address already in use (#10048)")));
    }
    QVERIFY(thrown);
    QCOMPARE(socket.LastError(), int(WSAEADDRINUSE));
    QCOMPARE(socket.State(), wsClosed);
    QCOMPARE(socket.HSocket(), -1);
}

void TestWSocket::pauseAndResume()
{
    QtPeer peer;
    TWSocket socket;
    Recorder recorder;
    recorder.attach(socket);
    bool pauseNext = true;
    socket.OnDataAvailable = [&](TWSocket *s, uint16_t) {
        ++recorder.dataEvents;
        recorder.take(*s, 4096);
        if (pauseNext) {
            pauseNext = false;
            s->Pause();
        }
    };
    QVERIFY(connectTo(socket, recorder, peer.port()));
    QVERIFY(peer.accept());
    // More than the kernel buffers of both ends hold: while paused, the peer
    // must be held back by TCP flow control.
    const QByteArray data = pattern(24 << 20);
    peer.socket->write(data);
    peer.socket->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.dataEvents, 1, kWaitMs);
    QTest::qWait(200);
    QCOMPARE(recorder.dataEvents, 1);
    QCOMPARE(recorder.closed, 0);
    QVERIFY(peer.socket->bytesToWrite() > 0);
    socket.Resume();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.closed, 1, kWaitMs);
    QVERIFY(recorder.received == data);
    QCOMPARE(recorder.closeError, 0);
}

void TestWSocket::handlerWithoutReceiveGetsNoMoreEvents()
{
    QtPeer peer;
    TWSocket socket;
    Recorder recorder;
    recorder.attach(socket, 0);
    QVERIFY(connectTo(socket, recorder, peer.port()));
    QVERIFY(peer.accept());
    const QByteArray data = pattern(10000);
    peer.socket->write(data);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.dataEvents, 1, kWaitMs);
    QTest::qWait(200);
    QCOMPARE(recorder.dataEvents, 1);
    // A Receive from outside the handler brings the events back.
    QCOMPARE(recorder.take(socket, 100), 100);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.dataEvents, 2, kWaitMs);
    QTest::qWait(100);
    QCOMPARE(recorder.dataEvents, 2);
    while (recorder.take(socket, 4096) > 0) {
    }
    QCOMPARE(socket.LastError(), int(WSAEWOULDBLOCK));
    QVERIFY(recorder.received == data);
}

void TestWSocket::exceptionInHandlerAbortsSocket_data()
{
    QTest::addColumn<bool>("standardException");
    QTest::newRow("std::exception") << true;
    QTest::newRow("other") << false;
}

void TestWSocket::exceptionInHandlerAbortsSocket()
{
    QFETCH(bool, standardException);
    RawListener peer;
    TWSocket socket;
    Recorder recorder;
    recorder.attach(socket);
    socket.OnDataAvailable = [&](TWSocket *, uint16_t) {
        ++recorder.dataEvents;
        if (standardException)
            throw std::runtime_error("handler failed");
        throw 42;
    };
    QVERIFY(connectTo(socket, recorder, peer.port()));
    const int fd = peer.acceptPeer();
    QVERIFY(fd >= 0);
    QCOMPARE(::send(fd, "data", 4, 0), ssize_t(4));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.closed, 1, kWaitMs);
    QCOMPARE(recorder.dataEvents, 1);
    QCOMPARE(recorder.closeError, 0);
    QCOMPARE(socket.State(), wsClosed);
    QCOMPARE(peer.peerEndError(), int(ECONNRESET));
}

void TestWSocket::handlerMayDeleteSocket()
{
    QtPeer peer;
    auto *socket = new TWSocket;
    Recorder recorder;
    recorder.attach(*socket);
    QVERIFY(connectTo(*socket, recorder, peer.port()));
    QVERIFY(peer.accept());
    socket->OnDataAvailable = [&](TWSocket *s, uint16_t) {
        ++recorder.dataEvents;
        delete s;
        socket = nullptr;
    };
    peer.socket->write(pattern(100000));
    QTRY_VERIFY_WITH_TIMEOUT(socket == nullptr, kWaitMs);
    QTest::qWait(50);
    QCOMPARE(recorder.dataEvents, 1);
    QCOMPARE(recorder.closed, 0);
    QTRY_VERIFY_WITH_TIMEOUT(peer.socket->state() == QAbstractSocket::UnconnectedState, kWaitMs);
}

void TestWSocket::destructionIsQuiet()
{
    QtPeer peer;
    Recorder recorder;
    {
        TWSocket socket;
        recorder.attach(socket);
        QVERIFY(connectTo(socket, recorder, peer.port()));
        QVERIFY(peer.accept());
        peer.socket->write("pending");
        QTRY_COMPARE_WITH_TIMEOUT(recorder.received, QByteArray("pending"), kWaitMs);
        peer.socket->write("more");
        QVERIFY(peer.socket->waitForBytesWritten(kWaitMs));
    }
    QTest::qWait(50);
    QCOMPARE(recorder.closed, 0);
    QTRY_VERIFY_WITH_TIMEOUT(peer.socket->state() == QAbstractSocket::UnconnectedState, kWaitMs);
}

// More than the kernel takes at once: the rest waits in the queue and goes out
// in order as the peer reads; OnDataSent fires once the queue is empty.
void TestWSocket::largeSendArrivesInOrder()
{
    QtPeer peer;
    TWSocket socket;
    Recorder recorder;
    recorder.attach(socket);
    QVERIFY(connectTo(socket, recorder, peer.port()));
    QVERIFY(peer.accept());
    const QByteArray data = pattern(8 << 20);
    QCOMPARE(socket.Send(data.constData(), int(data.size())), int(data.size()));
    QCOMPARE(recorder.sent, 0);
    QByteArray arrived;
    QVERIFY(QTest::qWaitFor(
        [&] {
            arrived += peer.socket->readAll();
            return arrived.size() >= data.size();
        },
        kWaitMs));
    QVERIFY(arrived == data);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.sent, 1, kWaitMs);
}

// Ten peers send short lines without end, and every data event costs 2 ms, as
// a control connection logging 4 KiB of reply lines might. A 10 ms timer in the
// same loop must keep firing: each turn of a socket ends after its budget, not
// after a number of events (sixteen events of ten sockets were 320 ms a turn).
void TestWSocket::floodKeepsTimersRunning()
{
    constexpr int kSockets = 10;
    FloodPeers peers;
    TWSocket sockets[kSockets];
    Recorder recorders[kSockets];
    qint64 received[kSockets] = {};
    for (int i = 0; i < kSockets; ++i) {
        recorders[i].attach(sockets[i]);
        QVERIFY(connectTo(sockets[i], recorders[i], peers.listener().port()));
        QVERIFY(peers.acceptOne());
        sockets[i].OnDataAvailable = [&, i](TWSocket *s, uint16_t) {
            const auto started = std::chrono::steady_clock::now();
            char buffer[4096];
            const int n = s->Receive(buffer, sizeof buffer);
            received[i] += std::max(n, 0);
            while (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(2)) {
            }
        };
    }
    peers.start();

    QList<qint64> gaps;
    QElapsedTimer clock;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    qint64 last = -1;
    connect(&ticker, &QTimer::timeout, this, [&] {
        const qint64 now = clock.elapsed();
        if (last >= 0)
            gaps.append(now - last);
        last = now;
    });
    clock.start();
    ticker.start(10);
    QTest::qWait(2000);
    ticker.stop();

    for (int i = 0; i < kSockets; ++i)
        QVERIFY2(received[i] > 64 * 1024, qPrintable(QStringLiteral("socket %1: %2").arg(i).arg(received[i])));
    std::sort(gaps.begin(), gaps.end());
    const qint64 p99 = gaps.isEmpty() ? 2000 : gaps.at(gaps.size() * 99 / 100);
    const qint64 worst = gaps.isEmpty() ? 2000 : gaps.constLast();
    qInfo("timer gaps under a ten-socket flood: %lld ticks, p99 %lld ms, max %lld ms", qint64(gaps.size()), p99, worst);
    QVERIFY(gaps.size() >= 8); // a late first tick would leave few gaps to judge
    QVERIFY2(p99 < 250, qPrintable(QString::number(p99)));
}

// The data path shuts the socket down from its data handler (a local write
// error) while most of a read-ahead block is still unread: the peer's close
// must still be reported, once, and nothing more handed out.
void TestWSocket::shutdownInsideDataHandlerStillReportsClose()
{
    QtPeer peer;
    TWSocket socket;
    Recorder recorder;
    recorder.attach(socket);
    socket.OnDataAvailable = [&](TWSocket *s, uint16_t) {
        // Like the data path: shut down once, on the first failure.
        if (++recorder.dataEvents == 1 && recorder.take(*s, 4096) > 0)
            s->Shutdown(2);
    };
    QVERIFY(connectTo(socket, recorder, peer.port()));
    QVERIFY(peer.accept());
    peer.socket->write(pattern(1 << 20));
    peer.socket->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.closed, 1, kWaitMs);
    QCOMPARE(recorder.closeError, 0);
    QCOMPARE(recorder.dataEvents, 1);
    QCOMPARE(recorder.received.size(), 4096);
    QCOMPARE(socket.State(), wsClosed);
    QTest::qWait(50);
    QCOMPARE(recorder.closed, 1);
}

// An active-mode data socket lingers 10 seconds. Closing it while bytes are
// stuck behind a peer that reads nothing (its window is shut, nothing can be
// acknowledged) must return at once, not after the linger time.
void TestWSocket::closeWithLingerDoesNotWaitForPeer()
{
    RawListener peer; // accepts and never reads
    TWSocket socket;
    Recorder recorder;
    recorder.attach(socket);
    socket.LingerOnOff = wsLingerOn;
    socket.LingerTimeout = 10;
    QVERIFY(connectTo(socket, recorder, peer.port()));
    QVERIFY(peer.acceptPeer() >= 0);
    const QByteArray data = pattern(16 << 20);
    QCOMPARE(socket.Send(data.constData(), int(data.size())), int(data.size()));
    QTest::qWait(200); // let the kernel fill both buffers

    QElapsedTimer elapsed;
    elapsed.start();
    socket.Close();
    QVERIFY2(elapsed.elapsed() < 1000, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(recorder.closed, 1);
    QCOMPARE(socket.State(), wsClosed);
}

void TestWSocket::discardKeepsStreamOrder_data()
{
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<bool>("receiveToo"); // false: the handler only discards, as the data path does
    QTest::addColumn<bool>("reset");
    QTest::addColumn<int>("closeError");
    QTest::addColumn<int>("kernelCalls"); // -1: at least one

    QTest::newRow("kernel discards, orderly close") << false << true << false << 0 << -1;
    QTest::newRow("kernel discards, reset") << false << true << true << 10054 << -1;
    // Refused once, then the socket copies without asking the kernel again.
    QTest::newRow("discard refused, orderly close") << true << true << false << 0 << 1;
    QTest::newRow("discard refused, reset") << true << true << true << 10054 << 1;
    // Called straight from the notifier: the handler's discard is what finds
    // the end, and nothing may be lost or reported twice on the way.
    QTest::newRow("discard only, orderly close") << false << false << false << 0 << -1;
    QTest::newRow("discard only, reset") << false << false << true << 10054 << -1;
}

// Receive and Discard taking turns see one stream: every received piece is
// where the sender put it, and together they count every byte, whether the
// kernel discards or the socket has to copy. Discard asks for more than the
// read-ahead block holds, so each one drops the block's rest and then
// kernel bytes. A handler that only discards counts every byte too, before
// the close, which comes once.
void TestWSocket::discardKeepsStreamOrder()
{
    QFETCH(bool, refuse);
    QFETCH(bool, receiveToo);
    QFETCH(bool, reset);
    QFETCH(int, closeError);
    QFETCH(int, kernelCalls);

    QtPeer peer;
    DiscardProbeSocket socket;
    socket.refuse = refuse;
    Recorder recorder;
    recorder.attach(socket);
    const QByteArray data = pattern((1 << 20) + 7);
    qint64 counted = 0;
    qint64 countedAtClose = -1;
    int misplaced = 0;
    int callsAfterClose = 0;
    socket.OnDataAvailable = [&](TWSocket *s, uint16_t) {
        callsAfterClose += countedAtClose >= 0 ? 1 : 0;
        char buffer[100];
        const int n = receiveToo ? s->Receive(buffer, sizeof buffer) : 0;
        if (n > 0) {
            misplaced += QByteArray(buffer, n) == data.mid(counted, n) ? 0 : 1;
            counted += n;
        }
        counted += std::max(s->Discard(200000), 0);
    };
    socket.OnSessionClosed = [&](TWSocket *, uint16_t err) {
        ++recorder.closed;
        recorder.closeError = err;
        countedAtClose = counted;
    };
    QVERIFY(connectTo(socket, recorder, peer.port()));
    QVERIFY(peer.accept());
    peer.socket->write(data);
    if (reset) {
        QTRY_COMPARE_WITH_TIMEOUT(counted, qint64(1048583), kWaitMs);
        const linger hard{1, 0};
        setsockopt(int(peer.socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        peer.socket->abort();
    } else {
        peer.socket->disconnectFromHost();
    }
    QTRY_COMPARE_WITH_TIMEOUT(recorder.closed, 1, kWaitMs);
    QCOMPARE(recorder.closeError, closeError);
    QCOMPARE(countedAtClose, qint64(1048583));
    QCOMPARE(misplaced, 0);
    QCOMPARE(callsAfterClose, 0);
    if (kernelCalls < 0)
        QVERIFY(socket.kernelCalls > 0);
    else
        QCOMPARE(socket.kernelCalls, kernelCalls);
    QCOMPARE(socket.State(), wsClosed);
}

void TestWSocket::receiveFindsNothingAfterExactDiscard_data()
{
    QTest::addColumn<int>("first"); // bytes sent before the rest of the 1000
    QTest::addColumn<QByteArray>("later"); // sent once the 1000 are gone, then the close
    QTest::newRow("from the read-ahead block, then bytes") << 1000 << QByteArray("tail");
    QTest::newRow("from the read-ahead block, then the close") << 1000 << QByteArray();
    QTest::newRow("from the kernel, then bytes") << 10 << QByteArray("tail");
    QTest::newRow("from the kernel, then the close") << 10 << QByteArray();
}

// A handler discards exactly what has come, as the HTTP path does with a
// chunk's data, and then receives to read the framing, which is not there
// yet: what comes later, bytes or the close, still reaches it. After 10
// bytes the socket discards in the kernel, so the second part's discard
// leaves the kernel's queue empty without having seen it empty.
void TestWSocket::receiveFindsNothingAfterExactDiscard()
{
    QFETCH(int, first);
    QFETCH(QByteArray, later);
    QtPeer peer;
    TWSocket socket;
    Recorder recorder;
    recorder.attach(socket);
    int discarded = 0;
    int emptyReceives = 0;
    socket.OnDataAvailable = [&](TWSocket *s, uint16_t) {
        if (discarded < 1000)
            discarded += std::max(s->Discard(1000 - discarded), 0);
        else if (recorder.take(*s, 4096) < 0)
            ++emptyReceives;
    };
    QVERIFY(connectTo(socket, recorder, peer.port()));
    QVERIFY(peer.accept());
    const QByteArray data = pattern(1000);
    peer.socket->write(data.left(first));
    QTRY_COMPARE_WITH_TIMEOUT(discarded, first, kWaitMs);
    peer.socket->write(data.mid(first));
    QTRY_VERIFY_WITH_TIMEOUT(discarded == 1000 && emptyReceives > 0, kWaitMs);
    peer.socket->write(later);
    peer.socket->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.closed, 1, kWaitMs);
    QCOMPARE(recorder.closeError, 0);
    QCOMPARE(recorder.received, later);
}

QTEST_GUILESS_MAIN(TestWSocket)
#include "tst_wsocket.moc"
