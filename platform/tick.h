#pragma once

#include <cstdint>

// The millisecond tick: milliseconds since an arbitrary start, unsigned 32-bit,
// wrapping after 2^32 ms. Differences are taken as unsigned 32-bit values, so
// they stay right across the wrap. Logic never reads a clock directly: it asks
// GetTickCount, which tests can set.
uint32_t GetTickCount();

// Test hooks. SetTickCount makes the tick read `now` at this moment; it then
// runs on with the real clock, or stands still at `now` when frozen (until
// the next SetTickCount or AdvanceTickCount). ResetTickCount returns to the
// plain clock.
void SetTickCount(uint32_t now, bool frozen = false);
void AdvanceTickCount(uint32_t milliseconds);
void ResetTickCount();
