#pragma once

#include "speedtest/stoprule.h"

#include <QList>
#include <QMetaType>
#include <cstdint>
#include <optional>

// What one tick of the meter found: the figures the window and the command
// line show for that second.
struct TMeterSample
{
    uint32_t Tick = 0;           // the millisecond tick at which it was taken
    QList<int64_t> Counts;       // bytes of each connection, in connection order
    uint64_t Total = 0;          // their sum
    uint32_t ElapsedSeconds = 0; // samples taken before this tick: the seconds shown
    bool Sampled = false;        // this tick took a current-speed sample
    uint64_t CurrentRate = 0;    // bytes per second over that sample (when Sampled)
    std::optional<uint64_t> AverageRate; // once the average window has run for more than 3 s
    bool LimitPassed = false;    // the total has passed the test's byte limit
    std::optional<double> LatencyMs; // median loaded connect probe of this second, when probing
};
Q_DECLARE_METATYPE(TMeterSample)

// The once-a-second arithmetic of a test. Each tick adds up the connections'
// byte counts and, when at least 1000 ms have passed since the last sample,
// takes a current-speed sample over that span; the first sample spans the
// time from the start of the test. After five samples an average
// window begins; it is shown once it has lasted more than 3000 ms and grows
// to the end of the test. Ticks are the 32-bit millisecond tick (differences
// survive its wrap); bytes and rates are 64-bit, so no amount of data between
// two ticks wraps a figure.
class TThroughputMeter
{
public:
    static constexpr uint32_t SampleSpanMs = 1000;

    uint64_t LimitBytes = TStopRule::DefaultLimitBytes; // the test stops once the total passes it

    // The meter values of a test: zero at its start, but for the last
    // sample's tick, which is the start itself.
    uint32_t ElapsedSeconds = 0;
    uint32_t LastSampleTick = 0;
    uint64_t LastSampleBytes = 0;
    uint32_t AverageStartTick = 0; // 0: the average window has not begun
    uint64_t AverageStartBytes = 0;

    void Reset(uint32_t StartTick);
    TMeterSample Tick(uint32_t Now, const QList<int64_t> &Counts);

    // Milliseconds from Now until the next sample is due (1 to 1000), so that
    // a tick source can come back when a sample will be taken rather than a
    // hair too early.
    uint32_t MsUntilNextSample(uint32_t Now) const;

    // Whole bytes per second over a window of at least one millisecond.
    static uint64_t RateOver(uint32_t StartTick, uint64_t StartBytes, uint32_t Now, uint64_t Total);
};
