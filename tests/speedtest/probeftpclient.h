#pragma once

#include "ftp/ftpclient.h"

#include <QStringList>
#include <functional>

// A connection that goes nowhere: its starters only note that they were called,
// and the test sets what the window reads back (status, error text, bytes).
class TProbeFtpClient : public TFtpClient
{
public:
    using TFtpClient::TFtpClient;

    QStringList Calls;
    std::function<void(TProbeFtpClient *)> OnOpen; // runs inside OpenAsync

    void OpenAsync() override
    {
        Calls << QStringLiteral("Open");
        if (OnOpen)
            OnOpen(this);
    }
    void UserAsync() override { Calls << QStringLiteral("User"); }
    void PassAsync() override { Calls << QStringLiteral("Pass"); }
    void CwdAsync() override { Calls << QStringLiteral("Cwd"); }
    void TypeSetAsync() override { Calls << QStringLiteral("TypeSet"); }
    void GetAsync() override { Calls << QStringLiteral("Get"); }
    void QuitAsync() override { Calls << QStringLiteral("Quit"); }

    void SetByteCount(int64_t Value) { FByteCount = Value; }
    void SetStatusCode(int32_t Value) { FStatusCode = Value; }
    void SetErrorMessage(const QString &Value) { FErrorMessage = Value; }
};
