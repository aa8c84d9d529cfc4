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

void splitAuthority(const QString &authority, TUrlParts &parts)
{
    const qsizetype at = authority.lastIndexOf(u'@');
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
    if (at >= 0) {
        const QString credentials = authority.left(at);
        const qsizetype split = credentials.indexOf(u':');
        if (split < 0) {
            parts.User = credentials;
        } else {
            parts.User = credentials.left(split);
            parts.Pass = credentials.mid(split + 1);
        }
    }
}

} // namespace

TUrlParts SplitUrl(const QString &url)
{
    TUrlParts parts;
    const qsizetype schemeEnd = url.indexOf(QLatin1String("://"));
    if (schemeEnd < 0 || !isSchemeText(url.left(schemeEnd))) {
        // Not an absolute address: no scheme and no authority, only a path.
        parts.Path = url;
        return parts;
    }
    parts.Proto = url.left(schemeEnd).toLower();

    const QString rest = url.mid(schemeEnd + 3);
    qsizetype authorityEnd = rest.size();
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (rest[i] == u'/' || rest[i] == u'?') {
            authorityEnd = i;
            break;
        }
    }
    splitAuthority(rest.left(authorityEnd), parts);
    parts.Path = rest.mid(authorityEnd);
    return parts;
}
