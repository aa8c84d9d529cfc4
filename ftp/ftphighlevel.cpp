#include "ftp/customftpcli.h"

namespace {

TFtpSteps stepSet(std::initializer_list<TFtpStep> Steps)
{
    TFtpSteps Set;
    for (TFtpStep Step : Steps)
        Set.set(Step);
    return Set;
}

// The order in which a sequence runs its steps, whatever order the caller
// named them in.
constexpr TFtpStep StepOrder[] = {
    stepOpen, stepAuth, stepCcc, stepUser, stepPass, stepAcct, stepPbsz, stepProt, stepCwd,
    stepCdup, stepType, stepDataConn, stepRest, stepRetr, stepStor, stepAppe, stepList, stepNlst,
    stepSyst, stepMkd, stepRmd, stepRnfr, stepRnto, stepSize, stepDele, stepPwd, stepAbor,
    stepQuote, stepQuit, stepMlsd, stepModeZ, stepOpts,
};

} // namespace

void TCustomFtpCli::StartHighLevelAsync(TFtpRequest RqType, TFtpSteps Steps)
{
    if (FIsConnected && Steps.test(stepOpen)) {
        ReportLocalError(QStringLiteral("FTP component already connected"));
        return;
    }
    if (!EnsureIdle())
        return;
    SavedResponse = FLastResponse;
    SavedStatusCode = -1;
    FRequestType = RqType;
    FRequestResult = 0;
    PendingSteps = Steps;
    CurrentStep = stepNone;
    HighLevelResult = 0;
    HighLevelActive = true;
    FLastResponse.clear();
    FErrorMessage.clear();
    DoneHandler = nullptr;
    HighLevelAsync();
}

// Runs the next pending step; called again, as DoneHandler, each time a step
// succeeds. A failed step never comes back here: its completion ends the
// whole sequence with its code.
void TCustomFtpCli::HighLevelAsync()
{
    if (FFtpState == fstAborting) {
        PendingSteps.reset();
        HighLevelResult = 426;
        SetFailure(TFailureKind::Local, QStringLiteral("426 Operation aborted."));
    }
    DoneHandler = &TCustomFtpCli::HighLevelAsync;

    for (TFtpStep Step : StepOrder) {
        if (PendingSteps.test(Step) && RunStep(Step))
            return;
    }

    PendingSteps.reset();
    DoneHandler = nullptr;
    DoneReported = false;
    FinishRequest(uint16_t(HighLevelResult));
}

// Starts one step. Returns false when the step is passed over: AUTH and CCC
// (left pending: the open secures the session itself, and it is never given
// up) or a conditional step whose condition does not hold (taken out).
bool TCustomFtpCli::RunStep(TFtpStep Step)
{
    switch (Step) {
    case stepAuth:
    case stepCcc:
        return false;
    default:
        break;
    }

    PendingSteps.reset(Step);
    switch (Step) {
    case stepPass:
        if (CurrentStep == stepUser && FStatusCode != 331)
            return false; // USER alone logged us in
        break;
    case stepAcct:
        // Only a 332 asks for an account. Many servers log anonymous users in
        // on USER alone (230): ACCT then has nothing to answer, and with no
        // Account set it would stop the sequence without a completion.
        if ((CurrentStep != stepUser && CurrentStep != stepPass) || FStatusCode != 332)
            return false;
        break;
    case stepCwd:
        if (HostDirName.isEmpty())
            return false;
        break;
    case stepRetr:
        // A restart offset counts only when the server just accepted it.
        if (!(CurrentStep == stepRest && FRestartPosition >= 0 && FStatusCode == 350))
            FRestartPosition = 0;
        break;
    case stepQuit:
        // The sequence reports what came before QUIT, not its farewell.
        SavedResponse = FLastResponse;
        SavedStatusCode = FStatusCode;
        break;
    default:
        break;
    }

    CurrentStep = Step;
    switch (Step) {
    case stepOpen: OpenAsync(); break;
    case stepUser: UserAsync(); break;
    case stepPass: PassAsync(); break;
    case stepAcct: AcctAsync(); break;
    case stepCwd: CwdAsync(); break;
    case stepCdup: CDupAsync(); break;
    case stepType: TypeSetAsync(); break;
    case stepDataConn: PortAsync(); break;
    case stepRest: RestAsync(); break;
    case stepRetr: RetrAsync(); break;
    case stepSyst: SystAsync(); break;
    case stepMkd: MkdAsync(); break;
    case stepRmd: RmdAsync(); break;
    case stepRnfr: RenFromAsync(); break;
    case stepRnto: RenToAsync(); break;
    case stepSize: SizeAsync(); break;
    case stepDele: DeleAsync(); break;
    case stepPwd: PwdAsync(); break;
    case stepAbor: AbortXferAsync(); break;
    case stepQuote: QuoteAsync(); break;
    case stepQuit: QuitAsync(); break;
    case stepModeZ: ModeZAsync(CompressionWanted); break;
    case stepOpts: OptsAsync(); break;
    case stepPbsz: PbszAsync(); break;
    case stepProt: ProtAsync(); break;
    case stepStor: StorAsync(); break;
    case stepAppe: FailUnsupportedStep(QStringLiteral("APPE")); break;
    case stepList: FailUnsupportedStep(QStringLiteral("LIST")); break;
    case stepNlst: FailUnsupportedStep(QStringLiteral("NLST")); break;
    case stepMlsd: FailUnsupportedStep(QStringLiteral("MLSD")); break;
    default: FailUnsupportedStep(QStringLiteral("Step %1").arg(int(Step))); break;
    }
    return true;
}

// Listings and appends have no data path in this engine: such a step fails
// at once, like a command the server refused, instead of waiting forever.
void TCustomFtpCli::FailUnsupportedStep(const QString &What)
{
    DoneReported = false;
    FailRequest(TFailureKind::Local, 550, QStringLiteral("550 ") + What + QStringLiteral(" not supported"));
}

void TCustomFtpCli::GetAsync()
{
    StartHighLevelAsync(ftpGetAsync, stepSet({stepDataConn, stepRetr}) | ProtectionSteps());
}

void TCustomFtpCli::PutAsync()
{
    // A stop that comes while the data connection is set up still counts.
    UploadStopAsked = false;
    StartHighLevelAsync(ftpPutAsync, stepSet({stepDataConn, stepStor}) | ProtectionSteps());
}

void TCustomFtpCli::ConnectAsync()
{
    StartHighLevelAsync(ftpConnectAsync, stepSet({stepOpen, stepUser, stepPass, stepAcct}));
}

void TCustomFtpCli::LoginAsync()
{
    StartHighLevelAsync(ftpLoginAsync, stepSet({stepOpen, stepUser, stepPass}));
}

void TCustomFtpCli::ReceiveAsync()
{
    StartHighLevelAsync(ftpReceiveAsync, stepSet({stepOpen, stepUser, stepPass, stepAcct, stepCwd, stepType,
                                                  stepDataConn, stepRetr, stepQuit}) | ProtectionSteps());
}

void TCustomFtpCli::RestGetAsync()
{
    StartHighLevelAsync(ftpRestGetAsync, stepSet({stepDataConn, stepRest, stepRetr}) | ProtectionSteps());
}

void TCustomFtpCli::RestartGetAsync()
{
    StartHighLevelAsync(ftpRestartGetAsync, stepSet({stepOpen, stepUser, stepPass, stepAcct, stepCwd, stepType,
                                                     stepDataConn, stepRest, stepRetr, stepQuit}) | ProtectionSteps());
}

void TCustomFtpCli::AuthAsync()
{
    StartHighLevelAsync(ftpAuthAsync, stepSet({stepOpen, stepAuth, stepQuit}));
}

void TCustomFtpCli::DirAsync()
{
    StartHighLevelAsync(ftpDirAsync, stepSet({stepDataConn, stepList}));
}

void TCustomFtpCli::DirectoryAsync()
{
    StartHighLevelAsync(ftpDirectoryAsync, stepSet({stepOpen, stepUser, stepPass, stepAcct, stepCwd,
                                                    stepDataConn, stepList, stepQuit}));
}

void TCustomFtpCli::LsAsync()
{
    StartHighLevelAsync(ftpLsAsync, stepSet({stepDataConn, stepNlst}));
}

void TCustomFtpCli::ListAsync()
{
    StartHighLevelAsync(ftpListAsync, stepSet({stepOpen, stepUser, stepPass, stepAcct, stepCwd, stepDataConn,
                                               stepNlst, stepQuit}));
}

void TCustomFtpCli::MlsdAsync()
{
    StartHighLevelAsync(ftpMlsdAsync, stepSet({stepDataConn, stepMlsd}));
}

void TCustomFtpCli::SystemAsync()
{
    StartHighLevelAsync(ftpSystemAsync, stepSet({stepOpen, stepUser, stepPass, stepAcct, stepSyst, stepQuit}));
}

void TCustomFtpCli::MkdirAsync()
{
    StartHighLevelAsync(ftpMkdirAsync,
                        stepSet({stepOpen, stepUser, stepPass, stepAcct, stepCwd, stepMkd, stepQuit}));
}

void TCustomFtpCli::RmdirAsync()
{
    StartHighLevelAsync(ftpRmdirAsync,
                        stepSet({stepOpen, stepUser, stepPass, stepAcct, stepCwd, stepRmd, stepQuit}));
}

void TCustomFtpCli::DeleteAsync()
{
    StartHighLevelAsync(ftpDeleteAsync,
                        stepSet({stepOpen, stepUser, stepPass, stepAcct, stepCwd, stepDele, stepQuit}));
}

void TCustomFtpCli::RenameAsync()
{
    StartHighLevelAsync(ftpRenameAsync, stepSet({stepOpen, stepUser, stepPass, stepAcct, stepCwd, stepRnfr,
                                                 stepRnto, stepQuit}));
}

void TCustomFtpCli::RenAsync()
{
    StartHighLevelAsync(ftpRenAsync, stepSet({stepRnfr, stepRnto}));
}

void TCustomFtpCli::DoQuoteAsync()
{
    StartHighLevelAsync(ftpDoQuoteAsync,
                        stepSet({stepOpen, stepUser, stepPass, stepAcct, stepCwd, stepQuote, stepQuit}));
}

void TCustomFtpCli::FileSizeAsync()
{
    StartHighLevelAsync(ftpSizeAsync,
                        stepSet({stepOpen, stepUser, stepPass, stepAcct, stepCwd, stepSize, stepQuit}));
}
