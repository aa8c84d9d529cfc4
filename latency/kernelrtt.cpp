/*
 * Reads the kernel's TCP_INFO for a socket and turns its microsecond round-trip fields into
 * milliseconds, or into none when there is nothing to report.
 */
#include "latency/kernelrtt.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

std::optional<tcp_info> InfoOf(int Handle)
{
    if (Handle < 0)
        return std::nullopt;
    // Zeroed first, so a field the kernel does not fill reads as no estimate.
    tcp_info Info{};
    socklen_t Length = sizeof Info;
    if (::getsockopt(Handle, IPPROTO_TCP, TCP_INFO, &Info, &Length) != 0)
        return std::nullopt;
    return Info;
}

// 1500 gives 1.5; 0 gives none, not a round trip of zero.
std::optional<double> Milliseconds(uint32_t Microseconds)
{
    if (Microseconds == 0)
        return std::nullopt;
    return Microseconds / 1000.0;
}

} // namespace

std::optional<double> TKernelRtt::ReceiveRttMs(int Handle)
{
    const auto Info = InfoOf(Handle);
    return Info ? Milliseconds(Info->tcpi_rcv_rtt) : std::nullopt;
}

std::optional<double> TKernelRtt::SmoothedRttMs(int Handle)
{
    const auto Info = InfoOf(Handle);
    return Info ? Milliseconds(Info->tcpi_rtt) : std::nullopt;
}
