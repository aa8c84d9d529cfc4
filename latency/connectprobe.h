#pragma once

#include "platform/socketbinding.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <sys/socket.h>

class QSocketNotifier;

// One TCP connect to the server, timed from the connect call to the moment
// the kernel says the connection is up, then closed at once. The time is the
// network's round trip plus the server's accept queue: nothing of FTP.
//
// The clock is the monotonic high-resolution one, not the millisecond tick:
// an idle round trip is a fraction of a millisecond.
class TConnectProbe : public QObject
{
    Q_OBJECT

public:
    enum class TOutcome {
        Connected, // Ms holds the time
        Refused,   // refused or reset by the server: it wants no more connections
        Failed,    // no answer within the time-out, or another failure
    };

    explicit TConnectProbe(QObject *Parent = nullptr);
    ~TConnectProbe() override;

    // The peer to probe, as getpeername gave it for a download connection.
    void SetPeer(const sockaddr_storage &Peer, socklen_t Length);
    // Where each probe leaves from: the test's own connections' way out.
    void SetBinding(const TSocketBinding &Binding) { m_binding = Binding; }
    bool HasPeer() const { return m_peerLength > 0; }
    // Starts one probe; false when one is still out or no peer is known.
    bool Start();
    bool IsBusy() const { return m_fd >= 0; }

    static constexpr int TimeoutMs = 3000;

signals:
    void Finished(TConnectProbe::TOutcome Outcome, double Ms, int Errno);

private:
    void Writable();
    void End(TOutcome Outcome, double Ms, int Errno);

    sockaddr_storage m_peer{};
    TSocketBinding m_binding;
    socklen_t m_peerLength = 0;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QTimer m_timeout;
    std::chrono::steady_clock::time_point m_started;
};
