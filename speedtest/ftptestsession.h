#pragma once

#include "ftp/ftptypes.h"
#include "speedtest/connectionrecord.h"
#include "speedtest/testsession.h"

#include <QString>

class TCustomFtpCli;
class TFtpClient;

// An FTP connection of a test: the engine's TFtpClient, owned here, and the
// request chain that drives it: open, USER, PASS (only when USER was
// answered 331), CWD (only with a directory part), TYPE I, the download,
// QUIT. A failed request is told as a failure and quits, except a failed
// open, after which nothing is sent. A starter that refuses to start
// abandons the connection. With latency measured, the chain holds after
// TYPE I until StartTransfer.
class TFtpTestSession : public TTestSession
{
public:
    // Client: the connection's engine, owned from here on; none: a new TFtpClient.
    explicit TFtpTestSession(TFtpClient *Client = nullptr);
    ~TFtpTestSession() override;
    TFtpTestSession(const TFtpTestSession &) = delete;
    TFtpTestSession &operator=(const TFtpTestSession &) = delete;

    // What the scheme table names for ftp://, ftpes:// and ftps://.
    static TTestSession *New();

    void Start(TTestSessionListener &Listener, const TTestSettings &Settings,
               const TSessionShared &Shared) override;
    int64_t ByteCount() const override;
    int DataHandle() const override;
    void StartTransfer() override; // RETR
    void WindUp(std::function<void()> Done) override;
    void Reopen() override;        // opens again on the same client

    TFtpClient *Client() const { return m_client; }

    // The handlers the client is given; public so that a test can deliver a
    // notification by hand. A sender other than this session's client is
    // ignored.
    void FtpClientRequestDone(TCustomFtpCli *Sender, TFtpRequest RqType, uint16_t ErrCode);
    void DisplayHandler(TCustomFtpCli *Sender, QString &Msg);

private:
    void Configure(const TTestSettings &Settings, std::shared_ptr<TTlsContext> Tls);
    void StartOrAbandon(void (TCustomFtpCli::*Starter)());
    bool HeldForTrust();
    void RunNextRequest(TFtpRequest RqType);
    void Send(TConnectionState State, void (TCustomFtpCli::*Request)());

    TFtpClient *m_client;
    TTestSessionListener *m_listener = nullptr;
    bool m_holdBeforeTransfer = false;
    bool m_failed = false; // a request failed: the chain ends failed after its QUIT
    bool m_firstByteTold = false; // the progress call runs per block; the first byte is told once
};
