#include "ftp/customftpcli.h"

#include "platform/socketerror.h"
#include "platform/wsocket.h"
#include "tls/tlstransport.h"

// TLS on the control and data connections: AUTH TLS (or TLS from the first
// byte), the certificate's check before USER, PBSZ 0 and PROT P before the
// first download, and data connections that resume the control
// connection's session (servers refuse one that does not, with 522).

void TCustomFtpCli::StartControlTls()
{
    FControlTls = std::make_shared<TTlsTransport>(TlsContext, HostName, Port.toInt());
    ControlSocket->OnTransportReady = SocketEvent(&TCustomFtpCli::ControlTlsReady);
    ControlSocket->StartTransport(FControlTls);
}

// A failed opening or check ends the connection before anything else is
// sent: the open fails with the reason, and the reset tells the server that
// nothing more comes.
void TCustomFtpCli::ControlTlsReady(TWSocket *Sender, uint16_t ErrCode)
{
    Q_UNUSED(Sender);
    if (ErrCode != 0) {
        FailRequest(TFailureKind::Tls, 500, FControlTls->FailureText(), ErrCode);
        ControlSocket->Abort();
        return;
    }
    for (const QString &Line : FControlTls->HandshakeLines())
        DoDisplay(QStringLiteral("! ") + Line);
    if (Security == ftpSecImplicit)
        return; // the greeting, now secured, completes the open
    SetFtpState(fstGreeted);
    FinishRequest(0);
}

void TCustomFtpCli::AuthTlsAsync()
{
    // The greeting was the open's first step; AUTH TLS is the next one.
    SetFtpState(fstStepDone);
    CurrentStep = stepAuth;
    ExecCommand(FRequestType, QStringLiteral("AUTH TLS"), {234}, &TCustomFtpCli::AuthTlsReplied);
}

// A server that will not secure the session gets QUIT, the only other command
// ever sent in the clear, and the close ends the open with its refusal.
void TCustomFtpCli::AuthTlsReplied()
{
    if (FRequestResult != 0) {
        SendCommand(QStringLiteral("QUIT"));
        ControlSocket->Close();
        return;
    }
    // Whatever came in the clear behind the 234 was never protected: a
    // man in the middle could have put it there to pass for a reply that
    // came over TLS. It is dropped, with the rest of this event's lines.
    ReceiveCount = 0;
    ReceiveBuffer[0] = 0;
    InsideLongLine = false;
    MoreLinesPosted = false;
    StartControlTls();
}

QString TCustomFtpCli::ControlTlsFailureText() const
{
    return FControlTls ? FControlTls->FailureText() : QString();
}

void TCustomFtpCli::PbszAsync()
{
    StartCommand(ftpPbszAsync, stepPbsz, QStringLiteral("PBSZ 0"), {200});
}

void TCustomFtpCli::ProtAsync()
{
    StartCommand(ftpProtAsync, stepProt, QStringLiteral("PROT P"), {200});
}

TFtpSteps TCustomFtpCli::ProtectionSteps() const
{
    TFtpSteps Steps;
    if (Security != ftpSecNone && !DataProtected) {
        Steps.set(stepPbsz);
        Steps.set(stepProt);
    }
    return Steps;
}

void TCustomFtpCli::StartDataTls()
{
    const TTlsSession Resume = FControlTls ? FControlTls->Session() : TTlsSession();
    DataTls = std::make_shared<TTlsTransport>(TlsContext, HostName, Port.toInt(), Resume);
    DataSocket->OnTransportReady = SocketEvent(&TCustomFtpCli::DataTlsReady);
    DataSocket->StartTransport(DataTls);
}

void TCustomFtpCli::DataTlsReady(TWSocket *Sender, uint16_t ErrCode)
{
    Q_UNUSED(Sender);
    if (ErrCode == 0) {
        if (UploadTransfer)
            UploadDataReady();
        return;
    }
    FailRequest(TFailureKind::Tls, 550, DataTls->FailureText(), ErrCode);
}

// A data connection that ends with a broken layer (a record that failed its
// check, a close without close_notify) cut the file short, whatever the
// server's reply says.
void TCustomFtpCli::NoteDataTlsFailure(uint16_t ErrCode)
{
    if ((ErrCode != WSATLS_FAILED && ErrCode != WSATLS_TRUNCATED) || !DataTls)
        return;
    DoDisplay(QStringLiteral("! ") + DataTls->FailureText());
    MarkFailed(TFailureKind::Tls, DataTls->FailureText());
}
