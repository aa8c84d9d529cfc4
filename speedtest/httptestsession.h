#pragma once

#include "http/httprequest.h"
#include "speedtest/testsession.h"

#include <QObject>
#include <memory>

class THttpSession;
struct TFailure;

// An HTTP connection of a test: one THttpSession, owned here, whose events
// the run hears as a session's. Connecting, (tls,) request, downloading, then
// done or failed; its connect time is the established connection, its first
// byte the body's. With latency measured it holds before its request until
// StartTransfer. Trusted after a failed certificate, it starts over on a new
// THttpSession.
class THttpTestSession : public QObject, public TTestSession
{
public:
    THttpTestSession();
    ~THttpTestSession() override;

    // What the scheme table names for http:// and https://.
    static TTestSession *New();

    void Start(TTestSessionListener &Listener, const TTestSettings &Settings,
               const TSessionShared &Shared) override;
    int64_t ByteCount() const override;
    int DataHandle() const override;
    void StartTransfer() override; // the GET goes out
    void WindUp(std::function<void()> Done) override;
    void Reopen() override;

private:
    void StartSession();
    void Ended(const TFailure &Failure);

    TTestSessionListener *m_listener = nullptr;
    THttpAddress m_address;
    std::shared_ptr<TTlsContext> m_tls;
    bool m_holdBeforeTransfer = false;
    std::unique_ptr<THttpSession> m_session;
};
