#pragma once

// A control server that floods: every connection it accepts on 127.0.0.1 gets
// the same line (CR LF added) again and again, as fast as the kernel takes it,
// from a thread of its own so that the flood does not wait for the event loop
// of the client under test. Stopped and joined by the destructor.

#include <QByteArray>

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

class TFloodServer
{
public:
    explicit TFloodServer(const QByteArray &Line)
    {
        const QByteArray One = Line + "\r\n";
        m_block = One.repeated(int(64 * 1024 / One.size()));
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in Address = {};
        Address.sin_family = AF_INET;
        Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t Length = sizeof Address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&Address), Length) != 0 || ::listen(m_listener, 16) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&Address), &Length) != 0)
            return;
        m_port = ntohs(Address.sin_port);
        ::fcntl(m_listener, F_SETFL, O_NONBLOCK);
        m_thread = std::thread([this] { Run(); });
    }

    ~TFloodServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }

    TFloodServer(const TFloodServer &) = delete;
    TFloodServer &operator=(const TFloodServer &) = delete;

    quint16 Port() const { return m_port; }
    qint64 BytesSent() const { return m_sent; }

private:
    void Run()
    {
        std::vector<pollfd> Fds{{m_listener, POLLIN, 0}};
        while (!m_stop) {
            if (::poll(Fds.data(), Fds.size(), 50) <= 0)
                continue;
            if (Fds[0].revents & POLLIN) {
                const int Peer = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (Peer >= 0)
                    Fds.push_back({Peer, POLLOUT, 0});
            }
            for (size_t i = 1; i < Fds.size(); ++i) {
                if (Fds[i].fd < 0 || !(Fds[i].revents & (POLLOUT | POLLERR | POLLHUP)))
                    continue;
                const ssize_t Sent = ::send(Fds[i].fd, m_block.constData(), size_t(m_block.size()), MSG_NOSIGNAL);
                if (Sent > 0) {
                    m_sent += Sent;
                } else if (Sent < 0 && errno != EAGAIN) {
                    ::close(Fds[i].fd); // the client went away
                    Fds[i].fd = -1;
                }
            }
        }
        for (size_t i = 1; i < Fds.size(); ++i) {
            if (Fds[i].fd >= 0)
                ::close(Fds[i].fd);
        }
    }

    QByteArray m_block;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_sent{0};
    std::thread m_thread;
};
