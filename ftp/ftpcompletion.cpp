#include "ftp/customftpcli.h"

#include "ftp/ftpreplyfields.h"
#include "ftp/messagewindow.h"
#include "platform/wsocket.h"

// Every request ends here, once. The owner hears of it only later, from the
// message queue, so its handler never runs nested inside our socket events
// and may start the next request straight away.
void TCustomFtpCli::FinishRequest(uint16_t ErrCode)
{
    if (DoneReported)
        return;
    DoneReported = true;

    if (ErrCode == 0 && DoneHandler) {
        // A step of a sequence succeeded: the sequence decides what follows.
        if (FFtpState != fstAborting && FFtpState != fstPassiveReply)
            SetFtpState(fstStepDone);
        (this->*DoneHandler)();
        return;
    }

    SetFtpState(fstReady);
    if (DataSocket && DataSocket->State() != wsClosed)
        DataSocket->Close();
    // A sequence that ran QUIT reports the line that came before it, not "221 bye".
    if (HighLevelActive && SavedStatusCode >= 0) {
        FLastResponse = SavedResponse;
        FStatusCode = SavedStatusCode;
    }
    HighLevelActive = false;
    DoneHandler = nullptr;
    if (MessageWindow && !Destroying)
        MessageWindow->PostMessage(TMessageWindow::RequestDoneMessage, uintptr_t(ErrCode));
}

// Whatever an application handler throws stays here: the event loop must
// never see it.
void TCustomFtpCli::DeliverWindowMessage(int Message, uintptr_t Param)
{
    if (Destroying)
        return;
    try {
        MessageWindowProc(Message, Param);
    } catch (const std::exception &E) {
        HandleWindowException(E);
    }
}

void TCustomFtpCli::MessageWindowProc(int Message, uintptr_t Param)
{
    if (Message != TMessageWindow::RequestDoneMessage)
        return; // nothing else is ever posted to this window
    // The request type is read now, not when the request ended: that is the
    // documented behaviour callers rely on.
    if (OnRequestDone)
        OnRequestDone(this, FRequestType, uint16_t(Param & 0xFFFF));
}

void TCustomFtpCli::HandleWindowException(const std::exception &E)
{
    bool CanClose = true;
    if (OnBgException) {
        try {
            OnBgException(this, E, CanClose);
        } catch (...) {
            // A failing exception handler changes nothing.
        }
    }
    if (!CanClose)
        return;
    try {
        AbortAsync();
    } catch (...) {
        // The connection is being torn down; nothing left to tell anyone.
    }
}

// A usage error is the caller's mistake, reported inside the call that made
// it; it is never a completion.
void TCustomFtpCli::ReportLocalError(const QString &Msg)
{
    PendingSteps.reset();
    CurrentStep = stepNone;
    FLastResponse.clear();
    FErrorMessage.clear();
    DoneHandler = nullptr;
    if (OnError) {
        DoError(Msg);
        return;
    }
    throw FtpException(Msg);
}

bool TCustomFtpCli::EnsureIdle()
{
    if (FFtpState == fstReady || FFtpState == fstStepDone || FFtpState == fstPassiveReply)
        return true;
    ReportLocalError(QStringLiteral("FTP component not ready"));
    return false;
}

// The one place FtpState changes after construction, so every change is seen.
void TCustomFtpCli::SetFtpState(TFtpState NewState)
{
    if (NewState == FFtpState)
        return;
    FFtpState = NewState;
    if (OnStateChange)
        OnStateChange(this);
}

// Keeps the first failing line: later failures of the same request are
// usually consequences of it.
void TCustomFtpCli::MarkFailed()
{
    MarkFailed(TFailureKind::Reply, FLastResponse);
}

void TCustomFtpCli::MarkFailed(TFailureKind Kind, const QString &Line)
{
    if (FErrorMessage.isEmpty())
        SetFailure(Kind, Line);
}

void TCustomFtpCli::SetFailure(TFailureKind Kind, const QString &Line)
{
    FErrorMessage = Line;
    FErrorKind = Kind;
}

// Our own failing lines are written as the server would have sent them, so
// the code is read from the line whoever wrote it.
TFailure TCustomFtpCli::Failure() const
{
    if (FErrorMessage.isEmpty())
        return TFailure{};
    return TFailure{FErrorKind, FErrorMessage, int(ReplyCode(FErrorMessage))};
}

void TCustomFtpCli::FailRequest(TFailureKind Kind, int32_t Code, const QString &Line)
{
    FailRequest(Kind, Code, Line, uint16_t(Code));
}

// Every failure of the network, the server or the local file ends here (a
// usage error goes through ReportLocalError instead), with its kind. The
// line is recorded as if the server had sent it. Bytes of a download that reached us before
// the failure are taken and counted first. The completion comes before the
// data socket is closed, so that the socket's close handler finds the
// request reported and cannot complete it a second time with its own code;
// a failed request has nothing more to write to the local file.
void TCustomFtpCli::FailRequest(TFailureKind Kind, int32_t Code, const QString &Line, uint16_t ErrCode)
{
    TakeDataLeftInKernel();
    FLastResponse = Line;
    FStatusCode = Code;
    FRequestResult = Code;
    MarkFailed(Kind, Line);
    CloseLocalStream();
    FinishRequest(ErrCode);
    if (DataSocket && DataSocket->State() != wsClosed)
        DataSocket->Close();
}

void TCustomFtpCli::DoDisplay(const QString &Msg)
{
    if (OnDisplay) {
        QString Copy = Msg;
        OnDisplay(this, Copy);
    }
}

void TCustomFtpCli::DoDisplayFile(const QString &Msg)
{
    if (OnDisplayFile) {
        QString Copy = Msg;
        OnDisplayFile(this, Copy);
    }
}

void TCustomFtpCli::DoError(const QString &Msg)
{
    if (OnError) {
        QString Copy = Msg;
        OnError(this, Copy);
    }
}

void TCustomFtpCli::ShowLastResponse()
{
    DoDisplay(QStringLiteral("< ") + FLastResponse);
}

bool TCustomFtpCli::DoProgress()
{
    bool Abort = false;
    if (OnProgress)
        OnProgress(this, int32_t(ByteCount() + FRestartPosition), Abort);
    if (Abort)
        AbortAsync();
    return !Abort;
}
