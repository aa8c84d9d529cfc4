#include "speedtest/testaddress.h"

#include "ftp/customftpcli.h"
#include "http/httpport.h"
#include "platform/wsocket.h"
#include "speedtest/ftptestsession.h"
#include "speedtest/headprobe.h"
#include "speedtest/httptestsession.h"
#include "speedtest/noopprobe.h"

namespace {

// vsftpd reads a command into 4096 bytes, its CRLF included, and answers a
// longer one "500 Input line too long.". A server with less room (pyftpdlib
// takes 2048) still refuses a shorter line itself, in the log.
const qsizetype FtpLineLimit = 4096;
// nginx holds a request line in one of its large header buffers (8k by
// default) and answers a longer one 414.
const qsizetype HttpLineLimit = 8192;

const TTestScheme Schemes[] = {
    {"ftp", TTestProtocol::Ftp, TTlsStart::None, 21, true, false, &TFtpTestSession::New,
     TAppProbeKind::FtpNoop, &TNoopProbe::New},
    {"ftpes", TTestProtocol::Ftp, TTlsStart::Explicit, 21, true, false, &TFtpTestSession::New,
     TAppProbeKind::FtpNoop, &TNoopProbe::New},
    {"ftps", TTestProtocol::Ftp, TTlsStart::Implicit, 990, true, false, &TFtpTestSession::New,
     TAppProbeKind::FtpNoop, &TNoopProbe::New},
    {"http", TTestProtocol::Http, TTlsStart::None, HttpPlainPort, false, true, &THttpTestSession::New,
     TAppProbeKind::HttpHead, &THeadProbe::New},
    {"https", TTestProtocol::Http, TTlsStart::Implicit, HttpSecurePort, false, true, &THttpTestSession::New,
     TAppProbeKind::HttpHead, &THeadProbe::New},
};

// The problem with a line of that many bytes, empty when it fits.
QString LineOverLimit(const char *Verb, qsizetype Bytes, qsizetype Limit)
{
    if (Bytes <= Limit)
        return QString();
    return QStringLiteral("Endereço demasiado longo: a linha %1 teria %2 bytes e o servidor aceita até %3")
        .arg(QLatin1String(Verb))
        .arg(Bytes)
        .arg(Limit);
}

QString FtpLineOverLimit(const char *Verb, const QString &Argument)
{
    const qsizetype Bytes = TCustomFtpCli::CommandLine(QLatin1String(Verb) + u' ' + Argument).size();
    return LineOverLimit(Verb, Bytes, FtpLineLimit);
}

} // namespace

const TTestScheme *FindTestScheme(const QString &Name)
{
    for (const TTestScheme &Scheme : Schemes) {
        if (Name.compare(QLatin1String(Scheme.Name), Qt::CaseInsensitive) == 0)
            return &Scheme;
    }
    return nullptr;
}

TAppProbeKind AppProbeFor(const QString &Scheme)
{
    const TTestScheme *Found = FindTestScheme(Scheme);
    return Found != nullptr ? Found->AppProbe : TAppProbeKind::FtpNoop;
}

bool TTestAddress::NamesTestFile() const
{
    const TTestScheme *Found = Scheme();
    if (Found == nullptr || Parts.Host.isEmpty())
        return false;
    return Found->Protocol == TTestProtocol::Http || !FilePart.isEmpty();
}

bool TTestAddress::NamesTestFolder() const
{
    return Scheme() != nullptr && !Parts.Host.isEmpty();
}

bool TTestAddress::NamesFtpFile() const
{
    const TTestScheme *Found = Scheme();
    return Found != nullptr && Found->Protocol == TTestProtocol::Ftp && !Parts.Host.isEmpty() && !FilePart.isEmpty();
}

TTlsStart TTestAddress::TlsStart() const
{
    const TTestScheme *Found = Scheme();
    return Found != nullptr ? Found->TlsStart : TTlsStart::None;
}

QString TTestAddress::ReachProblem() const
{
    if (!TWSocket::IsConnectPort(Parts.Port))
        return QStringLiteral("Porta inválida: %1").arg(Parts.Port);
    if (!TWSocket::IsLookupName(Parts.Host))
        return QStringLiteral("Nome de servidor inválido: \"%1\"").arg(Parts.Host);
    return LineProblem();
}

// Measured on the lines the connections build, in the order they send them.
QString TTestAddress::LineProblem() const
{
    const TTestScheme *Found = Scheme();
    if (Found == nullptr)
        return QString();
    if (Found->Protocol == TTestProtocol::Http)
        return LineOverLimit("GET", HttpRequestLine("GET", HttpUrlOf(HttpAddress())).size(), HttpLineLimit);
    if (!DirectoryPart.isEmpty()) {
        if (QString Problem = FtpLineOverLimit("CWD", DirectoryPart); !Problem.isEmpty())
            return Problem;
    }
    return FtpLineOverLimit("RETR", FilePart);
}

THttpAddress TTestAddress::HttpAddress() const
{
    return THttpAddress{UsesTls(), Parts.Host, Parts.Port, Parts.Path, Parts.User, Parts.Pass};
}

TTestAddress TTestAddress::Read(const QString &Address, const QString &AnonymousPassword)
{
    TTestAddress Result;
    Result.Parts = SplitUrl(Address);
    // For logs, output and records that outlive the test: passwords never
    // leave the test itself.
    Result.Shown = MaskUrlPassword(Address, QStringLiteral("***"));
    const QString &Path = Result.Parts.Path;
    const qsizetype LastSlash = Path.lastIndexOf(u'/');
    Result.FilePart = LastSlash < 0 ? Path : Path.mid(LastSlash + 1);
    // The server gets the directory relative to the login directory, so the
    // path's leading character is never part of it.
    if (LastSlash > 1)
        Result.DirectoryPart = Path.mid(1, LastSlash - 1);

    // An empty user before "@" is as good as none: log in anonymously where
    // the scheme does, and drop whatever password came with it.
    const TTestScheme *Scheme = Result.Scheme();
    if (Result.Parts.User.isEmpty()) {
        const bool Anonymous = Scheme == nullptr || Scheme->AnonymousLogin;
        Result.Parts.User = Anonymous ? QStringLiteral("anonymous") : QString();
        Result.Parts.Pass = Anonymous ? AnonymousPassword : QString();
    }
    if (Result.Parts.Port.isEmpty())
        Result.Parts.Port = QString::number(Scheme != nullptr ? Scheme->DefaultPort : 21);
    return Result;
}

TServerTarget ServerTargetOf(const QString &Entry)
{
    const TTestAddress Address = TTestAddress::Read(Entry, QString());
    const bool Reachable = Address.Scheme() != nullptr && Address.ReachProblem().isEmpty();
    return TServerTarget{Entry, Address.Parts.Host, Reachable ? Address.Parts.Port.toInt() : 0};
}

QString AnonymousPassword()
{
    return QStringLiteral(QUINDRAL_ANONYMOUS_PASSWORD);
}
