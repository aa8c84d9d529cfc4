#pragma once

#include "ftp/ftptypes.h"
#include "speedtest/connectionrecord.h"
#include "speedtest/testsession.h"
#include "speedtest/windupoutcome.h"

#include <QString>

class TCustomFtpCli;
class TFtpClient;
class QTimer;

// An FTP connection of a test: the engine's TFtpClient, owned here, and the
// request chain that drives it: open, USER, PASS (only when USER was
// answered 331), CWD (only with a directory part), TYPE I, the transfer,
// QUIT. A failed request is told as a failure and quits, except a failed
// open, after which nothing is sent. A starter that refuses to start
// abandons the connection. With latency measured, the chain holds after
// TYPE I until StartTransfer.
//
// The transfer downloads the address's file, or uploads to a new file of a
// random name in the address's folder (its file part is not used): STOR
// until WindUp, then the server's confirmation, DELE of the file and QUIT.
// A failed upload the server had accepted deletes what it left too.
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
    void StartTransfer() override; // RETR, or STOR of a new file
    void WindUp(std::function<void(const TWindUpOutcome &)> Done) override;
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
    void QuitOrDelete();
    void EndChain(TConnectionState State);
    void NoteAfterWindUp(TFtpRequest RqType, uint16_t ErrCode);
    void WindUpTimedOut();
    void FinishWindUp();

    TFtpClient *m_client;
    TTestSessionListener *m_listener = nullptr;
    bool m_upload = false;
    bool m_transferAsked = false; // RETR or STOR is on its way (or done)
    bool m_deleted = false;      // DELE sent: the file is not deleted twice
    std::function<void(const TWindUpOutcome &)> m_windUpDone; // set by WindUp until it is called
    TWindUpOutcome m_outcome; // what the wind-up learns
    bool m_woundUp = false;      // WindUp came: the listener hears nothing more
    bool m_chainEnded = false;
    QTimer *m_windUpTimer = nullptr; // owned
    bool m_holdBeforeTransfer = false;
    bool m_failed = false; // a request failed: the chain ends failed after its QUIT
    bool m_firstByteTold = false; // the progress call runs per block; the first byte is told once
};
