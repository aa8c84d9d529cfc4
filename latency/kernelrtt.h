#pragma once

#include <optional>

// The kernel's own round-trip estimate for a connected TCP socket. On a
// socket that only receives, tcpi_rtt stays at its handshake value, so the
// receiver's estimate tcpi_rcv_rtt is the one that follows the queue.
class TKernelRtt
{
public:
    // tcpi_rcv_rtt in milliseconds; none when the socket is not TCP, not
    // connected, or the kernel has no estimate yet (it reads 0 then).
    static std::optional<double> ReceiveRttMs(int Handle);
    // tcpi_rtt in milliseconds: right after a connect, the handshake's round trip.
    static std::optional<double> SmoothedRttMs(int Handle);
};
