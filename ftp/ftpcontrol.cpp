#include "ftp/customftpcli.h"

#include "ftp/ftpreplyfields.h"
#include "platform/connectrace.h"
#include "platform/wsocket.h"

#include <cstring>

namespace {

constexpr int32_t ReceiveLimit = 4095; // bytes held; one more for the zero after them
constexpr int ResponseLogLimit = 65536;
// Reply lines dispatched per data event. Every line may be shown, and a server
// that sends short lines without end fits over a thousand of them in the
// buffer; taken all at once by ten connections they would hold the event loop
// (timers, input, the stop) for a large part of a second. Real replies are a
// few lines long.
constexpr int LinesPerEvent = 64;

// Reply lines are bytes; one character per byte keeps every byte as it came.
QString lineText(const char *bytes, int32_t length)
{
    return QString::fromLatin1(bytes, length);
}

// Delphi-style trim: spaces and control characters at both ends.
QString trimmedLine(const QString &Line)
{
    qsizetype first = 0;
    qsizetype last = Line.size();
    while (first < last && Line.at(first).unicode() <= ' ')
        ++first;
    while (last > first && Line.at(last - 1).unicode() <= ' ')
        --last;
    return Line.mid(first, last - first);
}

// 1-based position of Needle in Line is greater than 5.
bool foundAfterPosition5(const QString &Line, const QString &Needle)
{
    return Line.indexOf(Needle) + 1 > 5;
}

} // namespace

void TCustomFtpCli::OpenAsync()
{
    if (!EnsureIdle())
        return;
    if (FIsConnected) {
        ReportLocalError(QStringLiteral("FTP component already connected"));
        return;
    }
    if (!HighLevelActive)
        FRequestType = ftpOpenAsync;
    DoneReported = false;
    ReceiveCount = 0;
    ReceiveBuffer[0] = 0;
    InsideLongLine = false;
    RepliesOwed = 0;
    FRequestResult = 0;
    ResolvedAddress.clear();
    FMlstFacts.clear();
    FServerFeatures = 0;
    FControlTls.reset();
    DataProtected = false;
    ControlSocket->OnTransportReady = nullptr;
    SetFtpState(fstResolving);
    const QString Host = FConnectionType == ftpProxy ? ProxyServer : HostName;
    ControlSocket->SocketFamily = SocketFamily;
    try {
        ControlSocket->DnsLookup(Host);
    } catch (const Exception &E) {
        // A lookup that cannot even start fails like one that found nothing,
        // so the open still ends in exactly one completion.
        FailRequest(TFailureKind::Network, 500, QStringLiteral("500 DNS lookup error - ") + ExceptionMessage(E));
    }
}

void TCustomFtpCli::ControlSocketDnsLookupDone(TWSocket *Sender, uint16_t ErrCode)
{
    Q_UNUSED(Sender);
    // A lookup that outlived its open (aborted, or overtaken by QUIT) must not
    // start a connection nobody waits for.
    if (FFtpState != fstResolving)
        return;
    if (ErrCode != 0) {
        FailRequest(TFailureKind::Network, 500, QStringLiteral("500 DNS lookup error - ") + SocketErrorText(ErrCode),
                    ErrCode);
        return;
    }
    ResolvedAddress = ControlSocket->DnsResult();
    ControlSocket->Addr = ResolvedAddress;
    ControlSocket->LocalAddr = LocalAddr;
    ControlSocket->Interface = Interface;
    ControlSocket->Proto = QStringLiteral("tcp");
    ControlSocket->Port = FConnectionType == ftpProxy && !ProxyPort.isEmpty() ? ProxyPort : Port;
    SetFtpState(fstAwaitingGreeting);
    const QStringList Addresses = ControlSocket->DnsResultList();
    if (Addresses.size() > 1) {
        // A name with several addresses (IPv6 and IPv4, typically): the
        // first to answer carries the session, so an unreachable family
        // costs a quarter of a second, not a connect timeout.
        ControlRace->Start(Addresses, ControlSocket->Port, LocalAddr, Interface);
        return;
    }
    try {
        ControlSocket->Connect();
    } catch (const Exception &E) {
        FailRequest(TFailureKind::Local, 500, QStringLiteral("500 ") + ExceptionDescription(E));
    }
}

void TCustomFtpCli::ControlSocketSessionConnected(TWSocket *Sender, uint16_t ErrCode)
{
    Q_UNUSED(Sender);
    if (ErrCode == 0) {
        FIsConnected = true; // the greeting decides the open
        if (Security == ftpSecImplicit)
            StartControlTls();
        return;
    }
    DoneHandler = nullptr;
    FailRequest(TFailureKind::Network, 500, QStringLiteral("500 Connect error - ") + SocketErrorText(ErrCode), ErrCode);
    ControlSocket->Close();
    SetFtpState(fstReady);
}

void TCustomFtpCli::ControlRaceDone(int Handle, uint16_t ErrCode, const QString &Address)
{
    if (FFtpState != fstAwaitingGreeting) {
        TWSocket::RefuseHandle(Handle);
        return;
    }
    if (Handle < 0) {
        // Every address failed: reported as a single one's failure, with the last error.
        ControlSocketSessionConnected(ControlSocket, ErrCode ? ErrCode : uint16_t(WSAECONNREFUSED));
        return;
    }
    ResolvedAddress = Address;
    ControlSocket->Addr = Address;
    try {
        ControlSocket->Dup(Handle);
    } catch (const Exception &E) {
        TWSocket::RefuseHandle(Handle);
        FailRequest(TFailureKind::Local, 500, QStringLiteral("500 ") + ExceptionDescription(E));
        SetFtpState(fstReady);
        return;
    }
    ControlSocketSessionConnected(ControlSocket, 0);
}

// The end of the next line among the bytes held: the index just past its line
// end, or 0 when no complete line is there. Explicit lengths throughout: a zero
// byte inside the stream is an ordinary character. A full buffer without a
// line end is handed out whole as one over-long line, so a server cannot stall
// the connection or push the lines after it out of reach.
int32_t TCustomFtpCli::FindReplyLineEnd(int32_t &LineLength) const
{
    const bool AcceptLF = Options.test(ftpAcceptLF);
    int32_t From = 0;
    while (From < ReceiveCount) {
        const void *Found = std::memchr(ReceiveBuffer + From, '\n', size_t(ReceiveCount - From));
        if (!Found)
            break;
        const int32_t Lf = int32_t(static_cast<const char *>(Found) - ReceiveBuffer);
        if (AcceptLF || (Lf > 0 && ReceiveBuffer[Lf - 1] == '\r')) {
            LineLength = AcceptLF ? Lf : Lf - 1;
            return Lf + 1;
        }
        From = Lf + 1; // a lone LF is text when only CR LF ends a line
    }
    if (ReceiveCount < ReceiveLimit)
        return 0;
    // Without a line end: keep a trailing CR back when it may be the first
    // half of a CR LF that is still on its way.
    int32_t Length = ReceiveCount;
    if (!AcceptLF && ReceiveBuffer[Length - 1] == '\r')
        --Length;
    LineLength = Length;
    return Length;
}

int TCustomFtpCli::ReceiveControlBytes(char *Buffer, int32_t Room)
{
    return ControlSocket->Receive(Buffer, Room);
}

void TCustomFtpCli::ControlSocketDataAvailable(TWSocket *Sender, uint16_t ErrCode)
{
    Q_UNUSED(Sender);
    if (!ReceiveMoreReplyBytes())
        return;
    TakeReplyLines(ErrCode, LinesPerEvent);
}

bool TCustomFtpCli::ReceiveMoreReplyBytes()
{
    const int32_t Room = ReceiveLimit - ReceiveCount;
    if (Room <= 0)
        return true;
    const int Len = ReceiveControlBytes(ReceiveBuffer + ReceiveCount, Room);
    if (Len <= 0)
        return false;
    ReceiveCount += Len;
    ReceiveBuffer[ReceiveCount] = 0;
    return true;
}

// The lines held back by the per-event budget, taken after the other work
// of the event loop. Receiving again first matters: a full buffer has left
// the socket waiting for a receive before it reports anything more.
void TCustomFtpCli::TakeHeldBackReplyLines()
{
    if (!MoreLinesPosted || Destroying)
        return; // taken already, by the close
    MoreLinesPosted = false;
    ReceiveMoreReplyBytes();
    TakeReplyLines(0, LinesPerEvent);
}

void TCustomFtpCli::TakeReplyLines(uint16_t ErrCode, int MaxLines)
{
    while (ReceiveCount > 0 && !Destroying) {
        int32_t LineLength = 0;
        const int32_t Taken = FindReplyLineEnd(LineLength);
        if (Taken == 0)
            return; // the rest of the line comes with a later event
        if (MaxLines == 0) {
            if (!MoreLinesPosted) {
                MoreLinesPosted = true;
                QMetaObject::invokeMethod(this, [this] { TakeHeldBackReplyLines(); }, Qt::QueuedConnection);
            }
            return;
        }
        if (MaxLines > 0)
            --MaxLines;

        auto dropTaken = [this, Taken] {
            // The zero byte after the held bytes moves along with them.
            ReceiveCount -= Taken;
            std::memmove(ReceiveBuffer, ReceiveBuffer + Taken, size_t(ReceiveCount) + 1);
        };
        QString Line = lineText(ReceiveBuffer, LineLength);
        while (Line.endsWith(QLatin1Char('\r')) || Line.endsWith(QLatin1Char('\n')))
            Line.chop(1);
        const bool Piece = Taken == LineLength; // over-long text cut without a line end
        const bool EndOfPieces = InsideLongLine && !Piece && Line.isEmpty();
        InsideLongLine = Piece;
        if (EndOfPieces) {
            // The line end of an over-long line handed out in pieces: it ends
            // that line and is no line of its own.
            dropTaken();
            continue;
        }
        FLastResponse = Line;
        if (FResponseLog.size() < ResponseLogLimit)
            FResponseLog += FLastResponse + QStringLiteral("\r\n");
        if (OnResponse)
            OnResponse(this);
        dropTaken();

        if (!DispatchReplyLine(ErrCode))
            return;
    }
}

// Hands one line to whoever waits for it in the current state. Returns false
// when no further line may be taken out in this event.
bool TCustomFtpCli::DispatchReplyLine(uint16_t ErrCode)
{
    const bool DigitLed = IsDigitLed(FLastResponse);
    bool Continuation = false;
    const int32_t Code = ReplyCode(FLastResponse, &Continuation);
    // A 1xx only announces that the final reply is still to come.
    const bool FinalReply = DigitLed && !Continuation && (Code < 100 || Code > 199);

    if (FFtpState != fstAwaitingGreeting && DigitLed && !Continuation && RepliesOwed > 1) {
        // The server answers in the order the commands went out: while an
        // earlier command (a RETR given up on, say) still owes its reply,
        // this line is that one's. Judged as the answer to the command now
        // waiting, it would fail it with a code that is not its own.
        ShowLastResponse();
        if (FinalReply)
            --RepliesOwed;
        return true;
    }
    if (FinalReply && RepliesOwed > 0)
        --RepliesOwed;

    switch (FFtpState) {
    case fstAwaitingGreeting:
        ShowLastResponse();
        if (!DigitLed)
            return true;
        FStatusCode = Code;
        if (Continuation)
            return true;
        if (Code == 220) {
            SetFtpState(fstGreeted);
            if (OnSessionConnected)
                OnSessionConnected(this, ErrCode);
            if (Security == ftpSecExplicit && !FControlTls) {
                AuthTlsAsync();
                return true;
            }
            FinishRequest(0);
            return true;
        }
        // Refused at the door: the close event completes the open.
        MarkFailed();
        FRequestResult = FStatusCode;
        ControlSocket->Close();
        return false;

    case fstAwaitingReply:
        RecordFeatureLine();
        if (!DigitLed) {
            ShowLastResponse();
            return true;
        }
        FStatusCode = Code;
        if (Continuation) {
            ShowLastResponse();
            return true;
        }
        if (!NextHandler) {
            ReportLocalError(QStringLiteral("Program error: FNext is nil"));
            return false;
        }
        (this->*NextHandler)();
        return true;

    default:
        ShowLastResponse(); // nobody waits for it
        return true;
    }
}

void TCustomFtpCli::RecordFeatureLine()
{
    if (CurrentStep == stepMlst) {
        if (FLastResponse.size() > 4 && FLastResponse.at(0) == QLatin1Char(' ') && FStatusCode == 250)
            MlstFactLine = trimmedLine(FLastResponse);
        return;
    }
    if (CurrentStep != stepFeat)
        return;

    const QString Line = trimmedLine(FLastResponse);
    auto startsWith = [&Line](const char *Text) { return Line.startsWith(QLatin1String(Text)); };
    auto equals = [&Line](const char *Text) { return Line == QLatin1String(Text); };

    if (startsWith("MDTM YYYYMMDDHHMMSS[+-TZ]"))
        FServerFeatures |= 0x0008;
    if (equals("MDTM"))
        FServerFeatures |= 0x0010;
    if (equals("SIZE"))
        FServerFeatures |= 0x0002;
    if (equals("REST STREAM"))
        FServerFeatures |= 0x0004;
    if (startsWith("MLST")) {
        FServerFeatures |= 0x0020;
        if (Line.size() > 6)
            FMlstFacts = trimmedLine(Line.mid(5, 99));
    }
    if (equals("MFMT"))
        FServerFeatures |= 0x0040;
    if (equals("MD5"))
        FServerFeatures |= 0x0080;
    if (startsWith("AUTH")) {
        if (foundAfterPosition5(Line, QStringLiteral("SSL")))
            FServerFeatures |= 0x0100;
        if (foundAfterPosition5(Line, QStringLiteral("TLS")))
            FServerFeatures |= 0x0200;
    }
    if (startsWith("PROT")) {
        if (foundAfterPosition5(Line, QStringLiteral("C")))
            FServerFeatures |= 0x0800;
        if (foundAfterPosition5(Line, QStringLiteral("P")))
            FServerFeatures |= 0x0400;
    }
    if (equals("PBSZ"))
        FServerFeatures |= 0x4000;
    if (equals("CCC"))
        FServerFeatures |= 0x2000;
    if (startsWith("XCRC"))
        FServerFeatures |= 0x8000;
    if (startsWith("MODE Z"))
        FServerFeatures |= 0x1000;
}

// A clean close still cuts short a download whose final reply has not come,
// and a sequence, which has steps left that need the connection: that is a
// failure of the request, not its end. Elsewhere (a single command, the
// open) the request ends with what it had, as it always has.
QString TCustomFtpCli::FailureOfCleanClose() const
{
    if (DoneReported || FFtpState == fstAborting)
        return {};
    const bool Cut = TransferRunning() ? !FinalReplySeen : HighLevelActive && CurrentStep != stepQuit;
    if (!Cut)
        return {};
    if (FFtpState == fstAwaitingGreeting)
        return QStringLiteral("500 Control connection closed - no greeting");
    return QStringLiteral("500 Control connection closed - no final reply to ") + PendingVerb;
}

void TCustomFtpCli::ControlSocketSessionClosed(TWSocket *Sender, uint16_t ErrCode)
{
    Q_UNUSED(Sender);
    if (Destroying)
        return;
    // Lines the per-event budget held back (a 226, say) come before the close.
    if (MoreLinesPosted) {
        MoreLinesPosted = false;
        TakeReplyLines(0, -1);
        if (Destroying)
            return;
    }
    const QString CleanCloseFailure = FailureOfCleanClose();
    // The final reply came and the data is still on its way: the data
    // connection's close completes the download, with every byte counted.
    const bool DataStillComing = ErrCode == 0 && FFtpState != fstAborting && DownloadRunning() && FinalReplySeen
                                 && !DataClosedSeen;
    RepliesOwed = 0;
    if (FIsConnected) {
        FIsConnected = false;
        if (FFtpState != fstAborting)
            SetFtpState(fstClosed);
        if (OnSessionClosed)
            OnSessionClosed(this, ErrCode);
    }
    if (FFtpState != fstAborting && !DataStillComing)
        SetFtpState(fstStepDone);
    if (ErrCode == WSATLS_FAILED || ErrCode == WSATLS_TRUNCATED)
        FailRequest(TFailureKind::Tls, 500, QStringLiteral("500 Control connection closed - ") + ControlTlsFailureText(),
                    ErrCode);
    else if (ErrCode != 0)
        FailRequest(TFailureKind::Network, 500,
                    QStringLiteral("500 Control connection closed - ") + SocketErrorText(ErrCode));
    else if (!CleanCloseFailure.isEmpty())
        FailRequest(TFailureKind::Network, 500, CleanCloseFailure);
    else if (!DataStillComing)
        FinishRequest(uint16_t(FRequestResult));
}

QByteArray TCustomFtpCli::CommandLine(const QString &Cmd)
{
    return Cmd.toLatin1() + "\r\n";
}

void TCustomFtpCli::SendCommand(QString Cmd)
{
    if (OnCommand)
        OnCommand(this, Cmd);

    // The password never reaches the log; the server gets it unchanged.
    static const QString PassPrefix = QStringLiteral("PASS ");
    DoDisplay(QStringLiteral("> ") + (Cmd.startsWith(PassPrefix) ? PassPrefix + QStringLiteral("***") : Cmd));

    if (ControlSocket->State() == wsConnected) {
        ControlSocket->SendStr(CommandLine(Cmd));
        ++RepliesOwed;
        PendingVerb = Cmd.section(QLatin1Char(' '), 0, 0);
        return;
    }

    // The connection went away under us: answer the command ourselves.
    const bool Quit = Cmd == QLatin1String("QUIT");
    FStatusCode = Quit ? 200 : 550;
    DoneHandler = nullptr;
    AfterReplyHandler = nullptr;
    FIsConnected = false;
    if (Quit) {
        FRequestResult = FStatusCode;
        FLastResponse = QStringLiteral("200 not connected");
        FinishRequest(0);
    } else {
        FailRequest(TFailureKind::Network, 550, QStringLiteral("550 not connected"));
    }
}

int TCustomFtpCli::ControlHandle() const
{
    return ControlSocket ? ControlSocket->HSocket() : -1;
}
