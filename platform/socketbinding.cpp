#include "platform/socketbinding.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString ErrnoText(int Error)
{
    return QString::fromLocal8Bit(std::strerror(Error));
}

// Address as the system calls take it, port 0; Length 0 when it is no
// numeric address.
socklen_t SocketAddressOf(const QHostAddress &Address, sockaddr_storage &Storage)
{
    Storage = {};
    if (Address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto &V6 = reinterpret_cast<sockaddr_in6 &>(Storage);
        V6.sin6_family = AF_INET6;
        const Q_IPV6ADDR Bytes = Address.toIPv6Address();
        std::memcpy(&V6.sin6_addr, &Bytes, sizeof V6.sin6_addr);
        if (!Address.scopeId().isEmpty())
            V6.sin6_scope_id = if_nametoindex(Address.scopeId().toLocal8Bit().constData());
        return sizeof V6;
    }
    if (Address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto &V4 = reinterpret_cast<sockaddr_in &>(Storage);
        V4.sin_family = AF_INET;
        V4.sin_addr.s_addr = htonl(Address.toIPv4Address());
        return sizeof V4;
    }
    return 0;
}

int BindSource(int Fd, const QString &Source)
{
    sockaddr_storage Storage{};
    const socklen_t Length = SocketAddressOf(QHostAddress(Source), Storage);
    if (Length == 0)
        return EINVAL;
    return ::bind(Fd, reinterpret_cast<const sockaddr *>(&Storage), Length) == 0 ? 0 : errno;
}

// A throwaway socket bound to Source, port 0: the kernel's own word on
// whether the address is ours (EADDRNOTAVAIL when it is not).
int TrialBind(const QString &Source)
{
    const int Fd = ::socket(FamilyOfAddress(Source) == TSocketFamily::IPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Fd < 0)
        return errno;
    const int Result = BindSource(Fd, Source);
    ::close(Fd);
    return Result;
}

} // namespace

int BindToDevice(int Fd, const QString &Interface)
{
    if (Interface.isEmpty())
        return 0;
    const QByteArray Name = Interface.toLocal8Bit();
    return setsockopt(Fd, SOL_SOCKET, SO_BINDTODEVICE, Name.constData(), socklen_t(Name.size())) == 0 ? 0 : errno;
}

int ApplyBinding(int Fd, const TSocketBinding &Binding)
{
    if (const int Error = BindToDevice(Fd, Binding.Interface))
        return Error;
    return Binding.Source.isEmpty() ? 0 : BindSource(Fd, Binding.Source);
}

QString BindingProblem(const TSocketBinding &Binding)
{
    if (!Binding.Interface.isEmpty()) {
        // The name's length is checked here: a name the kernel would cut
        // short could name another device.
        const QByteArray Name = Binding.Interface.toLocal8Bit();
        if (Name.size() >= IF_NAMESIZE || Name.contains('/') || if_nametoindex(Name.constData()) == 0)
            return QStringLiteral("%1: %2").arg(Binding.Interface, ErrnoText(ENODEV));
    }
    if (!Binding.Source.isEmpty()) {
        if (FamilyOfAddress(Binding.Source) == TSocketFamily::Any)
            return QStringLiteral("%1: %2").arg(Binding.Source, ErrnoText(EINVAL));
        if (const int Error = TrialBind(Binding.Source))
            return QStringLiteral("%1: %2").arg(Binding.Source, ErrnoText(Error));
    }
    return QString();
}

QString InterfaceOfAddress(const QString &Address)
{
    const QHostAddress Wanted(Address);
    if (Wanted.isNull())
        return QString();
    const QList<QNetworkInterface> Interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &Interface : Interfaces) {
        const QList<QNetworkAddressEntry> Entries = Interface.addressEntries();
        for (const QNetworkAddressEntry &Entry : Entries) {
            if (Entry.ip().isEqual(Wanted, QHostAddress::StrictConversion))
                return Interface.name();
        }
    }
    return QString();
}

QString BoundInterface(const TSocketBinding &Binding)
{
    return Binding.Interface.isEmpty() ? InterfaceOfAddress(Binding.Source) : Binding.Interface;
}
