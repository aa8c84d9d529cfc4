/*
 * Measures the acknowledged rate span by span and rounds its worth down to a doubling of the
 * minimum.
 */
#include "platform/rateworth.h"

TRateWorth::TRateWorth(int64_t MinBytes, int64_t MaxBytes, int64_t SpanMs, int64_t WorthMs)
    : m_minBytes(MinBytes)
    , m_maxBytes(MaxBytes)
    , m_spanMsMin(SpanMs)
    , m_worthMs(WorthMs)
    , m_bytes(MinBytes)
{
}

bool TRateWorth::Note(int64_t AckedBytes, int64_t NowMs)
{
    if (!m_started) {
        m_started = true;
        m_spanBytes = AckedBytes;
        m_spanMs = NowMs;
        return false;
    }
    const int64_t Elapsed = NowMs - m_spanMs;
    if (Elapsed < m_spanMsMin)
        return false;
    // Bytes over milliseconds: WorthMs of them, without a rate that could overflow.
    const int64_t Worth = (AckedBytes - m_spanBytes) / Elapsed * m_worthMs;
    // With MinBytes 16384, a large MaxBytes, WorthMs 10 and 1000000 bytes in 100 ms, Worth is
    // 100000 and doubling stops at 65536.
    int64_t Bytes = m_minBytes;
    while (Bytes < m_maxBytes && Bytes * 2 <= Worth)
        Bytes *= 2;
    m_bytes = Bytes;
    m_spanBytes = AckedBytes;
    m_spanMs = NowMs;
    return true;
}
