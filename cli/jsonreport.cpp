/*
 * Turns a running test into JSON Lines: each report method builds one object, Compact renders it
 * on a single line, and WriteLine from the base class sends it out and flushes. Sample lines carry
 * no type key, while the others are marked summary or families, which is how a reader tells them
 * apart. Sample takes direction and family from m_phase, so PhaseStarting must have run for the
 * current phase; Summary reads both from its own argument. QJsonObject sorts its keys, so the
 * order of fields in the code does not decide their order in the output.
 */
#include "cli/jsonreport.h"

#include "cli/latencyjson.h"
#include "speedtest/familycomparison.h"
#include "speedtest/testphase.h"
#include "speedtest/testsummary.h"
#include "speedtest/thresholds.h"
#include "speedtest/throughputmeter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// JSON numbers are doubles: exact up to 2^53 bytes, which no test reaches.
QJsonValue Number(uint64_t Value)
{
    return QJsonValue(double(Value));
}

// A negative value stands for a time that was not obtained: -1 becomes null, while 0 stays 0 and
// counts as a measurement.
QJsonValue NumberOrNull(int64_t Value)
{
    return Value < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(double(Value));
}

// Compact mode adds no line breaks, and breaks inside strings are escaped, so one object is one
// line, as JSON Lines needs.
QString Compact(const QJsonObject &Object)
{
    return QString::fromUtf8(QJsonDocument(Object).toJson(QJsonDocument::Compact));
}

// {"met": false, "checks": [{"threshold": "min_download", "limit_bps": ..., "measured_bps": ..., "met": false}]}:
// rates in bytes per second, the latency in milliseconds, null for a figure
// the phase did not have.
QJsonObject ThresholdsJson(const QList<TThresholdCheck> &Checks)
{
    QJsonArray List;
    for (const TThresholdCheck &Check : Checks) {
        // The unit is part of the key: a rate check yields limit_bps and measured_bps, any other
        // limit_ms and measured_ms. A reader has to look for the key that fits the threshold.
        const QString Unit = Check.IsRate() ? QStringLiteral("_bps") : QStringLiteral("_ms");
        List.append(QJsonObject{{QStringLiteral("threshold"), Check.Name()},
                                {QStringLiteral("limit") + Unit, Check.Limit},
                                {QStringLiteral("measured") + Unit, Check.Measured ? QJsonValue(*Check.Measured) : QJsonValue()},
                                {QStringLiteral("met"), Check.Met}});
    }
    return QJsonObject{{QStringLiteral("met"), AllMet(Checks)}, {QStringLiteral("checks"), List}};
}

} // namespace

void TJsonReport::Sample(const TMeterSample &Sample, const QStringList &States)
{
    QJsonArray Connections;
    // Connections are numbered from 1 while the lists start at 0. States.value(i) gives an empty
    // string when States is shorter than Counts, where plain indexing would be out of range.
    for (int i = 0; i < Sample.Counts.size(); ++i) {
        Connections.append(QJsonObject{{QStringLiteral("n"), i + 1},
                                       {QStringLiteral("bytes"), Number(uint64_t(Sample.Counts[i]))},
                                       {QStringLiteral("state"), States.value(i)}});
    }
    // average_bps and latency_ms keep their keys and hold null when the sample has no such figure,
    // so the sample lines all have the same fields.
    const QJsonObject Object{
        {QStringLiteral("elapsed_s"), double(Sample.ElapsedSeconds)},
        {QStringLiteral("bytes_total"), Number(Sample.Total)},
        {QStringLiteral("rate_bps"), Number(Sample.CurrentRate)},
        {QStringLiteral("average_bps"), Sample.AverageRate ? Number(*Sample.AverageRate) : QJsonValue()},
        {QStringLiteral("connections"), Connections},
        {QStringLiteral("latency_ms"), Sample.LatencyMs ? QJsonValue(*Sample.LatencyMs) : QJsonValue()},
        {QStringLiteral("direction"), DirectionName(m_phase.Direction)},
        {QStringLiteral("family"), FamilyName(m_phase.Family)},
    };
    WriteLine(Compact(Object));
}

void TJsonReport::Summary(const TTestSummary &Summary, const QList<TThresholdCheck> &Checks)
{
    QJsonArray PerConnection;
    QJsonArray Errors;
    QJsonArray Warnings;
    // One pass fills three arrays. Each connection gets a per_connection entry, a failed one also
    // gets one errors entry, and each warning gets an entry of its own, so the same n can appear
    // in warnings several times.
    for (const TConnectionSummary &C : Summary.PerConnection) {
        PerConnection.append(QJsonObject{{QStringLiteral("n"), C.N},
                                         {QStringLiteral("bytes"), Number(uint64_t(C.Bytes))},
                                         {QStringLiteral("state"), ConnectionStateName(C.State)},
                                         {QStringLiteral("connect_ms"), NumberOrNull(C.ConnectMs)},
                                         {QStringLiteral("first_byte_ms"), NumberOrNull(C.FirstByteMs)}});
        if (C.Failure.Failed())
            Errors.append(QJsonObject{{QStringLiteral("n"), C.N},
                                      {QStringLiteral("error"), C.Failure.Text},
                                      {QStringLiteral("kind"), FailureKindName(C.Failure.Kind)}});
        for (const QString &Warning : C.Warnings)
            Warnings.append(QJsonObject{{QStringLiteral("n"), C.N}, {QStringLiteral("warning"), Warning}});
    }
    const QJsonObject Object{
        {QStringLiteral("type"), QStringLiteral("summary")},
        {QStringLiteral("started_at"), Summary.StartedAt.toString(Qt::ISODateWithMs)},
        {QStringLiteral("address"), Summary.Address},
        {QStringLiteral("connections"), Summary.Connections},
        {QStringLiteral("direction"), DirectionName(Summary.Direction)},
        {QStringLiteral("family"), FamilyName(Summary.Family)},
        {QStringLiteral("interface"), Summary.Interface},
        {QStringLiteral("source"), Summary.Source},
        {QStringLiteral("bytes_total"), Number(Summary.BytesTotal)},
        {QStringLiteral("seconds"), Summary.Seconds},
        {QStringLiteral("average_bps"), Summary.AverageRate ? Number(*Summary.AverageRate) : QJsonValue()},
        {QStringLiteral("measured_bps"), Summary.MeasuredRate ? Number(*Summary.MeasuredRate) : QJsonValue()},
        {QStringLiteral("peak_bps"), Number(Summary.PeakRate)},
        {QStringLiteral("stop_reason"), StopReasonName(Summary.StopReason)},
        {QStringLiteral("stop_rule"), QJsonObject{{QStringLiteral("kind"), TStopRule::KindName(Summary.Rule.Kind())},
                                                  {QStringLiteral("value"), Summary.Rule.Value()}}},
        {QStringLiteral("stable"), Summary.Steadiness.Stable},
        {QStringLiteral("spread_pct"), Summary.Steadiness.SpreadPct ? QJsonValue(*Summary.Steadiness.SpreadPct)
                                                                    : QJsonValue()},
        {QStringLiteral("per_connection"), PerConnection},
        {QStringLiteral("errors"), Errors},
        {QStringLiteral("warnings"), Warnings},
        {QStringLiteral("insecure"), Summary.Insecure},
    };
    // Object is const, so the optional parts go into a copy. Their keys are absent, not null, when
    // there is nothing to report: an empty Checks leaves out thresholds instead of giving a
    // verdict on no checks.
    QJsonObject Whole = Object;
    if (Summary.Latency)
        Whole.insert(QStringLiteral("latency"), LatencyJson(*Summary.Latency));
    if (!Checks.isEmpty())
        Whole.insert(QStringLiteral("thresholds"), ThresholdsJson(Checks));
    WriteLine(Compact(Whole));
}

// {"type": "families", "ipv4": {"download_bps": ..., "idle_ms": ...}, "ipv6": {...},
// "difference_pct": {...}}: null for a figure one family lacks.
void TJsonReport::Comparison(const TFamilyComparison &Comparison)
{
    const auto Value = [](std::optional<double> Figure) { return Figure ? QJsonValue(*Figure) : QJsonValue(); };
    QJsonObject IPv4;
    QJsonObject IPv6;
    QJsonObject Difference;
    // Each row puts the same key into all three objects, so a figure that one family lacks still
    // appears there as null and a reader can line the objects up by key.
    for (const TFamilyRow &Row : Comparison.Rows) {
        IPv4.insert(Row.Key, Value(Row.IPv4));
        IPv6.insert(Row.Key, Value(Row.IPv6));
        Difference.insert(Row.Key, Value(Row.DifferencePct()));
    }
    WriteLine(Compact(QJsonObject{{QStringLiteral("type"), QStringLiteral("families")},
                                  {QStringLiteral("ipv4"), IPv4},
                                  {QStringLiteral("ipv6"), IPv6},
                                  {QStringLiteral("difference_pct"), Difference}}));
}
