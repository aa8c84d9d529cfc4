#pragma once

#include <cstdint>

// One connection of a test as the run drives it, whatever its protocol: the
// run's meter, stop, summary and probes read it through here, so that they
// do not know which protocol fills the records. The protocol's own chain
// reports to the run's shared bookkeeping (connected, first byte, log line,
// failure, end of chain).
class TTestSession
{
public:
    virtual ~TTestSession() = default;

    virtual int64_t ByteCount() const = 0; // the file's bytes that arrived
    virtual int DataHandle() const = 0;    // the socket the file comes on, -1 when none
    // Asks for the file once the idle probes are done (the connection waits
    // for them when latency is measured). False: the request could not start.
    virtual bool StartDownload() = 0;
};
