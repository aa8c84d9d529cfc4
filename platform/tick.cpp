#include "platform/tick.h"

#include <atomic>
#include <chrono>

namespace {

// The tick is the steady clock in milliseconds plus an offset that tests may
// move; a frozen tick stands at a fixed value instead.
std::atomic<uint32_t> tickOffset{0};
std::atomic<bool> tickFrozen{false};
std::atomic<uint32_t> frozenValue{0};

uint32_t steadyMilliseconds()
{
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

uint32_t GetTickCount()
{
    if (tickFrozen.load(std::memory_order_relaxed))
        return frozenValue.load(std::memory_order_relaxed);
    return steadyMilliseconds() + tickOffset.load(std::memory_order_relaxed);
}

void SetTickCount(uint32_t now, bool frozen)
{
    frozenValue = now;
    tickOffset = now - steadyMilliseconds();
    tickFrozen = frozen;
}

void AdvanceTickCount(uint32_t milliseconds)
{
    if (tickFrozen)
        frozenValue = frozenValue + milliseconds;
    else
        tickOffset = tickOffset + milliseconds;
}

void ResetTickCount()
{
    tickFrozen = false;
    tickOffset = 0;
}
