#pragma once

#include "http/httpsession.h"
#include "speedtest/testsession.h"

// An HTTP connection of a test: one THttpSession, owned here.
class THttpTestSession : public TTestSession
{
public:
    THttpSession Session;

    int64_t ByteCount() const override { return Session.ByteCount(); }
    int DataHandle() const override { return Session.DataHandle(); }
    bool StartDownload() override
    {
        Session.Proceed();
        return true;
    }
};
