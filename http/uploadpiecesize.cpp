/*
 * Turns acknowledged-byte readings into a chunk size: the first reading only opens a window, and
 * each later one at least WindowMs on resizes and reopens it.
 */
#include "http/uploadpiecesize.h"

void TUploadPieceSize::Note(int64_t AckedBytes, int64_t NowMs)
{
    if (!m_started) {
        m_started = true;
        m_windowBytes = AckedBytes;
        m_windowMs = NowMs;
        return;
    }
    const int64_t Elapsed = NowMs - m_windowMs;
    if (Elapsed < WindowMs)
        return;
    // Bytes over milliseconds: WindowMs worth, without a rate that could overflow.
    const int64_t Worth = (AckedBytes - m_windowBytes) / Elapsed * WindowMs;
    // 1,000,000 bytes in 100 ms are worth 500,000 per window: doubling stops at 262,144, since
    // 524,288 would exceed that.
    int64_t Piece = MinBytes;
    while (Piece < MaxBytes && Piece * 2 <= Worth)
        Piece *= 2;
    m_pieceBytes = Piece;
    m_windowBytes = AckedBytes;
    m_windowMs = NowMs;
}
