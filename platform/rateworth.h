#pragma once

#include <cstdint>

// What a few milliseconds of an acknowledged rate are worth in bytes, kept
// to MinBytes times a power of two, from MinBytes to MaxBytes, so that a
// figure set from it changes seldom. The rate is measured over spans of at
// least SpanMs; until one has been measured the worth is MinBytes.
class TRateWorth
{
public:
    TRateWorth(int64_t MinBytes, int64_t MaxBytes, int64_t SpanMs, int64_t WorthMs);

    // The acknowledged bytes at NowMs (a clock of the caller's, in ms);
    // readings go forward in time. True when a span ended with this reading.
    bool Note(int64_t AckedBytes, int64_t NowMs);
    int64_t Bytes() const { return m_bytes; }

private:
    int64_t m_minBytes;
    int64_t m_maxBytes;
    int64_t m_spanMsMin;
    int64_t m_worthMs;
    bool m_started = false;
    int64_t m_spanBytes = 0; // the reading the span began with
    int64_t m_spanMs = 0;
    int64_t m_bytes;
};
