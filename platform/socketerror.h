#pragma once

#include <QString>

// Socket errors are numbered as the Winsock layer numbers them; the FTP engine
// and its users compare and show these numbers.
enum : int {
    WSAEINTR = 10004,
    WSAEACCES = 10013,
    WSAEFAULT = 10014,
    WSAEINVAL = 10022,
    WSAEMFILE = 10024,
    WSAEWOULDBLOCK = 10035,
    WSAEINPROGRESS = 10036,
    WSAEALREADY = 10037,
    WSAENOTSOCK = 10038,
    WSAEMSGSIZE = 10040,
    WSAEPROTONOSUPPORT = 10043,
    WSAEOPNOTSUPP = 10045,
    WSAEAFNOSUPPORT = 10047,
    WSAEADDRINUSE = 10048,
    WSAEADDRNOTAVAIL = 10049,
    WSAENETDOWN = 10050,
    WSAENETUNREACH = 10051,
    WSAENETRESET = 10052,
    WSAECONNABORTED = 10053,
    WSAECONNRESET = 10054,
    WSAENOBUFS = 10055,
    WSAEISCONN = 10056,
    WSAENOTCONN = 10057,
    WSAESHUTDOWN = 10058,
    WSAETIMEDOUT = 10060,
    WSAECONNREFUSED = 10061,
    WSAEHOSTDOWN = 10064,
    WSAEHOSTUNREACH = 10065,
    WSAHOST_NOT_FOUND = 11001,
    WSATRY_AGAIN = 11002,
    WSANO_RECOVERY = 11003,
    WSANO_DATA = 11004,
    // A secure layer over the connection (platform/sockettransport.h) failed:
    // a record that failed its check, an alert, a failed handshake; or the
    // peer closed the connection without the layer's own close, so that what
    // came last may have been cut off.
    WSATLS_FAILED = 12101,
    WSATLS_TRUNCATED = 12102,
};

// Maps a POSIX errno value to the socket error number above.
int SocketErrorFromErrno(int err);

// The description of a socket error number, then " (#", the number and ")":
// "Connection refused (#10061)".
QString SocketErrorText(int errorNumber);
