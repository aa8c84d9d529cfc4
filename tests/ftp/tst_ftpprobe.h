/*
 * Turns the callbacks of an FTP client into plain lists and counters that a test can compare once
 * the event loop has run. The constructor of ProbedFtpClient installs the recording handlers, and
 * openOn aims the client at a scripted server and waits for the open to complete. Nothing here
 * empties the lists, so code that waits for a new completion has to remember the old size first.
 */
#pragma once

// A TFtpClient that records everything it tells its owner, and opens the
// engine's protected routines to the tests. Shared by the engine's tests.

#include "ftp/ftpclient.h"
#include "scriptedftpserver.h"

#include <QList>
#include <QStringList>
#include <QTest>
#include <functional>

class ProbedFtpClient : public TFtpClient
{
public:
    struct Completion
    {
        TFtpRequest RqType;
        uint16_t ErrCode;
        bool operator==(const Completion &o) const { return RqType == o.RqType && ErrCode == o.ErrCode; }
    };

    // The handlers capture this and occupy the client's event slots. A test that assigns
    // OnRequestDone itself stops the recording in done; afterDone is the hook to use instead.
    explicit ProbedFtpClient(QObject *owner = nullptr)
        : TFtpClient(owner)
    {
        OnRequestDone = [this](TCustomFtpCli *, TFtpRequest RqType, uint16_t ErrCode) {
            // Recorded before afterDone runs, so the hook finds its own completion in done, and a
            // request it starts is listed after this one.
            done.append({RqType, ErrCode});
            if (afterDone)
                afterDone(RqType, ErrCode);
        };
        OnDisplay = [this](TCustomFtpCli *, QString &Msg) { displays.append(Msg); };
        OnError = [this](TCustomFtpCli *, QString &Msg) { errors.append(Msg); };
        // The event carries no state, so it is read at the moment of the call; later changes don't
        // alter the entry.
        OnStateChange = [this](TCustomFtpCli *) { states.append(FtpState()); };
        OnResponse = [this](TCustomFtpCli *) { responses.append(LastResponse()); };
        // The code passed in is dropped: the counter tells how often the event came, not how it
        // ended.
        OnSessionConnected = [this](TCustomFtpCli *, uint16_t) { ++sessionConnected; };
        OnSessionClosed = [this](TCustomFtpCli *, uint16_t) { ++sessionClosed; };
    }

    void pointAt(const ScriptedFtpServer &server)
    {
        HostName = QStringLiteral("127.0.0.1");
        Port = QString::number(server.port());
    }

    // The reply lines shown, without the "< " mark.
    QStringList shownReplies() const
    {
        QStringList out;
        for (const QString &d : displays) {
            // "< 220 Ready" becomes "220 Ready"; commands, shown with "> ", are left out.
            if (d.startsWith(QLatin1String("< ")))
                out.append(d.mid(2));
        }
        return out;
    }

    QList<Completion> done;
    QStringList displays;
    QStringList errors;
    QList<TFtpState> states;
    QStringList responses;
    int sessionConnected = 0;
    int sessionClosed = 0;
    std::function<void(TFtpRequest, uint16_t)> afterDone;

    // The engine's inner routines, for the tests that drive them directly.
    using TCustomFtpCli::AcceptedCodes;
    using TCustomFtpCli::ControlSocket;
    using TCustomFtpCli::CurrentStep;
    using TCustomFtpCli::DataSocket;
    using TCustomFtpCli::DoneReported;
    using TCustomFtpCli::EnsureIdle;
    using TCustomFtpCli::ExecCommand;
    using TCustomFtpCli::FinishRequest;
    using TCustomFtpCli::HighLevelActive;
    using TCustomFtpCli::MarkFailed;
    using TCustomFtpCli::PendingSteps;
    using TCustomFtpCli::ReportLocalError;
    using TCustomFtpCli::SetFtpState;
    using TCustomFtpCli::StartHighLevelAsync;
    using TCustomFtpCli::FRequestType;
    using TCustomFtpCli::FLastResponse;
    using TCustomFtpCli::FErrorMessage;
    using TCustomFtpCli::FIsConnected;
    using TCustomFtpCli::FShareValue;
    using TCustomFtpCli::FRequestResult;
    using TCustomFtpCli::FByteCount;
    using TCustomFtpCli::HandleWindowException;
    using TCustomFtpCli::MlstFactLine;
    using TCustomFtpCli::DoProgress;
    using TFtpClient::TimeoutDeadline;
};

// Opens `client` on `server` and waits for the open to complete with 0.
inline bool openOn(ProbedFtpClient &client, const ScriptedFtpServer &server, int timeoutMs = 5000)
{
    client.pointAt(server);
    // Taken before OpenAsync, so that a completion reported from inside that call still counts as
    // new.
    const qsizetype before = client.done.size();
    client.OpenAsync();
    // last() is reached only when the wait has succeeded, so the list can't be empty there.
    return QTest::qWaitFor([&] { return client.done.size() > before; }, timeoutMs)
        && client.done.last() == ProbedFtpClient::Completion{ftpOpenAsync, 0};
}

// Prints completions readably when a QCOMPARE fails.
inline char *toString(const ProbedFtpClient::Completion &c)
{
    // QCOMPARE finds this overload through the argument's type and frees the returned string
    // itself.
    return QTest::toString(QStringLiteral("{RqType %1, ErrCode %2}").arg(int(c.RqType)).arg(c.ErrCode));
}
