// Splits arbitrary text as a typed test address and checks what the start of
// a test relies on, whatever the text: the scheme is the lower-cased text
// before the first "://" and only when that text is a valid scheme, the parts
// come from the text in order without losing or inventing characters, and
// nothing but a real ftp:// address yields the scheme "ftp".
#include "platform/spliturl.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Require(bool Condition, const char *What, const QString &Url)
{
    if (Condition)
        return;
    std::fprintf(stderr, "SplitUrl invariant broken: %s\n  address: %s\n", What, qPrintable(Url));
    std::abort();
}

bool IsSchemeChar(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
}

bool HasAny(const QString &Text, const char *Chars)
{
    for (const char *c = Chars; *c; ++c)
        if (Text.contains(QLatin1Char(*c)))
            return true;
    return false;
}

void CheckScheme(const QString &Url, const TUrlParts &Parts)
{
    const qsizetype SchemeEnd = Url.indexOf(QLatin1String("://"));
    if (Parts.Proto.isEmpty()) {
        // Either no "://" at all, or the text before it is not a scheme.
        if (SchemeEnd > 0) {
            bool Valid = true;
            for (const QChar c : Url.left(SchemeEnd))
                Valid = Valid && IsSchemeChar(c.toLower()) && c.unicode() < 128;
            Require(!Valid, "a valid scheme before \"://\" was not taken", Url);
        }
        return;
    }
    Require(SchemeEnd > 0, "a scheme without \"://\"", Url);
    for (const QChar c : Parts.Proto)
        Require(IsSchemeChar(c), "scheme holds a character outside [a-z0-9+.-]", Url);
    Require(Parts.Proto == Url.left(SchemeEnd).toLower(), "scheme is not the text before the first \"://\"", Url);
    if (Parts.Proto == QLatin1String("ftp"))
        Require(Url.startsWith(QLatin1String("ftp://"), Qt::CaseInsensitive), "scheme ftp from a non-ftp address",
                Url);
}

// The authority is the text between "://" and the path; user, password, host
// and port are cut out of it with at most three separators ('@', ':', ':'),
// plus the brackets around an IPv6 host.
void CheckParts(const QString &Url, const TUrlParts &Parts)
{
    if (Parts.Proto.isEmpty())
        return;
    const QString Rest = Url.mid(Url.indexOf(QLatin1String("://")) + 3);
    Require(Parts.Path.isEmpty() || Parts.Path.startsWith(u'/') || Parts.Path.startsWith(u'?'),
            "path does not begin with '/' or '?'", Url);
    Require(Rest.endsWith(Parts.Path), "path is not the end of the address", Url);
    const QString Authority = Rest.left(Rest.size() - Parts.Path.size());
    Require(!HasAny(Authority, "/?"), "authority runs past the first '/' or '?'", Url);
    if (Parts.Path.isEmpty())
        Require(!HasAny(Rest, "/?"), "a '/' or '?' ended up in no part", Url);

    Require(!HasAny(Parts.Host, "/?@"), "host holds '/', '?' or '@'", Url);
    Require(!HasAny(Parts.Port, "/?@:"), "port holds '/', '?', '@' or ':'", Url);
    Require(!HasAny(Parts.User, "/?:"), "user holds '/', '?' or ':'", Url);
    Require(!HasAny(Parts.Pass, "/?"), "password holds '/' or '?'", Url);
    // The zone of a bracketed host is written "%25" and handed on as "%".
    QString HostAsWritten = Parts.Host;
    const qsizetype Percent = HostAsWritten.indexOf(u'%');
    if (Percent >= 0 && !Authority.contains(u'[' + HostAsWritten + u']')) {
        const QString Escaped = QString(HostAsWritten).insert(Percent + 1, QStringLiteral("25"));
        if (Authority.contains(u'[' + Escaped + u']'))
            HostAsWritten = Escaped;
    }
    for (const QString &Part : {Parts.User, Parts.Pass, HostAsWritten, Parts.Port})
        Require(Authority.contains(Part), "a part is not a piece of the authority", Url);

    // A bracketed IPv6 host gives up its two brackets as well.
    const bool Bracketed = Authority.contains(u'[' + HostAsWritten + u']');
    const qsizetype Sum = Parts.User.size() + Parts.Pass.size() + HostAsWritten.size() + Parts.Port.size();
    Require(Sum <= Authority.size() && Sum >= Authority.size() - (Bracketed ? 5 : 3),
            "parts lose or invent characters", Url);
    // Outside brackets the last ':' starts the port, as it always has, so a
    // host such as "a::b]" keeps the colons before it.
    if (Parts.Host.contains(u':') && !Bracketed)
        Require(Authority.endsWith(Parts.Host + u':' + Parts.Port), "a host with ':' not followed by the port", Url);
    if (!Authority.contains(u'@'))
        Require(Parts.User.isEmpty() && Parts.Pass.isEmpty(), "credentials without '@'", Url);
    if (!Parts.Port.isEmpty() || Authority.endsWith(u':'))
        Require(Authority.endsWith(u':' + Parts.Port), "port is not the text after the last ':'", Url);
}

void CheckOne(const QString &Url)
{
    const TUrlParts Parts = SplitUrl(Url);
    CheckScheme(Url, Parts);
    CheckParts(Url, Parts);
    Require(SplitUrl(Url).Path == Parts.Path, "two splits of one address differ", Url);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const auto *Bytes = reinterpret_cast<const char *>(Data);
    const auto Length = static_cast<qsizetype>(Size);
    // The combo box hands over whatever the user typed: one character per
    // byte as the program reads text, and the same bytes taken as UTF-8.
    CheckOne(QString::fromLatin1(Bytes, Length));
    CheckOne(QString::fromUtf8(Bytes, Length));
    return 0;
}
