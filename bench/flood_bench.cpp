// Event-loop latency and memory under a reply flood. A child process serves N
// control connections that greet with a multi-line reply without end
// ("220-x" CR LF again and again, or the line given); N TFtpClients open them
// on this thread, with an OnDisplay that only counts lines, as the engine's
// part of the work. Measured twice, idle and then under the flood: the gaps of
// a 10 ms precise timer (p50, p99, max), the delay of an event posted every
// 10 ms until it is delivered (as a key press waits), and this process's RSS.
//
//   flood_bench [connections, default 10] [seconds, default 10] [line, default 220-x]

#include "ftp/ftpclient.h"
#include "residentmemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The child: accepts `connections` and sends `line` CR LF to each as fast as
// the kernel takes it, until killed or a client goes away.
pid_t startFloodServer(int listener, int connections, const QByteArray &line)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    std::vector<pollfd> peers;
    for (int i = 0; i < connections; ++i)
        peers.push_back({::accept(listener, nullptr, nullptr), POLLOUT, 0});
    const QByteArray block = (line + "\r\n").repeated(64 * 1024 / (line.size() + 2));
    for (;;) {
        if (::poll(peers.data(), peers.size(), 1000) <= 0)
            continue;
        for (const pollfd &peer : peers) {
            // A client gone means the run is over (or the parent died): end too.
            if ((peer.revents & (POLLERR | POLLHUP))
                || ((peer.revents & POLLOUT)
                    && ::send(peer.fd, block.constData(), size_t(block.size()), MSG_NOSIGNAL | MSG_DONTWAIT) < 0
                    && errno != EAGAIN))
                _exit(0);
        }
    }
}

struct Latency {
    QList<qint64> timerGaps;
    QList<qint64> postedDelays;
};

class TPosted : public QEvent
{
public:
    explicit TPosted(qint64 at) : QEvent(QEvent::User), At(at) {}
    const qint64 At;
};

class TReceiver : public QObject
{
public:
    TReceiver(const QElapsedTimer &clock, Latency &latency) : m_clock(clock), m_latency(latency) {}
    bool event(QEvent *e) override
    {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        m_latency.postedDelays.append(m_clock.elapsed() - static_cast<TPosted *>(e)->At);
        return true;
    }

private:
    const QElapsedTimer &m_clock;
    Latency &m_latency;
};

Latency measure(int seconds)
{
    Latency latency;
    QElapsedTimer clock;
    clock.start();
    TReceiver receiver(clock, latency);
    qint64 last = -1;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (last >= 0)
            latency.timerGaps.append(now - last);
        last = now;
        QCoreApplication::postEvent(&receiver, new TPosted(now));
    });
    ticker.start(10);
    QElapsedTimer run;
    run.start();
    while (run.elapsed() < seconds * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QCoreApplication::removePostedEvents(&receiver);
    return latency;
}

void report(const char *phase, QList<qint64> values, const char *what)
{
    std::sort(values.begin(), values.end());
    if (values.isEmpty()) {
        std::printf("%-6s %-14s no samples\n", phase, what);
        return;
    }
    auto at = [&](int percent) { return values.at(qMin(values.size() - 1, values.size() * percent / 100)); };
    std::printf("%-6s %-14s n=%-5lld p50=%4lld ms  p99=%4lld ms  max=%4lld ms\n", phase, what,
                qint64(values.size()), at(50), at(99), values.constLast());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int connections = argc > 1 ? std::atoi(argv[1]) : 10;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    const QByteArray line = argc > 3 ? QByteArray(argv[3]) : QByteArray("220-x");

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || ::listen(listener, 64) != 0
        || getsockname(listener, reinterpret_cast<sockaddr *>(&at), &length) != 0) {
        std::perror("listen");
        return 1;
    }

    const Latency idle = measure(2);
    const long rssBefore = ResidentBytes() / 1024;

    const pid_t server = startFloodServer(listener, connections, line);
    ::close(listener);
    qint64 lines = 0;
    std::vector<std::unique_ptr<TFtpClient>> clients;
    for (int i = 0; i < connections; ++i) {
        auto client = std::make_unique<TFtpClient>();
        client->HostName = QStringLiteral("127.0.0.1");
        client->Port = QString::number(ntohs(at.sin_port));
        client->OnDisplay = [&](TCustomFtpCli *, QString &) { ++lines; };
        client->OpenAsync();
        clients.push_back(std::move(client));
    }
    const Latency flood = measure(seconds);
    const long rssAfter = ResidentBytes() / 1024;
    clients.clear();
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);

    std::printf("%d connections, %d s, line \"%s\": %lld lines displayed\n", connections, seconds,
                line.constData(), lines);
    report("idle", idle.timerGaps, "timer gap");
    report("idle", idle.postedDelays, "posted delay");
    report("flood", flood.timerGaps, "timer gap");
    report("flood", flood.postedDelays, "posted delay");
    std::printf("RSS before the flood %ld KiB, after %ld KiB\n", rssBefore, rssAfter);
    return 0;
}
