#pragma once

#include <QHostAddress>

#include <sys/socket.h>

// Address and Port as the system's connect and bind take them. A
// link-local IPv6 address keeps its zone, by interface name or by number.
// 0 for anything that is not an IPv4 or IPv6 address.
socklen_t SocketAddressOf(const QHostAddress &Address, int Port, sockaddr_storage &Storage);
