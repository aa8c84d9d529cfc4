#pragma once

// What the benchmarks' plain loops share: the least a receiver (or sender)
// on POSIX sockets does, so that the program's own data path has a ceiling to be
// measured against in the same run.
#include <QElapsedTimer>
#include <QtGlobal>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace PlainLoop {

// A blocking connection to 127.0.0.1:port; -1 when refused.
inline int connectLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// `count` transfers, each made and started in turn (start(transfer, i), i
// from 0); none when one did not start, which says so on stderr ("plain
// loop: <noun> <i> <problem>").
template <typename T>
std::vector<std::unique_ptr<T>> startAll(int count, const char *noun, const char *problem, const auto &start)
{
    std::vector<std::unique_ptr<T>> all;
    for (int i = 0; i < count; ++i) {
        all.push_back(std::make_unique<T>());
        if (!start(*all.back(), i)) {
            std::fprintf(stderr, "  plain loop: %s %d %s\n", noun, i + 1, problem);
            return {};
        }
    }
    return all;
}

// One poll() over every socket until each one's step(i) (a receiver's drain,
// or a sender's send) has said its transfer ended (false), or ten minutes
// have passed since `wall` started. True when every one ended. `events`:
// POLLIN for receivers, POLLOUT for senders.
inline bool pollUntilEnded(const std::vector<int> &fds, const QElapsedTimer &wall, const auto &step,
                           short events = POLLIN)
{
    std::vector<pollfd> watched;
    for (int fd : fds)
        watched.push_back({fd, events, 0});
    size_t open = fds.size();
    while (open > 0 && wall.elapsed() < 600000) {
        if (::poll(watched.data(), nfds_t(watched.size()), 1000) < 0 && errno != EINTR)
            break;
        for (size_t i = 0; i < watched.size(); ++i) {
            if (watched[i].fd < 0 || watched[i].revents == 0)
                continue;
            if (!step(i)) {
                watched[i].fd = -1;
                --open;
            }
        }
    }
    return open == 0;
}

} // namespace PlainLoop
