/*
 * Carries signal numbers from a C handler to the event loop through a non-blocking pipe. The
 * handler writes one byte, the notifier wakes ReadPipe, and that emits Received for each byte
 * read. The pipe's descriptors are global because a C handler is given no object.
 */
#include "platform/signalwatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int PipeFds[2] = {-1, -1};

void WriteSignalNumber(int Signal)
{
    const int SavedErrno = errno; // the interrupted code may be looking at it
    const unsigned char Byte = static_cast<unsigned char>(Signal);
    [[maybe_unused]] const ssize_t Written = ::write(PipeFds[1], &Byte, 1);
    errno = SavedErrno;
}

} // namespace

TSignalWatcher::TSignalWatcher(const QList<int> &Signals, QObject *Parent)
    : QObject(Parent)
    , m_signals(Signals)
{
    Q_ASSERT(PipeFds[0] < 0);
    if (::pipe2(PipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // no watcher: the signals keep their default effect
    m_notifier = new QSocketNotifier(PipeFds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TSignalWatcher::ReadPipe);
    struct sigaction Action = {};
    Action.sa_handler = WriteSignalNumber;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    // Installed last, so that the pipe is there before the handler can first run.
    for (int Signal : m_signals)
        ::sigaction(Signal, &Action, nullptr);
}

TSignalWatcher::~TSignalWatcher()
{
    // Handlers go before the pipe closes; a signal in between would otherwise write to a closed
    // descriptor.
    for (int Signal : m_signals)
        ::signal(Signal, SIG_DFL);
    delete m_notifier;
    for (int &Fd : PipeFds) {
        if (Fd >= 0)
            ::close(Fd);
        Fd = -1;
    }
}

void TSignalWatcher::ReadPipe()
{
    unsigned char Bytes[16];
    for (;;) {
        const ssize_t Got = ::read(PipeFds[0], Bytes, sizeof Bytes);
        // An empty pipe gives -1 here instead of blocking the event loop.
        if (Got <= 0)
            return;
        for (ssize_t i = 0; i < Got; ++i)
            emit Received(Bytes[i]);
    }
}
