#pragma once

// How many connections one test may open, and how many it opens unless told
// otherwise: the window's spin control and the command line offer the same.
struct TConnectionCount
{
    static constexpr int Min = 1;
    static constexpr int Max = 10;
    static constexpr int Default = 4;

    static constexpr bool Allowed(int N) { return N >= Min && N <= Max; }
};
