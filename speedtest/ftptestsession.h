#pragma once

#include "speedtest/testsession.h"

class TFtpClient;

// An FTP connection of a test: the engine's TFtpClient, which the run creates,
// drives through its request chain and destroys itself; this only reads it.
class TFtpTestSession : public TTestSession
{
public:
    explicit TFtpTestSession(TFtpClient *Client) : m_client(Client) {}

    int64_t ByteCount() const override;
    int DataHandle() const override;
    bool StartDownload() override; // RETR

private:
    TFtpClient *m_client;
};
