#pragma once

#include "latency/latencyfigures.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <cstdint>
#include <optional>

struct TTestSummary;

// One per-second sample of a saved test: what the chart drew for that second.
struct THistorySample
{
    uint32_t Second = 0;       // the seconds shown, the chart's x
    uint64_t BytesTotal = 0;
    uint64_t Rate = 0;         // bytes per second over that second
    std::optional<uint64_t> AverageRate;
    QList<int64_t> ConnectionBytes; // each connection's bytes so far, in connection order
    std::optional<double> LatencyMs; // that second's median loaded connect probe
};

// A test as the history keeps it. Holds no password: the address is the one
// the summary shows, with any password masked.
struct THistoryRecord
{
    int64_t Id = 0; // 0 until saved
    QDateTime StartedAt; // UTC
    QString Address;
    QString Host;
    int Port = 0;
    int Connections = 0;
    uint64_t BytesTotal = 0;
    double Seconds = 0;
    std::optional<uint64_t> AverageRate;
    std::optional<uint64_t> MeasuredRate; // BytesTotal over Seconds; none when nothing arrived
    uint64_t PeakRate = 0;
    QString StopReason; // StopReasonName's word
    QString ProgramVersion;
    // The rule it ran under and how steady its figure was; none for tests
    // saved before the history kept them.
    QString StopRuleKind; // TStopRule::KindName's word, empty when unknown
    std::optional<double> StopRuleValue;
    std::optional<bool> Stable;
    std::optional<double> SpreadPct;
    QList<THistorySample> Samples; // empty when listed without them
    std::optional<TLatencyFigures> Latency; // none when the test did not probe
    bool Insecure = false; // a secure test that skipped the certificate's check
    QString Direction = QStringLiteral("download"); // DirectionName's word: the phase this test was
    // "met" or "missed" when thresholds were given for this phase
    // (ThresholdsVerdict); empty when none was, or before the history kept them.
    QString Thresholds;
    // The minimum rate this phase was held to, in bytes per second; none when
    // no rate threshold was given for it.
    std::optional<double> MinRateBps;
    QString Family = QStringLiteral("any"); // FamilyName's word: the address family the phase used
    QString Interface; // the device the test was tied to; empty: none asked for
    QString Source;    // the local address it left from; empty: none asked for

    static THistoryRecord Of(const TTestSummary &Summary, const QList<THistorySample> &Samples);
};
Q_DECLARE_METATYPE(THistoryRecord)
