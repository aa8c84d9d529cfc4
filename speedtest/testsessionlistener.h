#pragma once

#include "speedtest/connectionrecord.h"

#include <QString>

struct TCertificateCheck;
struct TFailure;
class TTestSession;

// What a connection of a test tells the run that drives it, whatever its
// protocol. The run keeps the records, the log prefixes, the byte limit, the
// idle phase and the certificate question; a session only says what happened.
// Every call comes from inside the session's own notifications, so none of
// them may destroy a session.
class TTestSessionListener
{
public:
    // Where the connection now is in its chain.
    virtual void SessionStateChanged(TTestSession &Session, TConnectionState State) = 0;
    // Ready for its first request: FTP's greeting, HTTP's established
    // connection (TLS included). Its connect time.
    virtual void SessionConnected(TTestSession &Session) = 0;
    // The TCP connection to the server is up, on socket Handle: the kernel's
    // measure of its handshake is an idle round trip.
    virtual void SessionSocketConnected(TTestSession &Session, int Handle) = 0;
    // Data arrived: its first byte (told again with later blocks; only the
    // first counts), and every block, so that the byte limit is watched as
    // the data comes and not once a second.
    virtual void SessionFirstByte(TTestSession &Session) = 0;
    virtual void SessionDataArrived(TTestSession &Session) = 0;
    // One line of the connection's log, without its "Ligação N: ".
    virtual void SessionLog(TTestSession &Session, const QString &Line) = 0;
    // A request failed: its "ERRO" line; the first failure is the record's.
    virtual void SessionFailed(TTestSession &Session, const TFailure &Failure) = 0;
    // The chain has ended: Done, Failed or Abandoned. Nothing more comes.
    virtual void SessionEnded(TTestSession &Session, TConnectionState State) = 0;
    // Ready to transfer, and holding until StartTransfer (with latency
    // measured: the idle probes go first).
    virtual void SessionReady(TTestSession &Session) = 0;
    // The server's certificate failed its check before anything was sent.
    // True: the run holds the connection for its user's answer and later
    // either reopens it or fails it with Failure; false: the session fails
    // as it would have.
    virtual bool SessionUntrusted(TTestSession &Session, const QString &Host, int Port,
                                  const TCertificateCheck &Check, const TFailure &Failure) = 0;

protected:
    ~TTestSessionListener() = default;
};
