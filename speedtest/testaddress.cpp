#include "speedtest/testaddress.h"

#include "platform/wsocket.h"

namespace {

// The schemes a test can run on: one home for their security and their port.
struct TFtpScheme
{
    const char *Name;
    TFtpSecurity Security;
    const char *DefaultPort;
};

constexpr TFtpScheme FtpSchemes[] = {
    {"ftp", ftpSecNone, "21"},
    {"ftpes", ftpSecExplicit, "21"},
    {"ftps", ftpSecImplicit, "990"},
};

const TFtpScheme *findScheme(const QString &Proto)
{
    for (const TFtpScheme &Scheme : FtpSchemes) {
        if (Proto.compare(QLatin1String(Scheme.Name), Qt::CaseInsensitive) == 0)
            return &Scheme;
    }
    return nullptr;
}

} // namespace

bool TTestAddress::NamesFtpFile() const
{
    return findScheme(Parts.Proto) && !Parts.Host.isEmpty() && !FilePart.isEmpty();
}

TFtpSecurity TTestAddress::Security() const
{
    const TFtpScheme *Scheme = findScheme(Parts.Proto);
    return Scheme ? Scheme->Security : ftpSecNone;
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

    // An empty user before "@" is as good as none: log in anonymously and
    // drop whatever password came with it.
    if (Result.Parts.User.isEmpty()) {
        Result.Parts.User = QStringLiteral("anonymous");
        Result.Parts.Pass = AnonymousPassword;
    }
    if (Result.Parts.Port.isEmpty()) {
        const TFtpScheme *Scheme = findScheme(Result.Parts.Proto);
        Result.Parts.Port = QLatin1String(Scheme ? Scheme->DefaultPort : "21");
    }
    return Result;
}

QString AnonymousPassword()
{
    return QStringLiteral(QUINDRAL_ANONYMOUS_PASSWORD);
}
