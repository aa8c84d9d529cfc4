/*
 * Puts single FTP commands on the control connection and judges their replies. A command method
 * fills in the verb, its argument and the codes it accepts; StartCommand notes the step, and
 * ExecCommand checks the state, arms the reply handling and sends. DispatchReplyLine later calls
 * ReplyHandler through NextHandler, which compares the code, lets PostReplyParse store the fields
 * for CurrentStep, and then runs the continuation or FinishRequest. A usage error is reported
 * inside the call and sends nothing.
 */
#include "ftp/customftpcli.h"

#include "platform/bufferedfilestream.h"
#include "ftp/ftpreplyfields.h"
#include "platform/connectrace.h"
#include "platform/wsocket.h"

namespace {

// Three commands must get through whatever state the component is in: they
// are how a caller gets out of a stuck or broken session.
bool skipsReadinessChecks(const QString &Cmd)
{
    return Cmd == QLatin1String("ABOR") || Cmd == QLatin1String("STAT") || Cmd == QLatin1String("QUIT");
}

// "yyyymmddhhnnss" as MDTM and MFMT expect it.
QString commandTime(const QDateTime &Time)
{
    // Prints the fields of Time as they stand, without converting them, so the value has to be in
    // UTC already for MFMT and for the "+0" that MdtmYYYYAsync appends.
    return Time.toString(QStringLiteral("yyyyMMddHHmmss"));
}

// The 14 digits of an MDTM reply as a time of day in UTC; invalid when they are not.
QDateTime replyTime(const QString &Word)
{
    if (Word.size() < 14)
        return {};
    bool ok[6] = {};
    const int Year = Word.mid(0, 4).toInt(&ok[0]);
    const int Month = Word.mid(4, 2).toInt(&ok[1]);
    const int Day = Word.mid(6, 2).toInt(&ok[2]);
    const int Hour = Word.mid(8, 2).toInt(&ok[3]);
    const int Minute = Word.mid(10, 2).toInt(&ok[4]);
    const int Second = Word.mid(12, 2).toInt(&ok[5]);
    for (bool b : ok) {
        if (!b)
            return {};
    }
    // Anything after the 14 digits is ignored: "20240131235959.123" gives 2024-01-31 23:59:59.
    // Digits that name no real date, such as month 13, give an invalid result.
    return QDateTime(QDate(Year, Month, Day), QTime(Hour, Minute, Second), Qt::UTC);
}

} // namespace

void TCustomFtpCli::ExecCommand(TFtpRequest RqType, const QString &Cmd, std::initializer_list<uint16_t> Codes,
                                TContinuation After)
{
    if (!skipsReadinessChecks(Cmd)) {
        if (!EnsureIdle())
            return;
        if (!FIsConnected) {
            ReportLocalError(QStringLiteral("FTP component not connected"));
            return;
        }
    }
    // Inside a sequence the type stays that of the whole sequence, because MessageWindowProc hands
    // FRequestType to OnRequestDone.
    if (!HighLevelActive)
        FRequestType = RqType;

    size_t i = 0;
    for (uint16_t Code : Codes) {
        if (i >= std::size(AcceptedCodes) - 1)
            break; // at most 15 codes; the last entry ends the list
        AcceptedCodes[i++] = Code;
    }
    // Codes of an earlier, longer list may remain behind this zero, so readers must stop at it. An
    // empty list puts it in entry 0, which ReplyHandler takes as "any code below 500".
    AcceptedCodes[i] = 0;

    FResponseLog.clear();
    // Re-arms FinishRequest, which returns at once while this is set. It and the handlers must be
    // in place before SendCommand, since without a connection SendCommand ends the request within
    // the call.
    DoneReported = false;
    NextHandler = &TCustomFtpCli::ReplyHandler;
    AfterReplyHandler = After;
    // MarkFailed keeps only the first line it is given, so text left from an earlier command would
    // hide this one's failure.
    FErrorMessage.clear();
    SetFtpState(fstAwaitingReply);
    SendCommand(Cmd);
}

void TCustomFtpCli::ReplyHandler()
{
    ShowLastResponse();
    bool Continuation = false;
    FStatusCode = ReplyCode(FLastResponse, &Continuation);
    if (!IsDigitLed(FLastResponse) || Continuation)
        return;

    bool Accepted = false;
    if (AcceptedCodes[0] == 0) {
        Accepted = FStatusCode < 500; // no list: anything short of an error
    } else {
        for (uint32_t Code : AcceptedCodes) {
            if (Code == 0)
                break;
            if (Code == uint32_t(FStatusCode)) {
                Accepted = true;
                break;
            }
        }
    }
    if (Accepted) {
        FRequestResult = 0;
    } else {
        // For example, "550 No such directory" after CWD matches none of 200, 250 and 257: the
        // result becomes 550, the line is kept as the error, and FinishRequest(550) ends a running
        // sequence instead of calling its DoneHandler.
        FRequestResult = FStatusCode;
        MarkFailed();
    }

    // 229 answers EPSV and 227 answers PASV. FinishRequest leaves this state alone when a sequence
    // goes on, and EnsureIdle lets the next command through in it.
    if (FPassive && FStatusCode == (ExtendedDataConn ? 229 : 227)) {
        SetFtpState(fstPassiveReply);
        PassiveReply = FLastResponse;
    }
    // ModeZAsync only notes the wish; the mode counts as changed once the server confirms it, and
    // a refusal leaves the old one in force.
    if (CurrentStep == stepModeZ && FStatusCode == 200)
        CompressionInUse = CompressionWanted;

    // Comes before the continuation and FinishRequest, so that whatever runs next finds the parsed
    // fields filled in.
    PostReplyParse();

    // The continuation runs after a refused reply too; one that depends on success has to look at
    // FRequestResult itself.
    if (AfterReplyHandler)
        (this->*AfterReplyHandler)();
    else
        FinishRequest(uint16_t(FRequestResult));
}

void TCustomFtpCli::PostReplyParse()
{
    // A refused reply carries no fields, so the values of the last accepted one stay as they were.
    if (FRequestResult != 0)
        return;
    const QByteArray Line = FLastResponse.toLatin1();
    int32_t Code = 0;
    const char *p = ReadInteger(Line.constData(), Code); // the fields follow the code
    switch (CurrentStep) {
    case stepProt:
        DataProtected = true;
        break;
    case stepCwd:
    case stepMkd:
    case stepPwd:
    case stepCdup:
        ReadQuoted(p, FReplyDirectory);
        break;
    case stepSize:
        ReadInt64(p, FRemoteFileSize);
        break;
    case stepMdtm:
        if (Code == 213) {
            QString Word;
            ReadWord(p, Word);
            FRemoteFileTime = replyTime(Word);
        } else {
            FRemoteFileTime = QDateTime();
        }
        break;
    case stepMd5:
    case stepXCrc:
        if (Code == 251 || Code == 250) {
            // The checksum is the last word of the line, after any file name.
            QString Word;
            while (*p) {
                QString Next;
                p = ReadWord(p, Next);
                // An empty word must not replace the checksum already found.
                if (!Next.isEmpty())
                    Word = Next;
            }
            ChecksumWord = Word;
        }
        break;
    default:
        break;
    }
}

void TCustomFtpCli::StartCommand(TFtpRequest RqType, TFtpStep Step, const QString &Cmd,
                                 std::initializer_list<uint16_t> Codes)
{
    CurrentStep = Step;
    ExecCommand(RqType, Cmd, Codes, nullptr);
}

void TCustomFtpCli::UserAsync()
{
    if (UserName.isEmpty()) {
        ReportLocalError(QStringLiteral("UserName empty"));
        return;
    }
    QString Cmd = QStringLiteral("USER ") + UserName;
    if (FConnectionType == ftpProxy) {
        // The proxy learns the real server from the user name.
        Cmd += QLatin1Char('@') + HostName;
        // The port is added only when it is not the standard one: "joe" for myhost on port 2121
        // sends "USER joe@myhost:2121", on port 21 just "USER joe@myhost".
        if (Port.compare(QLatin1String("ftp"), Qt::CaseInsensitive) != 0
            && Port.compare(QLatin1String("21"), Qt::CaseInsensitive) != 0)
            Cmd += QLatin1Char(':') + Port;
    }
    // 331 asks for the password, 230 means already logged in; both count as success, and
    // FStatusCode tells them apart.
    StartCommand(ftpUserAsync, stepUser, Cmd, {331, 230});
}

void TCustomFtpCli::PassAsync()
{
    if (PassWord.isEmpty()) {
        ReportLocalError(QStringLiteral("Password empty"));
        return;
    }
    // 332 means the server also wants an account, which AcctAsync sends.
    StartCommand(ftpPassAsync, stepPass, QStringLiteral("PASS ") + PassWord, {230, 332});
}

void TCustomFtpCli::CwdAsync()
{
    if (HostDirName.isEmpty()) {
        ReportLocalError(QStringLiteral("HostDirName empty"));
        return;
    }
    StartCommand(ftpCwdAsync, stepCwd, QStringLiteral("CWD ") + HostDirName, {200, 250, 257});
}

void TCustomFtpCli::TypeSetAsync()
{
    StartCommand(ftpTypeSetAsync, stepType, QStringLiteral("TYPE ") + QLatin1Char(FTypeChar), {200});
}

void TCustomFtpCli::TypeBinaryAsync()
{
    SetBinary(true);
    TypeSetAsync();
}

void TCustomFtpCli::TypeAsciiAsync()
{
    SetBinary(false);
    TypeSetAsync();
}

void TCustomFtpCli::QuitAsync()
{
    CloseLocalStream();
    CurrentStep = stepQuit;
    // Bypasses StartCommand because QUIT needs a continuation: the request ends with the closing
    // of the connection, not with the 221. If the socket is not connected, SendCommand drops the
    // continuation and reports success itself.
    ExecCommand(ftpQuitAsync, QStringLiteral("QUIT"), {221}, &TCustomFtpCli::QuitCloseControl);
}

// After the QUIT reply: closing the socket runs the close handling, which
// completes the request.
void TCustomFtpCli::QuitCloseControl()
{
    if (ControlSocket->State() == wsClosed) {
        // Already gone (the server closed with its reply): nothing would fire.
        ControlSocketSessionClosed(ControlSocket, 0);
        return;
    }
    ControlSocket->Close();
}

void TCustomFtpCli::AbortAsync()
{
    // Read before the state is overwritten. While fstAborting is set, a late lookup result is
    // ignored, a late race winner is refused, and the close handler does not treat the close as a
    // cut-off request.
    const bool WasResolving = FFtpState == fstResolving;
    SetFtpState(fstAborting);
    CloseLocalStream();
    if (WasResolving)
        ControlSocket->CancelDnsLookup();
    ControlRace->Cancel();
    ControlSocket->Abort();
    DataSocket->Abort();
    FIsConnected = false;
    SetFtpState(fstReady);
}

void TCustomFtpCli::AbortXferAsync()
{
    // Unlike AbortAsync this keeps the control connection. If an earlier command still owes its
    // reply, RepliesOwed goes from 1 to 2: a 426 is then counted off as that command's, and the
    // following 226 answers the ABOR.
    StartCommand(ftpAbortXferAsync, stepAbor, QStringLiteral("ABOR"), {});
}

// ---- Single commands the program itself does not use ------------------------

void TCustomFtpCli::AcctAsync()
{
    if (Account.isEmpty()) {
        ReportLocalError(QStringLiteral("Account empty!"));
        return;
    }
    StartCommand(ftpAccountAsync, stepAcct, QStringLiteral("ACCT ") + Account, {230, 202});
}

void TCustomFtpCli::CDupAsync()
{
    StartCommand(ftpCDupAsync, stepCdup, QStringLiteral("CDUP"), {250, 257});
}

void TCustomFtpCli::PwdAsync()
{
    StartCommand(ftpPwdAsync, stepPwd, QStringLiteral("PWD"), {250, 257});
}

void TCustomFtpCli::SystAsync()
{
    StartCommand(ftpSystAsync, stepSyst, QStringLiteral("SYST"), {215});
}

void TCustomFtpCli::SizeAsync()
{
    // Cleared first, so a refused SIZE leaves 0 and not the size of another file.
    FRemoteFileSize = 0;
    StartCommand(ftpSizeAsync, stepSize, QStringLiteral("SIZE ") + HostFileName, {213});
}

void TCustomFtpCli::MkdAsync()
{
    StartCommand(ftpMkdAsync, stepMkd, QStringLiteral("MKD ") + HostFileName, {200, 250, 257});
}

void TCustomFtpCli::RmdAsync()
{
    StartCommand(ftpRmdAsync, stepRmd, QStringLiteral("RMD ") + HostFileName, {200, 250, 257});
}

void TCustomFtpCli::DeleAsync()
{
    StartCommand(ftpDeleAsync, stepDele, QStringLiteral("DELE ") + HostFileName, {200, 250, 257});
}

void TCustomFtpCli::RenFromAsync()
{
    StartCommand(ftpRenFromAsync, stepRnfr, QStringLiteral("RNFR ") + HostFileName, {350});
}

void TCustomFtpCli::RenToAsync()
{
    // The new name is taken from LocalFileName, as HostFileName holds the old one for RNFR. The
    // server expects this command directly after an accepted RNFR.
    StartCommand(ftpRenToAsync, stepRnto, QStringLiteral("RNTO ") + LocalFileName, {200, 250, 257});
}

void TCustomFtpCli::QuoteAsync()
{
    // LocalFileName is the whole command line here. The readiness checks compare that text, so
    // exactly "STAT", "ABOR" or "QUIT" goes out in any state.
    StartCommand(ftpQuoteAsync, stepQuote, LocalFileName, {});
}

void TCustomFtpCli::RestAsync()
{
    // In a sequence FRequestType names the sequence, which is how an upload is recognised; its
    // FRestartPosition is kept, since the local file's size says nothing about how much the server
    // has.
    const bool Upload = FRequestType == ftpRestPutAsync || FRequestType == ftpRestartPutAsync;
    if (!Upload && !Options.test(ftpNoAutoResumeAt))
        FRestartPosition = GetFileSize(LocalFileName); // resume where the local file ends
    if (FRestartPosition > 0) {
        StartCommand(ftpRestAsync, stepRest, QStringLiteral("REST ") + QString::number(FRestartPosition), {});
        return;
    }
    // Nothing to skip: done without asking the server.
    if (!EnsureIdle())
        return;
    if (!HighLevelActive)
        FRequestType = ftpRestAsync;
    CurrentStep = stepRest;
    // The previous step of a sequence left this set; without the reset FinishRequest would return
    // at once and the sequence would stop here.
    DoneReported = false;
    FRequestResult = 0;
    FinishRequest(0);
}

void TCustomFtpCli::FeatAsync()
{
    // The features stand in the lines before the final 211; RecordFeatureLine collects them as
    // they arrive, as long as CurrentStep is stepFeat.
    StartCommand(ftpFeatAsync, stepFeat, QStringLiteral("FEAT"), {211});
}

void TCustomFtpCli::MlstAsync()
{
    // The opening "250-" line sets FStatusCode to 250, which lets RecordFeatureLine keep the
    // space-led fact line after it; the closing "250 " line then ends the request.
    StartCommand(ftpMlstAsync, stepMlst, QStringLiteral("MLST ") + HostFileName, {250});
}

void TCustomFtpCli::MdtmAsync()
{
    StartCommand(ftpMdtmAsync, stepMdtm, QStringLiteral("MDTM ") + HostFileName, {213});
}

void TCustomFtpCli::MdtmYYYYAsync()
{
    StartCommand(ftpMdtmyyAsync, stepMdtmSet,
                 QStringLiteral("MDTM ") + commandTime(FRemoteFileTime) + QStringLiteral("+0 ") + HostFileName,
                 {213, 253});
}

void TCustomFtpCli::MfmtAsync()
{
    StartCommand(ftpMfmtAsync, stepMfmt,
                 QStringLiteral("MFMT ") + commandTime(FRemoteFileTime) + QLatin1Char(' ') + HostFileName, {213});
}

void TCustomFtpCli::Md5Async()
{
    StartCommand(ftpMd5Async, stepMd5, QStringLiteral("MD5 ") + HostFileName, {251});
}

void TCustomFtpCli::XCrcAsync()
{
    StartCommand(ftpXCrcAsync, stepXCrc, QStringLiteral("XCRC ") + HostFileName, {250});
}

void TCustomFtpCli::ModeZAsync(bool Compress)
{
    CompressionWanted = Compress;
    StartCommand(ftpModeZAsync, stepModeZ, Compress ? QStringLiteral("MODE Z") : QStringLiteral("MODE S"), {200});
}

void TCustomFtpCli::OptsAsync()
{
    StartCommand(ftpOptsAsync, stepOpts, QStringLiteral("OPTS MODE Z LEVEL 8"), {200});
}
