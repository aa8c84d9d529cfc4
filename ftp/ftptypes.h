#pragma once

#include "platform/exception.h"
#include "tls/tlsstart.h"

#include <bitset>
#include <cstdint>

// The request types, numbered as callers see them in OnRequestDone.
enum TFtpRequest : uint8_t {
    ftpNone, ftpOpenAsync, ftpUserAsync, ftpPassAsync, ftpCwdAsync, ftpConnectAsync,
    ftpReceiveAsync, ftpDirAsync, ftpLsAsync, ftpPortAsync, ftpGetAsync, // 10
    ftpDirectoryAsync, ftpListAsync, ftpSystemAsync, ftpSystAsync, ftpQuitAsync, // 15
    ftpAbortXferAsync, ftpSizeAsync, ftpPutAsync, ftpAppendAsync, ftpFileSizeAsync,
    ftpRqAbort, // 21
    ftpMkdAsync, ftpRmdAsync, ftpRenameAsync, ftpDeleAsync, ftpRenAsync, ftpRenToAsync,
    ftpRenFromAsync, ftpDeleteAsync, ftpMkdirAsync, ftpRmdirAsync, ftpPwdAsync,
    ftpQuoteAsync, ftpCDupAsync, ftpDoQuoteAsync, ftpTransmitAsync,
    ftpTypeSetAsync, // 37
    ftpRestAsync, ftpRestGetAsync, ftpRestartGetAsync, ftpRestPutAsync,
    ftpRestartPutAsync, ftpMlsdAsync, ftpFeatAsync, ftpMlstAsync, ftpMdtmAsync,
    ftpMdtmyyAsync, ftpAuthAsync, ftpMfmtAsync, ftpMd5Async, ftpAccountAsync,
    ftpProtAsync, ftpPbszAsync, ftpModeZAsync, ftpOptsAsync, ftpCccAsync,
    ftpXCrcAsync, ftpLoginAsync, // 58
};

// What the component is doing; see SetFtpState for the only place it changes.
enum TFtpState : uint8_t {
    fstClosed = 0,
    fstReady = 1,
    fstStepDone = 2,
    fstResolving = 3,
    fstGreeted = 4,
    fstAborting = 5,
    fstAwaitingGreeting = 7,
    fstAwaitingReply = 8,
    fstPassiveReply = 9,
};

// Protocol steps of the high-level sequences; also the members of PendingSteps.
enum TFtpStep : uint8_t {
    stepNone, stepOpen, stepUser, stepPass, stepCwd, stepSize, stepMkd, stepRmd,
    stepRnfr, stepRnto, stepRetr, stepList, stepQuit, stepSyst, stepDele, stepPwd,
    stepQuote, stepStor, stepType, stepRest, stepCdup, stepNlst, stepAppe,
    stepDataConn, stepAbor, stepMlsd, stepFeat, stepMlst, stepMdtm, stepMdtmSet,
    stepAuth, stepMfmt, stepMd5, stepAcct, stepProt, stepPbsz, stepModeZ, stepOpts,
    stepCcc, stepXCrc, // 39
};
using TFtpSteps = std::bitset<40>;

enum TFtpOption : uint8_t {
    ftpAcceptLF = 0,         // a lone LF ends a reply line
    ftpNoAutoResumeAt = 1,   // REST does not take the local file's size
    ftpWaitUsingSleep = 2,   // AwaitIdle yields instead of waiting for events
    ftpBandwidthControl = 3, // limit the data rate to BandwidthLimit
};
using TFtpOptions = std::bitset<4>;

// The secure layer of a session: none (ftp://), AUTH TLS on the plain
// connection (ftpes://), or TLS from the first byte (ftps://).
enum TFtpSecurity : uint8_t { ftpSecNone, ftpSecExplicit, ftpSecImplicit };

// An address's TLS start in the engine's terms: the one place FTP reads it.
constexpr TFtpSecurity FtpSecurityOf(TTlsStart Start)
{
    switch (Start) {
    case TTlsStart::None: return ftpSecNone;
    case TTlsStart::Explicit: return ftpSecExplicit;
    case TTlsStart::Implicit: return ftpSecImplicit;
    }
    return ftpSecNone;
}

enum TFtpShareMode : uint8_t {
    ftpShareCompat, ftpShareExclusive, ftpShareDenyWrite, ftpShareDenyRead, ftpShareDenyNone,
};

enum TFtpConnectionType : uint8_t {
    ftpDirect = 0, ftpProxy = 1, ftpSocks4 = 2, ftpSocks4A = 3, ftpSocks5 = 4,
};

// A usage error of the component, raised when no OnError handler is set.
class FtpException : public Exception
{
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("FtpException"); }
};
