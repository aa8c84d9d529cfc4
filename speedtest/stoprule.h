#pragma once

#include <QString>
#include <cstdint>
#include <optional>

struct TNumberSeparators;

// How a test ends by itself: past a number of bytes, after a time, or once
// the speed has settled, whichever of the rules set comes first. The user's
// stop and the end of every connection's chain end a test under any rule.
struct TStopRule
{
    enum class TKind { Bytes, Seconds, Stable };

    static constexpr uint64_t DefaultLimitBytes = 209715200; // 200 MiB
    // A test waiting for the speed to settle ends after this long anyway.
    static constexpr uint32_t StableCapMs = 30000;

    std::optional<uint64_t> LimitBytes = DefaultLimitBytes; // ends once the total passes it
    std::optional<uint32_t> DurationMs;                      // ends at this time from the start
    bool UntilStable = false;                                // ends once the speed has settled

    // The rule that names the test: stability, else the time, else the bytes.
    TKind Kind() const;
    // That rule's figure: bytes, seconds, or the seconds of the stability cap.
    double Value() const;
    // When the test must end at the latest, in milliseconds from its start.
    std::optional<uint32_t> DeadlineMs() const;

    bool operator==(const TStopRule &) const = default;

    // One rule alone: a time or stability rule has no byte limit beside it.
    static TStopRule AfterBytes(uint64_t Bytes);
    static TStopRule AfterSeconds(uint32_t Seconds);
    static TStopRule WhenStable();

    // The stable lower-case name of a kind, as JSON and the history write it.
    static QString KindName(TKind Kind);
};

// The rule in words, as the chart's menu names its choices: "Após 200 MiB",
// "Após 15 segundos", "Quando estabilizar", "Após 10 segundos ou 1 GiB".
QString StopRuleText(const TStopRule &Rule, const TNumberSeparators &Separators);
