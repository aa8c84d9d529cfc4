#pragma once

#include "ftp/ftptypes.h"
#include "http/httprequest.h"
#include "latency/appprobe.h"
#include "latency/latencyfigures.h"
#include "latency/serverranking.h"
#include "platform/spliturl.h"
#include "tls/tlsstart.h"

#include <QString>

class TTestSession;

// The protocol a test speaks, as its address's scheme says.
enum class TTestProtocol { Ftp, Http };

// What the program knows of one scheme of a test address: one home for its
// protocol, its security and its port.
struct TTestScheme
{
    const char *Name;        // lower case, as typed before "://"
    TTestProtocol Protocol;
    TTlsStart TlsStart;      // how its connections start TLS, whatever the protocol
    int DefaultPort;         // where the address names none
    bool AnonymousLogin;     // an address naming no user logs in as anonymous
    // A plain address that may still be sent to TLS (HTTP redirects to
    // https): its test prepares the trust settings as a secure one does.
    bool MayTurnSecure;
    TTestSession *(*NewSession)(); // a connection of a test on this scheme, owned by the caller
    TAppProbeKind AppProbe;        // its application-level latency probe
    TNewAppProbe NewAppProbe;      // and what makes it
};

// The scheme of that name (any case); null for a scheme no test speaks.
const TTestScheme *FindTestScheme(const QString &Name);
// The application-level latency probe of a test on that scheme.
TAppProbeKind AppProbeFor(const QString &Scheme);

// What a start takes from the typed address ftp://[user[:password]@]host[:port]/[directory/]file
// or http(s)://[user[:password]@]host[:port]/path, with the scheme's port filled in where the
// address gives none, and for FTP the anonymous login. Besides ftp:// (plain),
// ftpes:// is TLS after AUTH TLS on port 21 and ftps:// TLS from the first
// byte on port 990; https:// is TLS from the first byte on port 443.
struct TTestAddress
{
    TUrlParts Parts;       // as split, then completed with the defaults
    QString FilePart;      // after the last "/" of the path
    QString DirectoryPart; // between the path's first character and its last "/"
    QString Shown;         // the address as typed, any password replaced by "***"

    // An ftp, ftpes or ftps address (scheme in any case) naming a host and a file.
    bool NamesFtpFile() const;
    // An address a test can run on: an FTP one naming a file, or an http or
    // https one naming a host.
    bool NamesTestFile() const;
    // An address an upload can go to: any scheme a test speaks, naming a
    // host; a file it names only says which folder.
    bool NamesTestFolder() const;
    // The scheme's entry; null when no test speaks it.
    const TTestScheme *Scheme() const { return FindTestScheme(Parts.Proto); }
    // How its scheme starts TLS.
    TTlsStart TlsStart() const;
    bool UsesTls() const { return TlsStart() != TTlsStart::None; }
    // The same in the FTP engine's terms, for an FTP connection's settings.
    TFtpSecurity Security() const { return FtpSecurityOf(TlsStart()); }
    // Where an HTTP connection of the test starts.
    THttpAddress HttpAddress() const;
    // Why a test could never reach the address ("Porta inválida: 99999"),
    // empty when it could: a port outside 1 to 65535, a host with a blank
    // or a control character, or a LineProblem.
    QString ReachProblem() const;
    // Why the server could never take the line a connection would send for
    // this address, empty when it could: a CWD or RETR line over 4096 bytes
    // with its CRLF, an HTTP request line over 8192.
    QString LineProblem() const;

    static TTestAddress Read(const QString &Address, const QString &AnonymousPassword);
};

// Where the ranking of the server list knocks for this entry of it: the host
// and the port a test of it would connect to first; port 0 when no test
// could reach it.
TServerTarget ServerTargetOf(const QString &Entry);

// The password sent when an address names no user (a build-time setting).
QString AnonymousPassword();
