/*
 * Turns cumulative byte counts into per-connection rates, each call keeping its counts as the base
 * for the next.
 */
#include "speedtest/connectionrates.h"

QList<uint64_t> TConnectionRates::Next(const QList<int64_t> &Counts, uint64_t Rate)
{
    QList<int64_t> Deltas;
    Deltas.reserve(Counts.size());
    long double Sum = 0;
    for (int i = 0; i < Counts.size(); ++i) {
        // A count that fell adds 0; an index not sampled before is measured from 0.
        const int64_t Delta = std::max<int64_t>(0, Counts[i] - m_previous.value(i));
        Deltas << Delta;
        Sum += Delta;
    }
    m_previous = Counts;
    QList<uint64_t> Rates;
    Rates.reserve(Deltas.size());
    for (int64_t Delta : Deltas)
        Rates << (Sum > 0 ? uint64_t(static_cast<long double>(Rate) * Delta / Sum) : 0);
    return Rates;
}
