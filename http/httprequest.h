#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

// Where an HTTP connection starts: the address as typed, split.
struct THttpAddress
{
    bool Secure = false; // https
    QString Host;        // without brackets
    QString Port;        // empty: HTTP's default (http/httpport.h)
    QString Path;        // from the first "/" or "?", empty for "/"
    QString User;        // empty: no credentials
    QString Pass;
};

// The address as a URL (an empty path is "/").
QUrl HttpUrlOf(const THttpAddress &Address);

// "Quindral/<version>".
QString HttpUserAgent();

// "user:password" when a request to `Current` may carry the address's
// credentials, empty when not: only to the host and port that were typed
// (`Typed`), and over plain http only when the address carried a password.
QString HttpCredentialsFor(const THttpAddress &Address, const QUrl &Typed, const QUrl &Current);

// The request line's target: the path as sent ("/" for none) and any query.
QByteArray HttpRequestTarget(const QUrl &Url);
// The first line of a request for `Url`: "GET /path?query HTTP/1.1\r\n".
QByteArray HttpRequestLine(const QByteArray &Method, const QUrl &Url);
// The Host field's value: the host, an IPv6 literal in brackets, and the
// port only when the URL names one.
QByteArray HttpHostField(const QUrl &Url);

// The request head a connection sends: the method, the target, Host, our
// User-Agent, identity encoding and no cache, Basic authentication with
// credentials, and Connection: close unless the connection is kept.
QByteArray HttpRequest(const QByteArray &Method, const QUrl &Url, const QString &Credentials, bool KeepAlive);

// Where an upload to the address `Url` writes the file `Name`: the address's
// folder (its path up to and including the last "/", so that an address
// naming a file means the folder it lies in) and the name, encoded where it
// needs it. No query goes with it.
QUrl HttpUploadUrl(const QUrl &Url, const QString &Name);
// The head of a PUT whose body is chunked: no connection knows in advance
// how much it will send. The connection is kept for the DELETE that follows.
QByteArray HttpUploadRequest(const QUrl &Url, const QString &Credentials);

// The log's lines for a request head as sent ("> " each), its credentials
// hidden.
QStringList HttpRequestLogLines(const QByteArray &Head);
