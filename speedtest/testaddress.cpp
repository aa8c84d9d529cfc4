#include "speedtest/testaddress.h"

#include "platform/wsocket.h"
#include "speedtest/ftptestsession.h"
#include "speedtest/httptestsession.h"

namespace {

const TTestScheme Schemes[] = {
    {"ftp", TTestProtocol::Ftp, ftpSecNone, "21", true, false, &TFtpTestSession::New},
    {"ftpes", TTestProtocol::Ftp, ftpSecExplicit, "21", true, false, &TFtpTestSession::New},
    {"ftps", TTestProtocol::Ftp, ftpSecImplicit, "990", true, false, &TFtpTestSession::New},
    {"http", TTestProtocol::Http, ftpSecNone, "80", false, true, &THttpTestSession::New},
    {"https", TTestProtocol::Http, ftpSecImplicit, "443", false, true, &THttpTestSession::New},
};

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
    return Found != nullptr && Found->Protocol == TTestProtocol::Http ? TAppProbeKind::HttpHead : TAppProbeKind::FtpNoop;
}

bool TTestAddress::NamesTestFile() const
{
    const TTestScheme *Found = Scheme();
    if (Found == nullptr || Parts.Host.isEmpty())
        return false;
    return Found->Protocol == TTestProtocol::Http || !FilePart.isEmpty();
}

bool TTestAddress::NamesFtpFile() const
{
    const TTestScheme *Found = Scheme();
    return Found != nullptr && Found->Protocol == TTestProtocol::Ftp && !Parts.Host.isEmpty() && !FilePart.isEmpty();
}

TFtpSecurity TTestAddress::Security() const
{
    const TTestScheme *Found = Scheme();
    return Found != nullptr ? Found->Security : ftpSecNone;
}

QString TTestAddress::ReachProblem() const
{
    if (!TWSocket::IsConnectPort(Parts.Port))
        return QStringLiteral("Porta inválida: %1").arg(Parts.Port);
    if (!TWSocket::IsLookupName(Parts.Host))
        return QStringLiteral("Nome de servidor inválido: \"%1\"").arg(Parts.Host);
    return QString();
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
        Result.Parts.Port = QLatin1String(Scheme != nullptr ? Scheme->DefaultPort : "21");
    return Result;
}

QString AnonymousPassword()
{
    return QStringLiteral(QUINDRAL_ANONYMOUS_PASSWORD);
}
