#pragma once

#include "latency/latencyfigures.h"
#include "speedtest/connectionrecord.h"
#include "speedtest/steadiness.h"
#include "speedtest/testphase.h"
#include "speedtest/stopreason.h"
#include "speedtest/stoprule.h"
#include "speedtest/transferdirection.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

class TSpeedTest;

// One connection in the summary of an ended test.
struct TConnectionSummary
{
    int N = 0; // from 1
    int64_t Bytes = 0;
    TConnectionState State = TConnectionState::Connecting;
    int64_t ConnectMs = -1;   // from the start to the greeting; -1: never greeted
    int64_t FirstByteMs = -1; // from the start to the first data byte; -1: none arrived
    TFailure Failure;         // the first failure, kind None when none
    QStringList Warnings;     // what went wrong after the stop without failing the test
};

// What is left of a test once it has ended: what the command line prints at
// the end and what a record of the test keeps. Holds no password.
struct TTestSummary
{
    QDateTime StartedAt; // UTC
    QString Address;     // password masked
    QString Host;
    QString Port;
    int Connections = 0;
    TTransferDirection Direction = TTransferDirection::Download; // the phase's
    TSocketFamily Family = TSocketFamily::Any;                   // the phase's
    QString Interface; // the device asked for; empty: none
    QString Source;    // the local address asked for; empty: none
    // An upload's: the payload the server acknowledged by the end, which is
    // what it stored; the rates are those at the stop.
    uint64_t BytesTotal = 0;
    double Seconds = 0; // from the start to the stop, to the millisecond
    std::optional<uint64_t> AverageRate; // none when the average window never ran
    // BytesTotal over Seconds, in whole bytes per second: the one rate a
    // test too short for a sample or an average still has. None when no
    // byte arrived or no time passed.
    std::optional<uint64_t> MeasuredRate;
    uint64_t PeakRate = 0; // the highest whole-second sample; MeasuredRate when none was taken
    TStopReason StopReason = TStopReason::Stopped;
    TStopRule Rule;          // the rule the test ran under
    TSteadiness Steadiness;  // of its last four one-second rates
    // After the last sample: what arrived until the stop, over how long, and
    // its rate (none when the stop came within the sample's millisecond).
    uint64_t TailBytes = 0;
    double TailSeconds = 0;
    std::optional<uint64_t> TailRate;
    QList<TConnectionSummary> PerConnection;
    std::optional<TLatencyFigures> Latency; // none when the test did not probe
    // A secure test (ftpes://, ftps://) that skipped the check of the
    // server's certificate: encrypted, but with nobody known at the other end.
    bool Insecure = false;

    // The one rate the test stands for, as thresholds and metrics take it:
    // the average, or the measured rate when the average never ran.
    std::optional<uint64_t> JudgedRate() const { return AverageRate ? AverageRate : MeasuredRate; }
    TTestPhase Phase() const { return TTestPhase{Direction, Family}; }

    // The summary of Test's last test, which must have ended.
    static TTestSummary Of(const TSpeedTest &Test);
    // MeasuredRate, BytesTotal over Milliseconds, and PeakRate from Test's
    // samples; again by a view that puts a running test's latest figures in
    // place of the end's.
    void Measure(const TSpeedTest &Test, uint32_t Milliseconds);
};
