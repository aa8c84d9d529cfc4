#pragma once

#include "platform/rateworth.h"

#include <cstdint>

// How much payload each chunk of an upload carries. Every chunk costs a send
// of its own for its framing, so on a fast link small chunks multiply the
// system calls; but a wind-up finishes the chunk it finds begun, so on a
// slow link a big one holds the end up. Each chunk carries about WindowMs of
// the rate the server acknowledged over the last window of at least WindowMs,
// rounded down to MinBytes times a power of two, from MinBytes to MaxBytes.
// Until a window has been measured, chunks are MinBytes.
class TUploadPieceSize
{
public:
    static constexpr int64_t MinBytes = 64 * 1024;
    static constexpr int64_t MaxBytes = 4 * 1024 * 1024;
    static constexpr int64_t WindowMs = 50;

    // The acknowledged payload at NowMs (a clock of the caller's, in ms);
    // readings go forward in time.
    void Note(int64_t AckedBytes, int64_t NowMs) { m_worth.Note(AckedBytes, NowMs); }
    int64_t Next() const { return m_worth.Bytes(); }

private:
    TRateWorth m_worth{MinBytes, MaxBytes, WindowMs, WindowMs};
};
