#include "ftp/customftpcli.h"

#include "ftp/ftpreplyfields.h"
#include "platform/payloadblock.h"
#include "platform/socketerror.h"
#include "platform/tick.h"
#include "platform/wsocket.h"
#include "tls/tlstransport.h"

// The upload: STOR, the payload sent on the data connection from the 150 on,
// our clean end of it, and the completion once both the data close and the
// server's final reply have come. Only the server's reply after our own end
// confirms the file: a data connection that ends before we end it, or a
// final reply that comes first, cut the file short, whatever the reply says.

namespace {

// Whatever a server sends on an upload's data connection (nothing, or a TLS
// record such as a session ticket) is read and dropped, so that the
// connection never stalls and its end is seen.
constexpr int DropBlockSize = 65536;

} // namespace

int64_t TCustomFtpCli::ByteCount() const
{
    return UploadCounting ? DataSocket->PayloadAcked() : FByteCount;
}

void TCustomFtpCli::StorAsync()
{
    if (!FIsConnected) {
        ReportLocalError(QStringLiteral("STOR: not connected"));
        return;
    }
    if (HostFileName.isEmpty()) {
        ReportLocalError(QStringLiteral("HostFileName empty"));
        return;
    }
    if (!Payload || Payload->Size() <= 0) {
        ReportLocalError(QStringLiteral("Payload empty"));
        return;
    }
    if (!HighLevelActive) {
        FRequestType = ftpPutAsync;
        UploadStopAsked = false;
    }

    FinalReplySeen = false;
    DataClosedSeen = false;
    DoneReported = false;
    FByteCount = 0;
    DataCloseError = 0;
    UploadTransfer = true;
    UploadAccepted = false;
    UploadDataUp = false;
    UploadSending = false;
    UploadEnded = false;
    UploadCounting = false;
    UploadCutShort.clear();
    CloseLocalStream();
    DataSocket->OnSessionAvailable = SocketEvent(&TCustomFtpCli::DataSocketGetSessionAvailable);

    if (FPassive && !ConnectPassiveDataSocket())
        return;

    SetFtpState(fstAwaitingReply);
    NextHandler = &TCustomFtpCli::Next1PutAsync;
    // Like RETR, STOR bypasses ExecCommand: its replies are judged by
    // Next1PutAsync and Next2PutAsync alone.
    SendCommand(QStringLiteral("STOR ") + HostFileName);
}

void TCustomFtpCli::StopUpload()
{
    UploadStopAsked = true; // kept for a STOR still to come in this PutAsync
    if (!UploadRunning())
        return;
    if (UploadSending) {
        DataSocket->StopPayload(); // OnPayloadDone ends the data connection
        return;
    }
    if (UploadAccepted && UploadDataUp && !UploadEnded)
        EndUploadData(); // nothing was sent yet: the file stays empty
}

bool TCustomFtpCli::UploadRunning() const
{
    return !DoneReported
           && (NextHandler == &TCustomFtpCli::Next1PutAsync || NextHandler == &TCustomFtpCli::Next2PutAsync);
}

void TCustomFtpCli::Next1PutAsync()
{
    ShowLastResponse();
    FStatusCode = ReplyCode(FLastResponse);
    if (FStatusCode == 125 || (FStatusCode >= 150 && FStatusCode <= 159)) {
        NextHandler = &TCustomFtpCli::Next2PutAsync;
        UploadAccepted = true;
        StartPayloadWhenReady();
        return;
    }
    // The server refused the file (550, 553, ...).
    NextHandler = nullptr;
    FailRequest(TFailureKind::Reply, FStatusCode, FLastResponse);
}

void TCustomFtpCli::Next2PutAsync()
{
    ShowLastResponse();
    FStatusCode = ReplyCode(FLastResponse);
    if (FStatusCode != 226 && FStatusCode != 250) {
        // A full disk (552), a refused write (553), a lost connection (426):
        // the server's own word on why the file is not whole.
        DoDisplay(QStringLiteral("! STOR Failed"));
        FailRequest(TFailureKind::Reply, FStatusCode, FLastResponse);
        return;
    }
    if (!UploadEnded) {
        // The server calls the file complete before we ended it.
        FailRequest(UploadCutKind, 426,
                    UploadCutShort.isEmpty()
                        ? QStringLiteral("426 Upload cut short: the server ended it before the client - ") + FLastResponse
                        : UploadCutShort);
        return;
    }
    FinalReplySeen = true;
    if (!DataClosedSeen) {
        // The server has read our end and holds every byte: no need to wait
        // for its close. Ours completes the request.
        DataSocket->Close();
        return;
    }
    Next3PutAsync();
}

void TCustomFtpCli::Next3PutAsync()
{
    // Runs on the final reply and on the data close; the later of the two completes.
    if (!FinalReplySeen || !DataClosedSeen)
        return;
    // The server's word after our end: it holds every byte we wrote, also
    // the last few whose acknowledgement the closing socket did not read.
    FByteCount = DataSocket->PayloadWritten();
    ShowTransferStats();
    FRequestResult = 0;
    FinishRequest(0);
}

void TCustomFtpCli::UploadDataReady()
{
    UploadDataUp = true;
    StartPayloadWhenReady();
}

// The payload starts when the server has said yes and the data connection
// (with its TLS) is up, in whichever order those come.
void TCustomFtpCli::StartPayloadWhenReady()
{
    if (!UploadAccepted || !UploadDataUp || UploadSending || UploadEnded || DoneReported)
        return;
    if (DataClosedSeen) {
        // Gone before a byte could go: nothing can be sent to the file.
        FailRequest(UploadCutKind, 426, UploadCutShort);
        return;
    }
    if (UploadStopAsked) {
        EndUploadData();
        return;
    }
    TransferBeginTick = GetTickCount();
    if (!DataSocket->StartPayload(Payload)) {
        FailRequest(TFailureKind::Local, 550, QStringLiteral("550 Upload could not start on the data connection"));
        return;
    }
    UploadSending = true;
    UploadCounting = true;
}

// Every byte of the payload is in the kernel: the sending side shuts down
// (TLS: its close first), the server reads to the end and closes, and the
// connection stays open meanwhile so that what it acknowledges is still read.
void TCustomFtpCli::EndUploadData()
{
    UploadSending = false;
    UploadEnded = true;
    DataSocket->Shutdown(1);
}

void TCustomFtpCli::DataSocketPutPayloadDone(TWSocket *Sender, uint16_t ErrCode)
{
    Q_UNUSED(Sender);
    Q_UNUSED(ErrCode);
    if (!UploadSending || DataSocket->State() != wsConnected)
        return;
    EndUploadData();
}

// Payload the server acknowledged is the upload's data arriving: the first
// is its first byte, and each one is seen against a byte limit. Nothing
// comes after the payload's end, and nothing need: the count is settled by
// the server's reply, and a limit has already stopped the upload by then.
void TCustomFtpCli::DataSocketPutPayloadAcked(TWSocket *Sender, uint16_t ErrCode)
{
    Q_UNUSED(Sender);
    Q_UNUSED(ErrCode);
    if (UploadCounting && !DoneReported)
        DoProgress();
}

void TCustomFtpCli::DataSocketPutDataAvailable(TWSocket *Sender, uint16_t ErrCode)
{
    Q_UNUSED(Sender);
    Q_UNUSED(ErrCode);
    DataSocket->Discard(DropBlockSize);
}

void TCustomFtpCli::DataSocketPutSessionClosed(TWSocket *Sender, uint16_t ErrCode)
{
    Q_UNUSED(Sender);
    // The socket keeps what was acknowledged when its descriptor went.
    FByteCount = DataSocket->PayloadAcked();
    UploadCounting = false;
    UploadSending = false;
    DataClosedSeen = true;
    DataCloseError = ErrCode;
    if (DoneReported || FFtpState == fstAborting)
        return; // our own close after the request ended, or an abort
    if (!UploadEnded) {
        // Before our end: whatever the server stored is not the whole upload.
        // Its final reply, still to come, usually says why (552, 426).
        const bool Tls = (ErrCode == WSATLS_FAILED || ErrCode == WSATLS_TRUNCATED) && DataTls;
        UploadCutKind = Tls ? TFailureKind::Tls : TFailureKind::Network;
        UploadCutShort = Tls ? QStringLiteral("426 ") + DataTls->FailureText()
                         : ErrCode != 0
                             ? QStringLiteral("426 Data connection broken during upload - ") + SocketErrorText(ErrCode)
                             : QStringLiteral("426 Data connection closed by the server during upload");
        DoDisplay(QStringLiteral("! ") + UploadCutShort.mid(4));
        return;
    }
    // After our end the server's reply alone tells whether the file is
    // whole: a close without TLS's goodbye loses nothing of ours.
    Next3PutAsync();
}
