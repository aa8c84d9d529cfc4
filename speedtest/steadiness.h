#pragma once

#include <QList>
#include <cstdint>
#include <optional>

// How steady a test's figure is, judged on its last four one-second rates:
// steady when each is within 5% of their mean and that mean is above zero.
struct TSteadiness
{
    static constexpr int Window = 4;
    static constexpr double TolerancePct = 5;

    bool Stable = false;
    // (highest - lowest) / mean of those rates, in percent; none with fewer
    // than four rates, or when they are all zero.
    std::optional<double> SpreadPct;

    // Of the last four of Rates, oldest first.
    static TSteadiness Of(const QList<uint64_t> &Rates);
};
