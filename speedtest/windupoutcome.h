#pragma once

#include "platform/failure.h"

#include <cstdint>

// What a connection learned after the run stopped reading it: an upload's
// file confirmed (or not) and deleted (or not). What the server acknowledged
// by then is what it holds; the figures of the test itself end at the stop.
struct TWindUpOutcome
{
    int64_t Bytes = 0;      // the payload acknowledged by the end (a download: its count)
    bool Confirmed = false; // the server called the file whole: Bytes is what it stored
    TFailure Failure;       // why the transfer ended unconfirmed after the stop; kind None when it did not
    TFailure DeleteFailure; // why the file stays on the server; kind None when it went

    // A connection with nothing to wind up: its count, nothing more.
    static TWindUpOutcome Counted(int64_t Bytes)
    {
        TWindUpOutcome Outcome;
        Outcome.Bytes = Bytes;
        return Outcome;
    }
};
