#pragma once

#include <QList>
#include <cstdint>

// Each connection's share of a second's measured rate: the rate split in
// proportion to the bytes each connection received since the previous
// sample. The shares add up to the total line, so a connection's line never
// rises above it, and no second clock is read to get them.
class TConnectionRates
{
public:
    void Reset() { m_previous.clear(); }
    // Counts: each connection's bytes so far at a sample whose rate is Rate.
    QList<uint64_t> Next(const QList<int64_t> &Counts, uint64_t Rate);

private:
    QList<int64_t> m_previous;
};
