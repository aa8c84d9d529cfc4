#pragma once

#include "ftp/customftpcli.h"

// The component applications use: the engine plus a synchronous wait bounded
// by Timeout.
class TFtpClient : public TCustomFtpCli
{
    Q_OBJECT

public:
    using TFtpStarter = void (TCustomFtpCli::*)();

    explicit TFtpClient(QObject *Owner = nullptr);

    int32_t Timeout = 15;      // seconds; limits only the synchronous wait
    bool MultiThreaded = false;

    // Runs one request starter of this component and waits until it is idle
    // again; false on failure, time-out or an exception (which goes no further).
    virtual bool CallAndAwait(TFtpStarter Operation);
    virtual bool AwaitIdle();

protected:
    bool DoProgress() override;

    int32_t TimeoutDeadline = 0;
};
