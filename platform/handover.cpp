#include "platform/handover.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

namespace {

struct HandOver
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false; // the posted call ran or was discarded
    bool ran = false;
};

// Wakes the waiter when the last copy of the posted call goes away: after it
// ran, or when Qt discards it because its context object was destroyed.
struct CompletionToken
{
    explicit CompletionToken(std::shared_ptr<HandOver> h) : handOver(std::move(h)) {}
    CompletionToken(const CompletionToken &) = delete;
    CompletionToken &operator=(const CompletionToken &) = delete;
    ~CompletionToken()
    {
        std::lock_guard lock(handOver->mutex);
        handOver->finished = true;
        handOver->done.notify_all();
    }

    std::shared_ptr<HandOver> handOver;
};

std::atomic<bool> handOversShutDown{false};
std::mutex waitingMutex;
std::set<std::shared_ptr<HandOver>> waiting;

} // namespace

bool RunOnMainThread(QObject *context, std::function<void()> work)
{
    if (handOversShutDown || !context)
        return false;
    if (QThread::currentThread() == context->thread()) {
        work();
        return true;
    }

    auto handOver = std::make_shared<HandOver>();
    {
        std::lock_guard lock(waitingMutex);
        waiting.insert(handOver);
    }
    auto token = std::make_shared<CompletionToken>(handOver);
    QMetaObject::invokeMethod(
        context,
        [token, work = std::move(work)]() {
            if (handOversShutDown)
                return;
            work();
            std::lock_guard lock(token->handOver->mutex);
            token->handOver->ran = true;
        },
        Qt::QueuedConnection);
    token.reset(); // from here only the posted call keeps it

    bool ran;
    {
        std::unique_lock lock(handOver->mutex);
        handOver->done.wait(lock, [&] { return handOver->finished || handOversShutDown; });
        ran = handOver->ran;
    }
    std::lock_guard lock(waitingMutex);
    waiting.erase(handOver);
    return ran;
}

void ShutdownHandOvers()
{
    handOversShutDown = true;
    std::lock_guard lock(waitingMutex);
    for (const auto &handOver : waiting) {
        std::lock_guard stateLock(handOver->mutex);
        handOver->done.notify_all();
    }
}
