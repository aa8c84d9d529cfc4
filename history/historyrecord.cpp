/*
 * Copies a test's summary and its samples into the flat record that THistoryStore saves, with enum
 * values turned into words. THistoryRecorder calls it once the test has settled.
 */
#include "history/historyrecord.h"

#include "platform/version.h"
#include "speedtest/testphase.h"
#include "speedtest/testsummary.h"

// Id, Thresholds and MinRateBps keep their defaults here, so a caller that wants thresholds saved
// must set them before Save.
THistoryRecord THistoryRecord::Of(const TTestSummary &Summary, const QList<THistorySample> &Samples)
{
    THistoryRecord Record;
    Record.StartedAt = Summary.StartedAt;
    Record.Address = Summary.Address;
    Record.Host = Summary.Host;
    // Text that is not a number becomes port 0.
    Record.Port = Summary.Port.toInt();
    Record.Connections = Summary.Connections;
    Record.BytesTotal = Summary.BytesTotal;
    Record.Seconds = Summary.Seconds;
    Record.AverageRate = Summary.AverageRate;
    Record.MeasuredRate = Summary.MeasuredRate;
    Record.Direction = DirectionName(Summary.Direction);
    Record.Family = FamilyName(Summary.Family);
    Record.Interface = Summary.Interface;
    Record.Source = Summary.Source;
    Record.PeakRate = Summary.PeakRate;
    Record.StopReason = StopReasonName(Summary.StopReason);
    Record.ProgramVersion = QStringLiteral(QUINDRAL_VERSION);
    Record.StopRuleKind = TStopRule::KindName(Summary.Rule.Kind());
    Record.StopRuleValue = Summary.Rule.Value();
    Record.Stable = Summary.Steadiness.Stable;
    Record.SpreadPct = Summary.Steadiness.SpreadPct;
    // The record holds its own list value, so the recorder can clear its samples for the next test
    // without emptying this one.
    Record.Samples = Samples;
    Record.Latency = Summary.Latency;
    Record.Insecure = Summary.Insecure;
    return Record;
}
