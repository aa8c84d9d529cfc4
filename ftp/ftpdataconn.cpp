#include "customftpcli.h"

// The data connection: PASV or PORT and the data socket's connect/accept.

void TCustomFtpCli::PortAsync()
{
}

void TCustomFtpCli::PreparePassiveDataSocket(const QString &DataPort, const QString &DataAddr)
{
    Q_UNUSED(DataPort);
    Q_UNUSED(DataAddr);
}

bool TCustomFtpCli::ConnectPassiveDataSocket()
{
    return false;
}

void TCustomFtpCli::DataSocketGetSessionConnected(TWSocket *Sender, uint16_t ErrCode)
{
    Q_UNUSED(Sender);
    Q_UNUSED(ErrCode);
}

void TCustomFtpCli::DataSocketGetSessionAvailable(TWSocket *Sender, uint16_t ErrCode)
{
    Q_UNUSED(Sender);
    Q_UNUSED(ErrCode);
}
