/*
 * Turns the kernel's link messages, and direct reads of the device's flags, into one LinkDown
 * signal. Watch subscribes a netlink socket and queues a flag check; after that the notifier runs
 * readMessages, which drains the socket and picks out the watched index. Both paths meet in
 * reportDown, where m_reported lets one signal through until the next Watch. A receiver may call
 * Stop during that signal, so m_fd is tested again before the next read.
 */
#include "platform/linkwatch.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool FlagsSayUp(unsigned Flags)
{
    return (Flags & IFF_UP) != 0 && (Flags & IFF_RUNNING) != 0;
}

// The device's flags as the kernel holds them now; false when it is gone.
bool ReadFlags(const QString &Interface, unsigned &Flags)
{
    const QByteArray Name = Interface.toLocal8Bit();
    // The name must leave room for its closing zero, which the zeroed Request supplies: with
    // IF_NAMESIZE at 16, 15 bytes still fit.
    if (Name.isEmpty() || Name.size() >= IF_NAMESIZE)
        return false;
    const int Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (Fd < 0)
        return false;
    ifreq Request{};
    std::memcpy(Request.ifr_name, Name.constData(), size_t(Name.size()));
    const bool Found = ::ioctl(Fd, SIOCGIFFLAGS, &Request) == 0;
    ::close(Fd);
    // ifr_flags is a signed short; going through uint16_t keeps a set top bit from spreading into
    // the upper half of Flags.
    Flags = unsigned(uint16_t(Request.ifr_flags));
    return Found;
}

} // namespace

TLinkWatch::TLinkWatch(QObject *Parent)
    : QObject(Parent)
{
}

TLinkWatch::~TLinkWatch()
{
    Stop();
}

bool TLinkWatch::Watch(const QString &Interface)
{
    Stop();
    m_interface = Interface;
    m_reported = false;
    // 0 for an unknown device: readMessages then matches nothing, and the queued checkFlags
    // reports it down.
    m_index = int(if_nametoindex(Interface.toLocal8Bit().constData()));
    m_fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (m_fd < 0)
        return false;
    sockaddr_nl Local{};
    Local.nl_family = AF_NETLINK;
    Local.nl_groups = RTMGRP_LINK;
    if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&Local), sizeof Local) < 0) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TLinkWatch::readMessages);
    // Subscribed first, read second: a change between the two is not lost.
    QMetaObject::invokeMethod(this, &TLinkWatch::checkFlags, Qt::QueuedConnection);
    return true;
}

void TLinkWatch::Stop()
{
    // Possibly inside the notifier's own signal, through a receiver.
    if (m_notifier != nullptr) {
        // Disabled at once, because the descriptor is closed below while the notifier lives on
        // until the event loop deletes it.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
    }
    m_notifier = nullptr;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_index = 0;
}

void TLinkWatch::readMessages()
{
    alignas(nlmsghdr) char Buffer[16384];
    for (;;) {
        const ssize_t Length = ::recv(m_fd, Buffer, sizeof Buffer, 0);
        // The socket does not block, so an emptied queue ends the loop here too, with EAGAIN.
        if (Length < 0) {
            // The kernel dropped messages it could not queue: what they said
            // is read from the device itself.
            if (errno == ENOBUFS)
                checkFlags();
            return;
        }
        if (Length == 0)
            return;
        auto *Header = reinterpret_cast<nlmsghdr *>(Buffer);
        for (int Left = int(Length); NLMSG_OK(Header, Left); Header = NLMSG_NEXT(Header, Left)) {
            if (Header->nlmsg_type != RTM_NEWLINK && Header->nlmsg_type != RTM_DELLINK)
                continue;
            if (Header->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
                continue;
            const auto *Info = static_cast<const ifinfomsg *>(NLMSG_DATA(Header));
            if (m_index == 0 || Info->ifi_index != m_index)
                continue;
            if (Header->nlmsg_type == RTM_DELLINK || !FlagsSayUp(Info->ifi_flags))
                reportDown();
        }
        if (m_fd < 0) // stopped by a receiver
            return;
    }
}

void TLinkWatch::checkFlags()
{
    if (m_fd < 0)
        return;
    unsigned Flags = 0;
    if (!ReadFlags(m_interface, Flags) || !FlagsSayUp(Flags))
        reportDown();
}

void TLinkWatch::reportDown()
{
    if (m_reported)
        return;
    // Set before the signal: a receiver that calls Watch clears it, and setting it afterwards
    // would silence the new watch.
    m_reported = true;
    emit LinkDown(QStringLiteral("A interface de rede %1 foi abaixo.").arg(m_interface));
}
