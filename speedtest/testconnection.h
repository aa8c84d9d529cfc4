#pragma once

#include "ftp/ftptypes.h" // TFtpRequest: the request a connection's completion names

class QObject;
class TCustomFtpCli;
class TFtpClient;

// One connection of a test as its views see it. The views only hold such a
// connection, hand it to the test's handlers and read its byte count through
// the test; they name it through this header, so that nothing above the test
// run includes the FTP engine itself. Today every connection is the engine's
// TFtpClient.
using TTestConnection = TFtpClient;

// A new connection, owned by Owner (none: the caller deletes it), as a test
// makes it unless told otherwise.
TTestConnection *NewTestConnection(QObject *Owner = nullptr);
