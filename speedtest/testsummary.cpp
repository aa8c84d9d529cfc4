#include "speedtest/testsummary.h"

#include "speedtest/speedtest.h"

#include <algorithm>

TTestSummary TTestSummary::Of(const TSpeedTest &Test)
{
    TTestSummary Summary;
    const TTestSettings &Settings = Test.Settings();
    Summary.StartedAt = Test.StartedAt();
    Summary.Address = Settings.Address.Shown;
    Summary.Host = Settings.Address.Parts.Host;
    Summary.Port = Settings.Address.Parts.Port;
    Summary.Connections = Settings.Connections;
    Summary.Direction = Settings.Direction;
    Summary.Family = Settings.Family;
    Summary.Interface = Settings.Binding.Interface;
    Summary.Source = Settings.Binding.Source;
    Summary.BytesTotal = Test.FinalTotal();
    // "Tempo" runs on the test's clock, which with latency measured starts
    // once the idle probes are done.
    const uint32_t Milliseconds = Test.EndTick() - Test.ClockTick();
    Summary.Seconds = Milliseconds / 1000.0;
    Summary.AverageRate = Test.LastAverage();
    Summary.Measure(Test, Milliseconds);
    Summary.StopReason = Test.StopReason();
    Summary.Rule = Settings.Rule;
    Summary.Insecure = Settings.Tls.Insecure && Settings.Address.UsesTls();
    Summary.Steadiness = Test.Steadiness();
    const TThroughputMeter &Meter = Test.Meter();
    const uint32_t TailMs = Test.EndTick() - Meter.LastSampleTick;
    Summary.TailBytes = Summary.BytesTotal - std::min(Summary.BytesTotal, Meter.LastSampleBytes);
    Summary.TailSeconds = TailMs / 1000.0;
    if (TailMs > 0)
        Summary.TailRate = TThroughputMeter::RateOver(Meter.LastSampleTick, 0, Test.EndTick(), Summary.TailBytes);
    // The rates above are the figures at the stop. An upload's bytes are
    // what the server holds: what it acknowledged by the end of the wind-up,
    // once the test has settled.
    Summary.BytesTotal = Test.SettledTotal();
    const QList<TConnectionRecord> &Records = Test.Records();
    for (int i = 0; i < Records.size(); ++i) {
        const TConnectionRecord &R = Records[i];
        const int64_t Bytes = R.SettledBytes >= 0 ? R.SettledBytes : R.FinalBytes;
        Summary.PerConnection << TConnectionSummary{i + 1, Bytes, R.State, R.ConnectMs, R.FirstByteMs, R.Failure,
                                                      R.Warnings};
    }
    if (Settings.MeasureLatency)
        Summary.Latency = TLatencyFigures::From(Test.Latency().Samples(), Test.Steadiness().Stable);
    return Summary;
}

void TTestSummary::Measure(const TSpeedTest &Test, uint32_t Milliseconds)
{
    MeasuredRate = std::nullopt;
    if (BytesTotal > 0 && Milliseconds > 0)
        MeasuredRate = TThroughputMeter::RateOver(0, 0, Milliseconds, BytesTotal);
    // A test over before its first whole second has no sample to be the
    // highest; its measured rate is the only one it had.
    PeakRate = Test.Rates().isEmpty() ? MeasuredRate.value_or(0) : Test.PeakRate();
}
