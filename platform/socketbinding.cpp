#include "platform/socketbinding.h"

#include "platform/socketaddress.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString ErrnoText(int Error)
{
    return QString::fromLocal8Bit(std::strerror(Error));
}

int BindSource(int Fd, const QString &Source)
{
    sockaddr_storage Storage{};
    const socklen_t Length = SocketAddressOf(QHostAddress(Source), 0, Storage);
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
