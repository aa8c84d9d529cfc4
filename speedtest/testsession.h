#pragma once

#include <cstdint>
#include <memory>

class TTestSessionListener;
class TTlsContext;
struct TTestSettings;

// One connection of a test as the run drives it, whatever its protocol: the
// run starts it, hears from it through a TTestSessionListener, and reads its
// bytes. The run's meter, stop, summary and probes go through here, so that
// they do not know which protocol fills the records. The protocol's own
// chain lives in the session; the address's scheme says which session serves
// it (TTestScheme::NewSession).
class TTestSession
{
public:
    virtual ~TTestSession() = default; // silent: sends nothing, reports nothing

    // Starts the connection's chain with the test's settings (its address,
    // its direction) and the trust settings every secure connection of the
    // test shares. From here on everything is told to Listener, a start
    // refused at once as an end, abandoned. Settings need not outlive the call.
    virtual void Start(TTestSessionListener &Listener, const TTestSettings &Settings,
                       std::shared_ptr<TTlsContext> Tls) = 0;

    virtual int64_t ByteCount() const = 0; // the file's bytes that arrived
    virtual int DataHandle() const = 0;    // the socket the file comes on, -1 when none
    // After SessionReady: the transfer in the test's direction (the file
    // asked for). A request that cannot start ends the chain, abandoned.
    virtual void StartTransfer() = 0;
    // After SessionUntrusted held it and the certificate was trusted: the
    // connection opens again, now trusting it.
    virtual void Reopen() = 0;
};
