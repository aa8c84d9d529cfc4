#include "customftpcli.h"

// The download: RETR, reading the data connection into the local stream.

void TCustomFtpCli::RetrAsync()
{
}

void TCustomFtpCli::Next1GetAsync()
{
}

void TCustomFtpCli::Next2GetAsync()
{
}

void TCustomFtpCli::Next3GetAsync()
{
}

void TCustomFtpCli::DataSocketGetDataAvailable(TWSocket *Sender, uint16_t ErrCode)
{
    Q_UNUSED(Sender);
    Q_UNUSED(ErrCode);
}

void TCustomFtpCli::DataSocketGetSessionClosed(TWSocket *Sender, uint16_t ErrCode)
{
    Q_UNUSED(Sender);
    Q_UNUSED(ErrCode);
}

void TCustomFtpCli::ShowTransferStats()
{
}

void TCustomFtpCli::CloseLocalStream()
{
}

void TCustomFtpCli::StartRateLimit()
{
}

void TCustomFtpCli::BandwidthTimerTick()
{
}
