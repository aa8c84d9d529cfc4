#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class TPayloadBlock;
class TTestSessionListener;
class TTlsContext;
struct TTestSettings;
struct TWindUpOutcome;

// What every connection of one test shares.
struct TSessionShared
{
    std::shared_ptr<TTlsContext> Tls;             // the trust settings of every secure connection
    std::shared_ptr<const TPayloadBlock> Payload; // what an upload sends; null for a download
};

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
    // its direction) and what every connection of the test shares. From here
    // on everything is told to Listener, a start refused at once as an end,
    // abandoned. Settings need not outlive the call.
    virtual void Start(TTestSessionListener &Listener, const TTestSettings &Settings,
                       const TSessionShared &Shared) = 0;

    // Download: the file's bytes that arrived. Upload: the payload the server
    // acknowledged, read from the kernel at each call (never the bytes
    // handed to the socket, which run ahead by the send queue).
    virtual int64_t ByteCount() const = 0;
    virtual int DataHandle() const = 0; // the socket the file goes on, -1 when none
    // After SessionReady: the transfer in the test's direction (download:
    // the file asked for; upload: a new file of a random name in the
    // address's folder, sent to until the run stops). A request that cannot
    // start ends the chain, abandoned.
    virtual void StartTransfer() = 0;
    // The run stopped and no longer reads this session: an upload hands no
    // more payload, closes its transfer cleanly (TLS: its close first),
    // waits for the server's word and deletes its file; then, or at once for
    // a download or a session with nothing to finish, Done is called, once,
    // from the event loop, with what the wind-up learned. Nothing more
    // reaches the listener after WindUp. The session bounds its own wait;
    // the run destroys it after Done.
    virtual void WindUp(std::function<void(const TWindUpOutcome &)> Done) = 0;
    // After SessionUntrusted held it and the certificate was trusted: the
    // connection opens again, now trusting it.
    virtual void Reopen() = 0;
};
