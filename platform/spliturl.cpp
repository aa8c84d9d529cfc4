#include "platform/spliturl.h"

namespace {

bool isSchemeText(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
            || c == u'+' || c == u'-' || c == u'.';
        if (!ok)
            return false;
    }
    return true;
}

// A link-local address names its interface after a "%", which an address
// writes as "%25" (RFC 6874): "[fe80::1%25eth0]" is the host "fe80::1%eth0".
// A bare "%", as typed from a system tool's output, is taken as it is.
QString decodeZone(QString host)
{
    const qsizetype percent = host.indexOf(u'%');
    if (percent >= 0 && host.mid(percent + 1, 2) == QLatin1String("25"))
        host.remove(percent + 1, 2);
    return host;
}

// An IPv6 literal is written in brackets because its colons would otherwise
// read as the port separator: "[::1]" or "[::1]:2121" after the credentials.
// Only that exact shape counts; anything else is split as it always was.
bool splitBracketedHost(const QString &hostPort, TUrlParts &parts)
{
    if (!hostPort.startsWith(u'['))
        return false;
    const qsizetype close = hostPort.indexOf(u']');
    if (close < 0)
        return false;
    // After the bracket: nothing, or ':' and a port without another ':'.
    if (close + 1 < hostPort.size() && (hostPort[close + 1] != u':' || hostPort.indexOf(u':', close + 2) >= 0))
        return false;
    parts.Host = decodeZone(hostPort.mid(1, close - 1));
    if (close + 1 < hostPort.size())
        parts.Port = hostPort.mid(close + 2);
    return true;
}

void splitCredentials(const QString &credentials, TUrlParts &parts)
{
    const qsizetype split = credentials.indexOf(u':');
    if (split < 0) {
        parts.User = credentials;
    } else {
        parts.User = credentials.left(split);
        parts.Pass = credentials.mid(split + 1);
    }
}

void splitAuthority(const QString &authority, TUrlParts &parts)
{
    const qsizetype at = authority.lastIndexOf(u'@');
    if (splitBracketedHost(authority.mid(at + 1), parts)) {
        if (at >= 0)
            splitCredentials(authority.left(at), parts);
        return;
    }
    const qsizetype colon = authority.lastIndexOf(u':');
    if (at < 0 && colon < 0) {
        parts.Host = authority;
        return;
    }
    if (colon > at) {
        parts.Port = authority.mid(colon + 1);
        parts.Host = authority.mid(at + 1, colon - at - 1);
    } else {
        parts.Host = authority.mid(at + 1);
    }
    if (at >= 0)
        splitCredentials(authority.left(at), parts);
}

// Where the authority lies in `url`: after "scheme://", up to the first "/"
// or "?". Begin is -1 for an address without a scheme, which has none.
struct TAuthoritySpan
{
    qsizetype Begin = -1;
    qsizetype End = -1;
};

TAuthoritySpan findAuthority(const QString &url)
{
    const qsizetype schemeEnd = url.indexOf(QLatin1String("://"));
    if (schemeEnd < 0 || !isSchemeText(url.left(schemeEnd)))
        return {};
    TAuthoritySpan span{schemeEnd + 3, url.size()};
    for (qsizetype i = span.Begin; i < url.size(); ++i) {
        if (url[i] == u'/' || url[i] == u'?') {
            span.End = i;
            break;
        }
    }
    return span;
}

} // namespace

TUrlParts SplitUrl(const QString &url)
{
    TUrlParts parts;
    const TAuthoritySpan authority = findAuthority(url);
    if (authority.Begin < 0) {
        // Not an absolute address: no scheme and no authority, only a path.
        parts.Path = url;
        return parts;
    }
    parts.Proto = url.left(authority.Begin - 3).toLower();
    splitAuthority(url.mid(authority.Begin, authority.End - authority.Begin), parts);
    parts.Path = url.mid(authority.End);
    return parts;
}

QString MaskUrlPassword(const QString &url, const QString &mask)
{
    const TAuthoritySpan authority = findAuthority(url);
    if (authority.Begin < 0)
        return url;
    // The credentials end at the authority's last "@" and the user name at
    // their first ":", as splitAuthority reads them.
    const qsizetype at = url.lastIndexOf(u'@', authority.End - 1);
    if (at < authority.Begin)
        return url;
    const qsizetype colon = url.indexOf(u':', authority.Begin);
    if (colon < 0 || colon + 1 >= at)
        return url;
    return url.left(colon + 1) + mask + url.mid(at);
}
