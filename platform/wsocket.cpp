#include "wsocket.h"

// First cut so that the platform library links; the event-driven body follows.

struct TWSocket::Impl {
};

TWSocket::TWSocket(QObject *owner) : QObject(owner), d(std::make_unique<Impl>()) {}
TWSocket::~TWSocket() = default;
void TWSocket::DnsLookup(const QString &) {}
void TWSocket::CancelDnsLookup() {}
void TWSocket::Connect() { throw ESocketException(QStringLiteral("Connect: not available yet")); }
void TWSocket::Listen() { throw ESocketException(QStringLiteral("Listen: not available yet")); }
int TWSocket::Accept() { return -1; }
void TWSocket::Dup(int) {}
int TWSocket::Send(const void *, int) { return -1; }
int TWSocket::Receive(void *, int) { return -1; }
void TWSocket::Close() {}
void TWSocket::Abort() {}
void TWSocket::Shutdown(int) {}
void TWSocket::Pause() {}
void TWSocket::Resume() {}
bool TWSocket::GetSockName(uint32_t &, uint16_t &) const { return false; }
QString TWSocket::GetXAddr() const { return {}; }
QString TWSocket::GetXPort() const { return {}; }
QString TWSocket::GetPeerAddr() const { return {}; }
QString TWSocket::GetPeerPort() const { return {}; }
