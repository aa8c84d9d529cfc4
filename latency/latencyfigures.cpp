/*
 * Reduces the samples of a latency run to the figures reported for it. From drives the work: it
 * summarises the idle and loaded connect times, derives the increase and its grade from the two,
 * and adds the spreads of the other probes and a confidence. The statistics return none when they
 * have too few values, and From carries that through, so a missing series leaves its figures empty
 * instead of zero. The remaining methods turn enum values and the sending flag into text.
 */
#include "latency/latencyfigures.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// The range must not be empty, since its length is the divisor; the callers return early on an
// empty list and trim less than the whole of it.
double Mean(QList<double>::const_iterator First, QList<double>::const_iterator Last)
{
    return std::accumulate(First, Last, 0.0) / double(Last - First);
}

} // namespace

std::optional<double> TLatencyFigures::Median(QList<double> Values)
{
    if (Values.isEmpty())
        return std::nullopt;
    // Values is a copy, so sorting leaves the caller's list in its order of arrival, which Jitter
    // depends on.
    std::sort(Values.begin(), Values.end());
    const qsizetype N = Values.size();
    return N % 2 == 1 ? Values[N / 2] : (Values[N / 2 - 1] + Values[N / 2]) / 2.0;
}

std::optional<double> TLatencyFigures::InterquartileMean(QList<double> Values)
{
    if (Values.isEmpty())
        return std::nullopt;
    std::sort(Values.begin(), Values.end());
    // A quarter, rounded down, goes from each end: of 10 values 2 and 2 are dropped and 6
    // averaged. Under 4 values nothing is dropped.
    const qsizetype Drop = Values.size() / 4;
    return Mean(Values.cbegin() + Drop, Values.cend() - Drop);
}

std::optional<double> TLatencyFigures::TrimmedMean(QList<double> Values)
{
    if (Values.isEmpty())
        return std::nullopt;
    std::sort(Values.begin(), Values.end());
    // Only the slowest twentieth goes, rounded down: 2 of 40 values, none of fewer than 20.
    return Mean(Values.cbegin(), Values.cend() - Values.size() / 20);
}

// The mean absolute step between neighbours, so the values must come in the order measured: 10,
// 14, 11 gives (4 + 3) / 2 = 3.5. A single value has no step, hence none.
std::optional<double> TLatencyFigures::Jitter(const QList<double> &Values)
{
    if (Values.size() < 2)
        return std::nullopt;
    double Sum = 0;
    for (qsizetype i = 1; i < Values.size(); ++i)
        Sum += std::abs(Values[i] - Values[i - 1]);
    return Sum / double(Values.size() - 1);
}

std::optional<TLatencySpread> TLatencyFigures::Spread(const QList<double> &Values)
{
    if (Values.isEmpty())
        return std::nullopt;
    const auto [Low, High] = std::minmax_element(Values.cbegin(), Values.cend());
    return TLatencySpread{*Median(Values), *Low, *High, int(Values.size())};
}

// Each limit belongs to the worse grade: exactly 30 is B. A negative increase, loaded faster than
// idle, is A+.
TLatencyGrade TLatencyFigures::GradeOf(double IncreaseMs)
{
    if (IncreaseMs < 5)
        return TLatencyGrade::APlus;
    if (IncreaseMs < 30)
        return TLatencyGrade::A;
    if (IncreaseMs < 60)
        return TLatencyGrade::B;
    if (IncreaseMs < 200)
        return TLatencyGrade::C;
    if (IncreaseMs < 400)
        return TLatencyGrade::D;
    return TLatencyGrade::F;
}

// Too few loaded samples outweigh everything else; High needs all three conditions, so 40 loaded
// samples at an unsteady speed are still Medium.
TLatencyConfidence TLatencyFigures::ConfidenceOf(int LoadedCount, int IdleCount, bool SpeedSteady)
{
    if (LoadedCount < 10)
        return TLatencyConfidence::Low;
    if (LoadedCount >= 40 && IdleCount >= 5 && SpeedSteady)
        return TLatencyConfidence::High;
    return TLatencyConfidence::Medium;
}

QString TLatencyFigures::GradeName(TLatencyGrade Grade)
{
    switch (Grade) {
    case TLatencyGrade::APlus:
        return QStringLiteral("A+");
    case TLatencyGrade::A:
        return QStringLiteral("A");
    case TLatencyGrade::B:
        return QStringLiteral("B");
    case TLatencyGrade::C:
        return QStringLiteral("C");
    case TLatencyGrade::D:
        return QStringLiteral("D");
    case TLatencyGrade::F:
        return QStringLiteral("F");
    }
    // Reached only by a value outside the enumeration.
    return QString();
}

QString TLatencyFigures::ConfidenceName(TLatencyConfidence Value)
{
    switch (Value) {
    case TLatencyConfidence::Low:
        return QStringLiteral("low");
    case TLatencyConfidence::Medium:
        return QStringLiteral("medium");
    case TLatencyConfidence::High:
        return QStringLiteral("high");
    }
    return QString();
}

TLatencyFigures TLatencyFigures::From(const TLatencySamples &Samples, bool SpeedSteady)
{
    TLatencyFigures F;
    F.IdleMs = Median(Samples.IdleConnect);
    F.IdleCount = int(Samples.IdleConnect.size());
    F.LoadedMs = InterquartileMean(Samples.LoadedConnect);
    // The low and high come from all loaded samples, so they can lie well outside what the
    // interquartile mean took in.
    if (const auto Loaded = Spread(Samples.LoadedConnect)) {
        F.LoadedLowMs = Loaded->LowMs;
        F.LoadedHighMs = Loaded->HighMs;
    }
    F.JitterMs = Jitter(Samples.LoadedConnect);
    F.LoadedCount = int(Samples.LoadedConnect.size());
    // Round trips per minute: a trimmed mean of 50 ms gives 1200. The test for above zero keeps
    // the division defined.
    if (const auto Trimmed = TrimmedMean(Samples.LoadedConnect); Trimmed && *Trimmed > 0)
        F.Rpm = 60000.0 / *Trimmed;
    // Without both an idle and a loaded figure there is no increase, and so no grade is worked
    // out.
    if (F.IdleMs && F.LoadedMs) {
        F.IncreaseMs = *F.LoadedMs - *F.IdleMs;
        F.Grade = GradeOf(*F.IncreaseMs);
    }
    F.Noop = Spread(Samples.LoadedNoop);
    F.Kernel = Spread(Samples.KernelRtt);
    F.KernelSending = Samples.KernelSending;
    F.Confidence = ConfidenceOf(F.LoadedCount, F.IdleCount, SpeedSteady);
    F.EndedBecause = Samples.EndedBecause;
    F.AppProbe = Samples.AppProbe;
    return F;
}

QString TLatencyFigures::AppProbeMethod(TAppProbeKind Kind)
{
    return Kind == TAppProbeKind::HttpHead ? QStringLiteral("http_head") : QStringLiteral("ftp_noop");
}

QString TLatencyFigures::AppProbeName(TAppProbeKind Kind)
{
    return Kind == TAppProbeKind::HttpHead ? QStringLiteral("HEAD") : QStringLiteral("NOOP");
}

// A receiving socket's tcpi_rtt stays at its handshake, and a sending one's
// tcpi_rcv_rtt never moves: each direction reads the one that follows it.
QString TLatencyFigures::KernelFieldName() const
{
    return KernelSending ? QStringLiteral("tcpi_rtt") : QStringLiteral("tcpi_rcv_rtt");
}
