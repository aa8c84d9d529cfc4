/*
 * Turns the connections' running byte counts into a current rate, a long average and a limit flag.
 * Reset sets the starting tick, then each Tick call sums the counts and moves the sample and
 * average marks forward. Tick differences are unsigned 32-bit, so they survive the counter
 * wrapping.
 */
#include "speedtest/throughputmeter.h"

namespace {

const uint32_t AverageAfterSamples = 5;
const uint32_t AverageWindowMs = 3000; // shown only once the window is longer than this

} // namespace

void TThroughputMeter::Reset(uint32_t StartTick)
{
    ElapsedSeconds = 0;
    LastSampleTick = StartTick;
    LastSampleBytes = 0;
    // Zero marks the average window as not yet open.
    AverageStartTick = 0;
    AverageStartBytes = 0;
}

uint64_t TThroughputMeter::RateOver(uint32_t StartTick, uint64_t StartBytes, uint32_t Now, uint64_t Total)
{
    const uint64_t Bytes = Total - StartBytes;
    // Now must differ from StartTick, as this is the divisor: 1500 bytes over 500 ms give 3000 per
    // second.
    const uint32_t Milliseconds = Now - StartTick;
    // 128 bits: bytes x 1000 may pass 2^64 long before the rate does.
    return uint64_t((unsigned __int128)Bytes * 1000 / Milliseconds);
}

TMeterSample TThroughputMeter::Tick(uint32_t Now, const QList<int64_t> &Counts)
{
    TMeterSample Sample;
    Sample.Tick = Now;
    Sample.Counts = Counts;
    for (int64_t Count : Counts)
        Sample.Total += uint64_t(Count);
    Sample.ElapsedSeconds = ElapsedSeconds;

    // ElapsedSeconds grows further down, so the window opens on the call after the fifth sample,
    // leaving the first seconds out of the average.
    if (AverageStartTick == 0 && ElapsedSeconds >= AverageAfterSamples) {
        AverageStartTick = Now;
        AverageStartBytes = Sample.Total;
    }
    if (AverageStartTick != 0 && uint32_t(Now - AverageStartTick) > AverageWindowMs)
        Sample.AverageRate = RateOver(AverageStartTick, AverageStartBytes, Now, Sample.Total);

    if (uint32_t(Now - LastSampleTick) >= SampleSpanMs) {
        Sample.Sampled = true;
        // Divides by the time really passed, so a late call does not inflate the rate.
        Sample.CurrentRate = RateOver(LastSampleTick, LastSampleBytes, Now, Sample.Total);
        LastSampleTick = Now;
        LastSampleBytes = Sample.Total;
        ++ElapsedSeconds;
    }

    Sample.LimitPassed = Sample.Total > LimitBytes;
    return Sample;
}

uint32_t TThroughputMeter::MsUntilNextSample(uint32_t Now) const
{
    const uint32_t Since = Now - LastSampleTick;
    // An overdue sample gives 1, never 0.
    return Since >= SampleSpanMs ? 1 : SampleSpanMs - Since;
}
