#pragma once

#include "platform/failure.h"

#include <QString>
#include <QStringList>
#include <cstdint>

// Where one connection of a test is in its request chain (FTP's or HTTP's).
enum class TConnectionState {
    Connecting,        // lookup, connect, greeting
    Tls,               // HTTP: the TLS handshake
    Requesting,        // HTTP: the request sent, its response's head awaited
    LoggingIn,         // USER, PASS
    ChangingDirectory, // CWD
    SettingType,       // TYPE I
    Downloading,       // data connection and RETR, or HTTP's body
    Uploading,         // data connection and STOR, or HTTP's PUT body
    Quitting,          // QUIT
    Done,              // downloaded and quit
    Failed,            // a request failed; nothing more will arrive
    Abandoned,         // a request could not even start
};

// The stable lower-case name used in machine-readable output.
QString ConnectionStateName(TConnectionState State);

// What a test knows of one connection besides its byte count. Times are in
// milliseconds from the start of the test; -1 until they happen.
struct TConnectionRecord
{
    TConnectionState State = TConnectionState::Connecting;
    int64_t ConnectMs = -1;   // the greeting arrived
    int64_t FirstByteMs = -1; // the first data byte arrived
    TFailure Failure;         // the first failure, kind None when none
    int64_t FinalBytes = 0;   // the byte count when the test ended
    // An upload's payload acknowledged by the end of its wind-up, what the
    // server holds; -1 until then, and for a download.
    int64_t SettledBytes = -1;
    QStringList Warnings; // what went wrong after the stop without failing the test

    bool ChainEnded() const
    {
        return State == TConnectionState::Done || State == TConnectionState::Failed
            || State == TConnectionState::Abandoned;
    }
};
