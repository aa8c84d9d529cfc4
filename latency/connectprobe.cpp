/*
 * Times one non-blocking TCP connect at a time and reports its end through Finished. Start opens
 * and binds the socket, then the connect ends at once, through the write notifier, or through the
 * time-out; these all meet in End, which releases the socket before reporting. Only a socket that
 * could not be opened or bound reports without End. The open descriptor doubles as the busy flag,
 * so a new probe can start once End has closed it.
 */
#include "latency/connectprobe.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

TConnectProbe::TConnectProbe(QObject *Parent)
    : QObject(Parent)
{
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] { End(TOutcome::Failed, 0, ETIMEDOUT); });
}

TConnectProbe::~TConnectProbe()
{
    // The notifier has no parent, so it is deleted by hand, and before the descriptor it watches
    // is closed.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void TConnectProbe::SetPeer(const sockaddr_storage &Peer, socklen_t Length)
{
    m_peer = Peer;
    m_peerLength = Length;
}

bool TConnectProbe::Start()
{
    if (IsBusy() || !HasPeer())
        return false;
    m_fd = ::socket(m_peer.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int BindError = m_fd < 0 ? 0 : ApplyBinding(m_fd, m_binding);
    if (m_fd < 0 || BindError != 0) {
        const int Error = m_fd < 0 ? errno : BindError;
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        // Reported from the event loop like every other end, never from inside Start.
        QMetaObject::invokeMethod(this, [this, Error] { emit Finished(TOutcome::Failed, 0, Error); },
                                  Qt::QueuedConnection);
        return true;
    }
    m_started = std::chrono::steady_clock::now();
    if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&m_peer), m_peerLength) == 0) {
        const double Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_started).count();
        // The descriptor stays open until the queued End runs, so IsBusy holds and a second Start
        // is turned away meanwhile.
        QMetaObject::invokeMethod(this, [this, Ms] { End(TOutcome::Connected, Ms, 0); }, Qt::QueuedConnection);
        return true;
    }
    if (errno != EINPROGRESS) {
        // Copied at once, because errno may have changed by the time the queued call runs.
        const int Error = errno;
        QMetaObject::invokeMethod(
            this, [this, Error] { End(Error == ECONNREFUSED ? TOutcome::Refused : TOutcome::Failed, 0, Error); },
            Qt::QueuedConnection);
        return true;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Write);
    connect(m_notifier, &QSocketNotifier::activated, this, &TConnectProbe::Writable);
    m_timeout.start(TimeoutMs);
    return true;
}

void TConnectProbe::Writable()
{
    // Read before anything else, so that the work below does not count as round trip.
    const double Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_started).count();
    int Error = 0;
    socklen_t Length = sizeof Error;
    // Writable means only that the connect has ended, well or badly; SO_ERROR tells which, with 0
    // for success.
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &Error, &Length) != 0)
        Error = errno;
    if (Error == 0)
        End(TOutcome::Connected, Ms, 0);
    else if (Error == ECONNREFUSED || Error == ECONNRESET)
        End(TOutcome::Refused, 0, Error);
    else
        End(TOutcome::Failed, 0, Error);
}

void TConnectProbe::End(TOutcome Outcome, double Ms, int Errno)
{
    m_timeout.stop();
    delete m_notifier;
    m_notifier = nullptr;
    if (m_fd >= 0) {
        // An orderly close: the server sees an ordinary client that left.
        ::close(m_fd);
        // Cleared before Finished is emitted, so a directly connected handler may call Start
        // again.
        m_fd = -1;
    }
    emit Finished(Outcome, Ms, Errno);
}
