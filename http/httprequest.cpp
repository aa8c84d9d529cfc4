#include "http/httprequest.h"

#include "http/httpport.h"
#include "platform/version.h"

namespace {

// Scheme, host and port, the default port filled in.
QString Origin(const QUrl &Url)
{
    return Url.scheme() + QStringLiteral("://") + Url.host().toLower() + u':' + QString::number(HttpPortOf(Url));
}

} // namespace

QUrl HttpUrlOf(const THttpAddress &Address)
{
    const QString Host = Address.Host.contains(u':') ? u'[' + Address.Host + u']' : Address.Host;
    const QString Port = Address.Port.isEmpty() ? QString() : u':' + Address.Port;
    const QString Path = Address.Path.isEmpty() || Address.Path.startsWith(u'?') ? u'/' + Address.Path : Address.Path;
    return QUrl((Address.Secure ? QStringLiteral("https://") : QStringLiteral("http://")) + Host + Port + Path,
                QUrl::TolerantMode);
}

QString HttpUserAgent()
{
    return QStringLiteral("Quindral/" QUINDRAL_VERSION);
}

QString HttpCredentialsFor(const THttpAddress &Address, const QUrl &Typed, const QUrl &Current)
{
    if (Address.User.isEmpty() || Origin(Current) != Origin(Typed))
        return QString();
    if (Current.scheme() != QLatin1String("https") && Address.Pass.isEmpty())
        return QString();
    return Address.User + u':' + Address.Pass;
}

QByteArray HttpRequestTarget(const QUrl &Url)
{
    QByteArray Target = Url.path(QUrl::FullyEncoded).toLatin1();
    if (Target.isEmpty())
        Target = "/";
    if (Url.hasQuery())
        Target += '?' + Url.query(QUrl::FullyEncoded).toLatin1();
    return Target;
}

QByteArray HttpRequestLine(const QByteArray &Method, const QUrl &Url)
{
    return Method + ' ' + HttpRequestTarget(Url) + " HTTP/1.1\r\n";
}

QByteArray HttpHostField(const QUrl &Url)
{
    QByteArray Host = Url.host(QUrl::FullyEncoded).toLatin1();
    if (Host.contains(':'))
        Host = '[' + Host + ']';
    if (Url.port() >= 0)
        Host += ':' + QByteArray::number(Url.port());
    return Host;
}

namespace {

// What opens every request: its line, Host and who asks.
QByteArray RequestStart(const QByteArray &Method, const QUrl &Url)
{
    return HttpRequestLine(Method, Url) + "Host: " + HttpHostField(Url) + "\r\n"
           "User-Agent: " + HttpUserAgent().toLatin1() + "\r\n";
}

// What closes every request: its credentials and the blank line.
QByteArray RequestEnd(const QString &Credentials)
{
    QByteArray Lines;
    if (!Credentials.isEmpty())
        Lines += "Authorization: Basic " + Credentials.toUtf8().toBase64() + "\r\n";
    return Lines + "\r\n";
}

} // namespace

QByteArray HttpRequest(const QByteArray &Method, const QUrl &Url, const QString &Credentials, bool KeepAlive)
{
    // Compressed bodies would count fewer bytes than the file has, and a
    // cached copy would measure the cache.
    QByteArray Lines = RequestStart(Method, Url) + "Accept: */*\r\n"
                                                   "Accept-Encoding: identity\r\n"
                                                   "Cache-Control: no-cache\r\n";
    if (!KeepAlive)
        Lines += "Connection: close\r\n";
    return Lines + RequestEnd(Credentials);
}

QUrl HttpUploadUrl(const QUrl &Url, const QString &Name)
{
    // A reference of the name alone resolves against the address exactly as
    // a link in a page there would: the folder kept, the last segment and
    // the query replaced. Set as a path, the name cannot turn into a scheme
    // or a query of its own.
    QUrl Relative;
    Relative.setPath(Name, QUrl::DecodedMode);
    QUrl Base = Url;
    if (Base.path().isEmpty())
        Base.setPath(QStringLiteral("/"));
    return Base.resolved(Relative);
}

QByteArray HttpUploadRequest(const QUrl &Url, const QString &Credentials)
{
    return RequestStart("PUT", Url) + "Content-Type: application/octet-stream\r\n"
                                      "Transfer-Encoding: chunked\r\n"
           + RequestEnd(Credentials);
}

QStringList HttpRequestLogLines(const QByteArray &Head)
{
    QStringList Lines;
    for (const QByteArray &Line : Head.split('\n')) {
        const QByteArray Text = Line.trimmed();
        if (Text.isEmpty())
            continue;
        Lines << (Text.startsWith("Authorization:") ? QStringLiteral("> Authorization: ***")
                                                    : QStringLiteral("> ") + QString::fromLatin1(Text));
    }
    return Lines;
}
