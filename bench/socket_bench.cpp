// Receiving throughput of TWSocket as the FTP data path uses it, copying
// (4096-byte Receive calls, a download into a file) and discarding
// (262144-byte Discard calls, a download into the null device), against
// plain poll() loops that copy (65536-byte recv) and discard (262144-byte
// recv with MSG_TRUNC), on loopback, with 1 and 4 connections. The senders are
// child processes with a blocking send loop, so getrusage of this process
// measures the receiver only; the receiver runs on CPU 0 and the senders on
// CPU 1 unless "unpinned". "socket_bench 4 1" is a quick check that it runs.
//
//   socket_bench [MiB per connection, default 1024] [rounds, default 5] [unpinned]

#include "platform/wsocket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Receiver on one core, senders on another: whether the two share a core
// changes the kernel's share of the work more than anything measured here.
bool pinning = true;

void pinToCpu(int cpu)
{
    if (!pinning || sysconf(_SC_NPROCESSORS_ONLN) < 2)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

struct Figures {
    double mibPerSecond = 0;
    double cpuSecondsPerGiB = 0;
    double userSecondsPerGiB = 0; // the part spent outside the kernel
};

double seconds(const timeval &t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// Receiver CPU time: total and user.
std::pair<double, double> cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), seconds(usage.ru_utime)};
}

int listenOnLoopback(uint16_t &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) < 0 || ::listen(fd, 16) < 0) {
        std::perror("listen");
        std::exit(1);
    }
    socklen_t length = sizeof at;
    getsockname(fd, reinterpret_cast<sockaddr *>(&at), &length);
    port = ntohs(at.sin_port);
    return fd;
}

// A child process that connects and sends `bytes` as fast as the kernel takes them.
pid_t startSender(uint16_t port, long long bytes)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    pinToCpu(1);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0)
        _exit(1);
    static char block[65536];
    for (size_t i = 0; i < sizeof block; ++i)
        block[i] = char(i * 31);
    while (bytes > 0) {
        const ssize_t n = ::send(fd, block, size_t(std::min<long long>(bytes, sizeof block)), MSG_NOSIGNAL);
        if (n <= 0)
            _exit(2);
        bytes -= n;
    }
    ::close(fd);
    _exit(0);
}

// Starts the senders and accepts their connections; times what `receive` does with them.
template<typename Receive>
Figures measure(int connections, long long bytesPerConnection, Receive receive)
{
    uint16_t port = 0;
    const int listener = listenOnLoopback(port);
    std::vector<pid_t> senders;
    std::vector<int> fds;
    for (int i = 0; i < connections; ++i)
        senders.push_back(startSender(port, bytesPerConnection));
    for (int i = 0; i < connections; ++i)
        fds.push_back(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    ::close(listener);

    QElapsedTimer wall;
    wall.start();
    const auto [cpuBefore, userBefore] = cpuSeconds();
    const long long received = receive(fds);
    const auto [cpuAfter, userAfter] = cpuSeconds();
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    for (pid_t pid : senders)
        waitpid(pid, nullptr, 0);

    const long long expected = bytesPerConnection * connections;
    if (received != expected) {
        std::fprintf(stderr, "received %lld of %lld bytes\n", received, expected);
        std::exit(1);
    }
    const double gib = double(received) / double(1LL << 30);
    return {double(received) / double(1 << 20) / elapsed, (cpuAfter - cpuBefore) / gib, (userAfter - userBefore) / gib};
}

// The sizes the FTP data path asks for.
constexpr int kCopyBlock = 4096;
constexpr int kDiscardBlock = 262144;

long long receiveWithPoll(const std::vector<int> &fds, bool discard)
{
    std::vector<pollfd> polled;
    for (int fd : fds)
        polled.push_back({fd, POLLIN, 0});
    static char buffer[65536];
    long long total = 0;
    size_t open = fds.size();
    while (open > 0) {
        ::poll(polled.data(), nfds_t(polled.size()), -1);
        for (pollfd &p : polled) {
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = discard ? ::recv(p.fd, nullptr, kDiscardBlock, MSG_TRUNC)
                                      : ::recv(p.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                total += n;
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                ::close(p.fd);
                p.fd = -1;
                --open;
            }
        }
    }
    return total;
}

long long receiveWithTWSocket(const std::vector<int> &fds, bool discard)
{
    QEventLoop loop;
    long long total = 0;
    size_t open = fds.size();
    std::vector<std::unique_ptr<TWSocket>> sockets;
    for (int fd : fds) {
        auto socket = std::make_unique<TWSocket>();
        socket->OnDataAvailable = [&total, discard](TWSocket *s, uint16_t) {
            char buffer[kCopyBlock];
            const int n = discard ? s->Discard(kDiscardBlock) : s->Receive(buffer, sizeof buffer);
            if (n > 0)
                total += n;
        };
        socket->OnSessionClosed = [&](TWSocket *, uint16_t) {
            if (--open == 0)
                loop.quit();
        };
        socket->Dup(fd);
        sockets.push_back(std::move(socket));
    }
    loop.exec();
    return total;
}

void printFigures(const char *name, const Figures &f)
{
    std::printf("  %-26s %6.0f MiB/s %.3f CPU s/GiB (user %.3f)\n", name, f.mibPerSecond, f.cpuSecondsPerGiB,
                f.userSecondsPerGiB);
}

void printRatio(const char *name, const Figures &ours, const Figures &peer)
{
    std::printf("  %-40s throughput ratio %.2f, CPU ratio %.2f\n", name, ours.mibPerSecond / peer.mibPerSecond,
                ours.cpuSecondsPerGiB / peer.cpuSecondsPerGiB);
}

Figures median(std::vector<Figures> runs)
{
    auto middle = [&](auto field) {
        std::vector<double> values;
        for (const Figures &f : runs)
            values.push_back(f.*field);
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    return {middle(&Figures::mibPerSecond), middle(&Figures::cpuSecondsPerGiB), middle(&Figures::userSecondsPerGiB)};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    pinning = !(argc > 3 && std::strcmp(argv[3], "unpinned") == 0);
    pinToCpu(0);
    const long long mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const long long bytesPerConnection = mib << 20;
    std::printf("socket_bench: %lld MiB per connection over loopback, senders in child processes%s, "
                "median of %d alternating rounds\n",
                mib, pinning ? " (receiver on CPU 0, senders on CPU 1)" : "", rounds);
    for (int connections : {1, 4}) {
        // plain copy, plain discard, TWSocket Receive, TWSocket Discard; one
        // of each per round, so that a change in the machine's load hits all.
        std::vector<Figures> runs[4];
        for (int round = 0; round < rounds; ++round) {
            for (bool discard : {false, true}) {
                runs[discard ? 1 : 0].push_back(measure(connections, bytesPerConnection,
                                                        [discard](auto &fds) { return receiveWithPoll(fds, discard); }));
                runs[discard ? 3 : 2].push_back(measure(connections, bytesPerConnection, [discard](auto &fds) {
                    return receiveWithTWSocket(fds, discard);
                }));
            }
        }
        const Figures plainCopy = median(runs[0]);
        const Figures plainDiscard = median(runs[1]);
        const Figures receive = median(runs[2]);
        const Figures discard = median(runs[3]);
        std::printf("%d connection(s):\n", connections);
        printFigures("plain poll/recv 65536", plainCopy);
        printFigures("plain poll/recv MSG_TRUNC", plainDiscard);
        printFigures("TWSocket Receive 4096", receive);
        printFigures("TWSocket Discard 262144", discard);
        printRatio("TWSocket Receive / plain copy", receive, plainCopy);
        printRatio("TWSocket Discard / plain discard", discard, plainDiscard);
        printRatio("TWSocket Discard / plain copy", discard, plainCopy);
        std::fflush(stdout);
    }
    return 0;
}
