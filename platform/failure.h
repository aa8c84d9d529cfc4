#pragma once

#include <QString>

// What kind of failure ended a request, whatever protocol made it: views and
// records keep it beside the failure's text, so that nobody has to guess it
// from a reply code that may as well be a socket error number.
enum class TFailureKind {
    None,    // no failure
    Reply,   // the server answered, and its reply refused or could not be read
    Network, // lookup, connect, a connection lost or cut short, a time-out
    Local,   // this machine: the local file, a socket that could not start, an abort
    Tls,     // the secure layer (handshake, certificate)
};

// The stable lower-case name used in machine-readable output ("reply",
// "network", "local", "tls"); empty for None.
QString FailureKindName(TFailureKind Kind);

// A failure as a value: its kind, the first failing line and the code the
// protocol gave it (FTP's reply code, HTTP's status; 0 when none). Whether
// something failed is read from the kind, never from the text.
struct TFailure
{
    TFailureKind Kind = TFailureKind::None;
    QString Text;
    int Code = 0;

    bool Failed() const { return Kind != TFailureKind::None; }
};

// A server that did not answer within Ms: the failure every bounded wait
// for a server's word ends with.
TFailure ServerSilentFailure(int Ms);
