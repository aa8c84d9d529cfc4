#pragma once

#include "platform/exception.h"
#include "platform/socketbinding.h"
#include "platform/socketerror.h"
#include "platform/socketfamily.h"
#include "platform/sockettransport.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

class TPayloadBlock;

enum TSocketState {
    wsInvalidState,
    wsOpened,
    wsBound,
    wsConnecting,
    wsSocksConnected,
    wsConnected,
    wsAccepting,
    wsListening,
    wsClosed,
};

enum TSocketLingerOnOff { wsLingerOff, wsLingerOn, wsLingerNoSet };

// ComponentOptions bits.
enum TWSocketOption : uint32_t {
    wsoNoReceiveLoop = 0x1, // one OnDataAvailable per notification (ours always is)
    wsoTcpNoDelay = 0x2,
};

// How each piece of an upload's payload is wrapped on the wire (HTTP's
// chunks: a head with the piece's size, the bytes, a tail). The default wraps
// nothing: the payload is one stream without end.
struct TPayloadFraming {
    std::function<QByteArray(int64_t pieceBytes)> Head; // e.g. hex size + "\r\n"; empty: no head
    QByteArray Tail;                                    // e.g. "\r\n"
    int64_t PieceBytes = 0;                             // 0: no pieces, no framing
    // When set, asked for each piece's payload as the piece begins (> 0;
    // PieceBytes still says that there are pieces). It runs inside the
    // socket's sending and must not touch the socket.
    std::function<int64_t()> NextPieceBytes;
};

// The asynchronous TCP socket under every FTP connection (IPv4 or IPv6), driven by the
// event loop of the thread that created it, on non-blocking POSIX sockets.
//
// Events (all optional, all on the owner's thread; ErrCode 0 is success, else a
// socket error number of socketerror.h):
// - OnDnsLookupDone: DnsLookup finished; DnsResult holds the dotted address.
// - OnSessionConnected: Connect finished. After a failure the handler may Close
//   the socket (which fires OnSessionClosed with 0); otherwise the socket closes
//   itself quietly right after the handler.
// - OnSessionAvailable: a listening socket has a connection to Accept.
// - OnDataAvailable: level-triggered. The socket reads ahead from the kernel in
//   64 KiB blocks into its own buffer and hands out at most what each Receive
//   asks. After a handler that called Receive (or Discard) it fires again
//   (never nested) while unread data remains, within one turn of the event
//   loop until the handlers have taken 64 KiB (4 MiB when they discard) or
//   spent about 5 ms; then other sockets, timers and input run before the
//   next turn. A handler that did neither gets no further event until
//   Receive or Discard is called.
//   A handler that discards is called on the kernel's word that
//   something is there, without a look first: its Discard may find only
//   the end (0) or, rarely, nothing yet (10035).
// - OnDataSent: everything queued by Send has gone to the kernel.
// - OnSessionClosed: the connection ended. On the peer's close every pending
//   byte is delivered through OnDataAvailable first, then OnSessionClosed fires
//   once: 0 for an orderly close, 10054 for a reset. Close and Abort of an open
//   socket (connecting, connected or listening) fire it once with 0, before
//   they return. Under a transport the end can also be WSATLS_FAILED (a
//   record failed its check, an alert) or WSATLS_TRUNCATED (the peer closed
//   without the layer's own close): bytes delivered before it were whole.
// - OnTransportReady: the opening of a transport (StartTransport) ended: 0,
//   or WSATLS_FAILED, and the transport itself knows why. After a failure a
//   handler that does not close the socket hears OnSessionClosed with
//   WSATLS_FAILED from the event loop.
// - OnPayloadDone: the payload of StartPayload ended (StopPayload or its
//   TotalBytes) and every byte of it, framing included, is in the kernel.
// - OnPayloadAcked: PayloadAcked() has grown since this event last came. It
//   is looked for after each turn of the payload's sending (the connection
//   could take more, or the turn's share went), so at most once per turn and
//   never inside a call of the owner's; until the first acknowledgement also
//   every 5 ms, since a connection's first acknowledgements come while its
//   window opens and the kernel still holds more than it can send, when no
//   turn runs. Nothing looks once OnPayloadDone has come.
//
// The first socket made sets SIGPIPE to be ignored in the whole process: a
// write to a connection the peer reset fails with EPIPE instead of killing
// the program.
//
// An exception escaping any event handler is caught here and the socket aborts
// itself; no exception crosses the event loop. A destroyed socket closes
// quietly and fires nothing.
class TWSocket : public QObject
{
    Q_OBJECT

public:
    using TSocketEvent = std::function<void(TWSocket *sender, uint16_t errCode)>;

    explicit TWSocket(QObject *owner = nullptr);
    ~TWSocket() override;

    // Settings, read by Connect and Listen.
    QString Addr = QStringLiteral("0.0.0.0"); // numeric IPv4 or IPv6 address
    QString Port = QStringLiteral("0");       // a number or a service name ("ftp")
    QString Proto = QStringLiteral("tcp");
    QString LocalAddr = QStringLiteral("0.0.0.0"); // address a connect binds to
    // The device Connect and Listen tie the socket to (SO_BINDTODEVICE)
    // before anything else; empty: none.
    QString Interface;
    TSocketLingerOnOff LingerOnOff = wsLingerNoSet;
    int LingerTimeout = 0; // seconds
    uint32_t ComponentOptions = 0;
    // The family DnsLookup keeps: a name with no address of it is not found.
    TSocketFamily SocketFamily = TSocketFamily::Any;

    // SOCKS settings: stored and read back only; the socket always connects directly.
    QString SocksServer;
    QString SocksPort;
    QString SocksLevel = QStringLiteral("5");
    QString SocksUsercode;
    QString SocksPassword;
    bool SocksAuthentication = false;

    TSocketEvent OnDnsLookupDone;
    TSocketEvent OnSessionConnected;
    TSocketEvent OnSessionAvailable;
    TSocketEvent OnDataAvailable;
    TSocketEvent OnDataSent;
    TSocketEvent OnSessionClosed;
    TSocketEvent OnTransportReady;
    TSocketEvent OnPayloadDone;
    TSocketEvent OnPayloadAcked;

    // Asynchronous host lookup of both families, in the system's order (a
    // numeric IPv4 or IPv6 address resolves to itself, without brackets),
    // keeping only the addresses of SocketFamily.
    void DnsLookup(const QString &hostName);
    void CancelDnsLookup();
    QString DnsResult() const { return m_dnsResult; }             // the first address found
    QStringList DnsResultList() const { return m_dnsResultList; } // all of them, in order

    // When set, DnsLookup asks this function instead of the system for every
    // name that is not a numeric address (an empty list: not found), so that
    // a test can give a name only an IPv6 address, or both families.
    using TLookupFunction = std::function<QStringList(const QString &hostName)>;
    static TLookupFunction LookupForTests;

    // The socket's own rules for what it can reach, for callers that refuse
    // an address before anything is sent. A host name with a blank or a
    // control character is looked up as it is, and so never found (nothing
    // is trimmed into a name that was not typed); a port is a number from 1
    // to 65535 or a service name such as "ftp".
    static bool IsLookupName(const QString &hostName);
    static bool IsConnectPort(const QString &port);

    // Starts an asynchronous connect to Addr:Port from LocalAddr. Throws
    // ESocketException at once for an invalid address or port; a refusal is
    // always reported later, through OnSessionConnected.
    void Connect();
    // Binds to Addr:Port ("0": a port of the system's choice) and listens.
    // Throws ESocketException with LastError set (10048: address in use).
    void Listen();
    // Takes the pending connection of a listening socket; returns its handle.
    int Accept();
    // The peer address of a handle Accept returned, dotted; empty when unknown.
    static QString HandlePeerAddr(int handle);
    // Turns away a handle Accept returned, without taking it on: the peer sees a reset.
    static void RefuseHandle(int handle);
    // Makes this socket carry an accepted handle: state wsConnected, linger
    // settings applied, no session event fired.
    void Dup(int handle);
    // Gives up the connection without closing it: returns a handle for Dup on
    // another socket (-1 when not connected), and this socket is closed
    // quietly, firing nothing.
    // A transport's state cannot travel with the handle: a
    // socket with one returns -1 and keeps its connection.
    int Release();

    // Puts a layer (TLS) between the connection and its user: every byte read
    // or written from now on goes through it, and Discard copies through it
    // instead of letting the kernel drop anything, since each byte must be
    // checked. The opening runs from the event loop and ends with
    // OnTransportReady; until then nothing is handed out, Send only queues,
    // and bytes read ahead before the call are dropped (a peer may not speak
    // before the layer's opening). Throws ESocketException when the socket
    // is not connected. Close sends the layer's goodbye; Abort does not.
    void StartTransport(std::shared_ptr<TSocketTransport> transport);
    TSocketTransport *Transport() const;

    // Queues bytes; all of them go out in order. Returns the count, or -1 when
    // the socket is not connected.
    int Send(const void *data, int length);
    int SendStr(const QByteArray &text) { return Send(text.constData(), int(text.size())); }
    // Sends the bytes of Block, over and over from its start, whenever the
    // connection can take more, until StopPayload or until TotalBytes of
    // payload were handed to the kernel (-1: no end). A plain connection
    // hands them over with sendfile from the block's memory file, without a
    // copy (send from Data() where there is no file or sendfile is refused);
    // under a transport they go through its send, a record at a time. The
    // kernel's queue of unsent bytes is kept short (TCP_NOTSENT_LOWAT: a few
    // ms of the acknowledged rate, 128 KiB to 4 MiB), so that what was
    // handed over is soon on the wire. Bytes queued with Send before the
    // call go first; Send during the payload queues its bytes behind the
    // payload's end. Reads and their events go on meanwhile.
    // Each turn of the event loop hands over a bounded amount. A send that
    // fails ends as OnSessionClosed with the error. Returns false (nothing
    // starts) when the socket is not connected, a payload already runs or
    // Block is empty.
    bool StartPayload(std::shared_ptr<const TPayloadBlock> Block, TPayloadFraming Framing = {},
                      int64_t TotalBytes = -1);
    // Hands no more payload: a piece already begun is finished (its bytes and
    // its Tail) so that the framing stays whole; then OnPayloadDone fires
    // from the event loop, never inside this call.
    void StopPayload();
    bool PayloadRunning() const; // started, and OnPayloadDone not yet fired
    // The payload bytes handed to the kernel (framing not counted).
    int64_t PayloadWritten() const;
    // The payload bytes the peer acknowledged, read from the kernel at every
    // call (inside OnPayloadAcked: the reading the event tells of): the
    // bytes written to the connection minus what its send queue still holds
    // (SIOCOUTQ), mapped back to payload through a ledger of what was
    // written. Framing, request heads and other Sends never count;
    // under a transport a record's payload counts once the record's last
    // byte is acknowledged. After the connection closed or broke it keeps
    // the reading taken just before the descriptor went.
    int64_t PayloadAcked() const;

    // Copies at most bufferSize bytes: > 0 the count, 0 nothing to read,
    // -1 a failure with LastError set (10035: nothing now, would block).
    // Calling it, whatever it finds, tells the socket that its data handler
    // copies again after a Discard.
    int Receive(void *buffer, int bufferSize);
    // Like Receive, but the bytes are dropped instead of copied: what the
    // read-ahead block holds goes first, then the kernel discards from its own
    // queue (recv with MSG_TRUNC) without copying anything to user space.
    // Returns the count dropped, with Receive's 0 and -1. Where the system
    // refuses the discard, the socket copies into its read-ahead block
    // instead, decided once for the life of this object. Calling Discard
    // also tells the socket that its data handler takes no copies, so that it
    // no longer reads ahead into its own block between two handler calls.
    int Discard(int maxBytes);

    // The bytes Receive or Discard can take now without waiting: what is
    // left of the read-ahead block and what the kernel queues (also after
    // the peer's reset, which leaves the queue readable). 0 when not
    // connected or shut down for receiving.
    int64_t ReceivableBytes() const;

    // Neither waits for the peer: a linger time set for the connection does not
    // hold the caller up (what is queued still goes out, in the background).
    void Close(); // orderly close
    void Abort(); // the peer sees a reset
    // 0 receiving, 1 sending, 2 both. After 0 or 2 nothing more is handed out,
    // also when called from OnDataAvailable with data still unread; the end of
    // the connection is reported as usual.
    void Shutdown(int how);

    // Pause stops OnDataAvailable and reading from the kernel; Resume restarts them.
    void Pause();
    void Resume();

    TSocketState State() const { return m_state; }
    int LastError() const { return m_lastError; }
    void ClearLastError() { m_lastError = 0; }
    int HSocket() const { return m_fd; }

    // getsockname: the local IPv4 address in network byte order and the port in
    // host order. False when the socket has no local address.
    bool GetSockName(uint32_t &addressNetworkOrder, uint16_t &port) const;
    QString GetXAddr() const; // local address, dotted
    QString GetXPort() const; // local port, decimal
    QString GetPeerAddr() const; // the connected peer's address, dotted
    QString GetPeerPort() const;
    bool IsIPv6() const; // the socket's own address is an IPv6 one

protected:
    // The kernel's discard: recv(HSocket(), nullptr, length, MSG_TRUNC), with
    // errno left as the call set it. A seam for the test that plays a system
    // refusing the discard.
    virtual long discardInKernel(int length);

private:
    struct Impl;
    friend struct Impl;
    std::unique_ptr<Impl> d;
    TSocketState m_state = wsClosed;
    int m_lastError = 0;
    int m_fd = -1;
    QString m_dnsResult;
    QStringList m_dnsResultList;
};
