#pragma once

#include <cstddef>
#include <cstdint>

// What a TWSocket reads and writes through once a layer such as TLS has been
// started on it, in place of the kernel's recv and send on its descriptor.
// The socket keeps its own buffers, events and turns; the transport only
// turns the kernel's bytes into the application's and back. Everything is
// non-blocking and runs on the socket's thread: a transport never waits.
//
// Results follow recv and send: > 0 a count; 0 from receive the orderly end
// of the layer; -1 with the TWSocket error number in `error`:
// WSAEWOULDBLOCK when the layer needs the kernel first (see wantsWrite),
// anything else a broken connection.
class TSocketTransport
{
public:
    enum class THandshake { Done, WantRead, WantWrite, Failed };

    virtual ~TSocketTransport() = default;

    // One step of the layer's opening on the connected descriptor; called
    // again whenever the descriptor is ready for what the last step wanted.
    virtual THandshake handshake(int fd) = 0;

    virtual long receive(int fd, char *buffer, int length, int &error) = 0;
    virtual long send(int fd, const char *data, std::size_t length, int &error) = 0;

    // The last receive or send that answered WSAEWOULDBLOCK waits for the
    // descriptor to become writable rather than readable (a layer may have to
    // write while reading, and the other way round).
    virtual bool wantsWrite() const = 0;

    // Bytes the layer holds already decrypted, which the kernel's readiness
    // does not show.
    virtual int pending() const = 0;

    // The layer's own goodbye before the descriptor closes, without waiting
    // for the peer's answer. Best effort: a failure here changes nothing.
    virtual void closeNotify(int fd) = 0;

    // Every byte the layer has written to the descriptor (its opening, its
    // records, its goodbye), so that the socket can tell from the kernel's
    // count of unacknowledged bytes which of its records the peer has.
    virtual uint64_t wireBytesSent() const = 0;
};
