/*
 * Constructs the FTP engine's client here, so callers need only forward declarations.
 */
#include "speedtest/testconnection.h"

#include "ftp/ftpclient.h"

TTestConnection *NewTestConnection(QObject *Owner)
{
    return new TFtpClient(Owner);
}
