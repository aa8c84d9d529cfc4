/*
 * Judges a test's most recent rates against their own mean, so older samples, such as a slow
 * start, have no influence.
 */
#include "speedtest/steadiness.h"

#include <algorithm>
#include <cmath>

TSteadiness TSteadiness::Of(const QList<uint64_t> &Rates)
{
    TSteadiness Result;
    if (Rates.size() < Window)
        return Result;
    const QList<uint64_t> Last = Rates.mid(Rates.size() - Window);
    double Sum = 0;
    for (uint64_t Rate : Last)
        Sum += double(Rate);
    const double Mean = Sum / Window;
    if (!(Mean > 0))
        return Result;
    const auto [Low, High] = std::minmax_element(Last.cbegin(), Last.cend());
    Result.SpreadPct = double(*High - *Low) / Mean * 100;
    // Rates 96, 100, 100, 104 have mean 100: stable, though their spread is 8 %.
    Result.Stable = std::all_of(Last.cbegin(), Last.cend(), [Mean](uint64_t Rate) {
        return std::abs(double(Rate) - Mean) <= Mean * TolerancePct / 100;
    });
    return Result;
}
