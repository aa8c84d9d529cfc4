#pragma once

#include "ftp/ftptypes.h"
#include "platform/spliturl.h"

#include <QString>

// What a start takes from the typed address ftp://[user[:password]@]host[:port]/[directory/]file,
// with the anonymous login and the scheme's port filled in where the address
// gives none. Besides ftp:// (plain), ftpes:// is TLS after AUTH TLS on port
// 21 and ftps:// TLS from the first byte on port 990.
struct TTestAddress
{
    TUrlParts Parts;       // as split, then completed with the defaults
    QString FilePart;      // after the last "/" of the path
    QString DirectoryPart; // between the path's first character and its last "/"
    QString Shown;         // the address as typed, any password replaced by "***"

    // An ftp, ftpes or ftps address (scheme in any case) naming a host and a file.
    bool NamesFtpFile() const;
    // The secure layer its scheme asks for.
    TFtpSecurity Security() const;
    // Why the socket could never reach the address ("Porta inválida: 99999"),
    // empty when it could: a port outside 1 to 65535, a host with a blank
    // or a control character.
    QString ReachProblem() const;

    static TTestAddress Read(const QString &Address, const QString &AnonymousPassword);
};

// The password sent when an address names no user (a build-time setting).
QString AnonymousPassword();
