#include "ftp/ftpclient.h"

#include "platform/tick.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

TFtpClient::TFtpClient(QObject *Owner)
    : TCustomFtpCli(Owner)
{
    Timeout = 15;
}

namespace {

int32_t deadlineAfter(int32_t Seconds)
{
    return int32_t(GetTickCount() + uint32_t(Seconds) * 1000u);
}

// "Now is later than the deadline", taken on the signed difference so that
// the tick counter's wrap (at 2^32, and at 2^31 as a signed value) does not
// end a wait early or stretch it.
bool isPast(int32_t Deadline)
{
    return int32_t(GetTickCount() - uint32_t(Deadline)) > 0;
}

// quit() or exit() on the application: closingDown() stays false until the
// application object goes, but Qt then ends every event loop of the thread
// and refuses to start a new one. A loop of our own that ends without
// having run its own exit tells us so.
bool quitRequested()
{
    QEventLoop Probe;
    bool OwnExit = false;
    QMetaObject::invokeMethod(
        &Probe,
        [&] {
            OwnExit = true;
            Probe.exit(0);
        },
        Qt::QueuedConnection);
    Probe.exec();
    return !OwnExit;
}

} // namespace

// Data arriving means the transfer is alive: the time limit counts from the
// last piece, not from the start.
bool TFtpClient::DoProgress()
{
    const bool Result = TCustomFtpCli::DoProgress();
    if (Timeout > 0)
        TimeoutDeadline = deadlineAfter(Timeout);
    return Result;
}

bool TFtpClient::AwaitIdle()
{
    TimeoutDeadline = deadlineAfter(Timeout);
    for (;;) {
        if (FFtpState == fstReady || FFtpState == fstStepDone)
            return FRequestResult == 0;

        if (Options.test(ftpWaitUsingSleep)) {
            QThread::yieldCurrentThread();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        } else {
            // Waiting for events blocks until one comes; the timer makes sure
            // one comes within a second, so the deadline is looked at.
            QTimer Wake;
            Wake.setSingleShot(true);
            Wake.start(1000);
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }

        if (!QCoreApplication::instance() || QCoreApplication::closingDown() || quitRequested())
            break;
        if (Timeout <= 0)
            continue;
        if (isPast(TimeoutDeadline))
            break;
    }
    AbortAsync();
    SetFailure(TFailureKind::Network, QStringLiteral("426 Timeout"));
    FStatusCode = 426;
    return false;
}

bool TFtpClient::CallAndAwait(TFtpStarter Operation)
{
    try {
        (this->*Operation)();
        return AwaitIdle();
    } catch (...) {
        return false;
    }
}
