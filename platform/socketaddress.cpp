/*
 * Lays out a Qt address and port as the system structure of its family and returns that
 * structure's length, which tells the caller how much of Storage counts.
 */
#include "platform/socketaddress.h"

#include <cstring>
#include <net/if.h>
#include <netinet/in.h>

namespace {

// A link-local address is nothing without its interface.
uint32_t ScopeIdOf(const QString &Zone)
{
    if (Zone.isEmpty())
        return 0;
    bool Numeric = false;
    const uint Number = Zone.toUInt(&Numeric);
    // An unknown name gives 0, the same as no zone.
    return Numeric ? Number : if_nametoindex(Zone.toLatin1().constData());
}

} // namespace

socklen_t SocketAddressOf(const QHostAddress &Address, int Port, sockaddr_storage &Storage)
{
    Storage = {};
    if (Address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto &V4 = reinterpret_cast<sockaddr_in &>(Storage);
        V4.sin_family = AF_INET;
        V4.sin_port = htons(uint16_t(Port));
        // toIPv4Address gives host order, hence htonl; the IPv6 bytes below are already in network
        // order and are copied as they stand.
        V4.sin_addr.s_addr = htonl(Address.toIPv4Address());
        return sizeof V4;
    }
    if (Address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto &V6 = reinterpret_cast<sockaddr_in6 &>(Storage);
        V6.sin6_family = AF_INET6;
        V6.sin6_port = htons(uint16_t(Port));
        const Q_IPV6ADDR Bytes = Address.toIPv6Address();
        std::memcpy(&V6.sin6_addr, &Bytes, sizeof V6.sin6_addr);
        V6.sin6_scope_id = ScopeIdOf(Address.scopeId());
        return sizeof V6;
    }
    return 0;
}
