/*
 * Holds the summary of an ended phase against the limits asked for, and words the result.
 * CheckThresholds picks the limits that fit the phase's direction and has Judged compare each one
 * with its figure. AllMet, ThresholdsVerdict and RateLimit then read the resulting list, and each
 * check words its own miss.
 */
#include "speedtest/thresholds.h"

#include "speedtest/latencytext.h"
#include "speedtest/testphase.h"
#include "speedtest/testsummary.h"

#include <cmath>

namespace {

// Keeps a missing rate apart from a rate of zero, since only the former is worded as unmeasured.
std::optional<double> RateOf(const TTestSummary &Summary)
{
    const std::optional<uint64_t> Rate = Summary.JudgedRate();
    return Rate ? std::optional<double>(double(*Rate)) : std::nullopt;
}

TThresholdCheck Judged(TThresholdCheck::TKind Kind, TTransferDirection Direction, double Limit,
                       std::optional<double> Measured)
{
    // Met starts false, so a check without a figure counts as missed.
    TThresholdCheck Check{Kind, Direction, Limit, Measured, false};
    // A figure exactly on its limit passes either way: 80 ms meets a maximum of 80 ms.
    if (Measured)
        Check.Met = Check.IsRate() ? *Measured >= Limit : *Measured <= Limit;
    return Check;
}

} // namespace

QString TThresholdCheck::Name() const
{
    switch (Kind) {
    case TKind::MinDownload:
        return QStringLiteral("min_download");
    case TKind::MinUpload:
        return QStringLiteral("min_upload");
    case TKind::MaxLoadedLatency:
        break;
    }
    return QStringLiteral("max_loaded_latency");
}

QString TThresholdCheck::MissText(const TNumberSeparators &Sep) const
{
    const QString Prefix = QStringLiteral("Limiar não cumprido: ");
    if (!IsRate()) {
        const QString What = QStringLiteral("latência com carga (%1)").arg(DirectionText(Direction));
        // This return has to come before the line below, which dereferences Measured.
        if (!Measured)
            return Prefix + QStringLiteral("%1 sem medida, máximo %2.").arg(What, FormatMs(Limit, Sep));
        return Prefix + QStringLiteral("%1 %2, máximo %3: mais %4.")
                            .arg(What, FormatMs(Measured, Sep), FormatMs(Limit, Sep), FormatMs(*Measured - Limit, Sep));
    }
    // Meant for a missed check, where Limit - Measured is positive; a negative difference does not
    // fit the unsigned type.
    const auto Rate = [&Sep](double BytesPerSecond) { return FormatRate(uint64_t(std::llround(BytesPerSecond)), Sep); };
    const QString What = Kind == TKind::MinDownload ? QStringLiteral("descarga") : QStringLiteral("envio");
    if (!Measured)
        return Prefix + QStringLiteral("%1 sem medida, mínimo %2.").arg(What, Rate(Limit));
    return Prefix + QStringLiteral("%1 %2, mínimo %3: faltam %4.")
                        .arg(What, Rate(*Measured), Rate(Limit), Rate(Limit - *Measured));
}

QList<TThresholdCheck> CheckThresholds(const TThresholds &Thresholds, const TTestSummary &Summary)
{
    QList<TThresholdCheck> Checks;
    const bool Download = Summary.Direction == TTransferDirection::Download;
    // Only the minimum of the phase's own direction is looked at, so a download phase is never
    // held to the upload limit.
    const std::optional<double> &MinRate = Download ? Thresholds.MinDownloadBps : Thresholds.MinUploadBps;
    if (MinRate)
        Checks << Judged(Download ? TThresholdCheck::TKind::MinDownload : TThresholdCheck::TKind::MinUpload,
                         Summary.Direction, *MinRate, RateOf(Summary));
    if (Thresholds.MaxLoadedLatencyMs) {
        // An unprobed phase and one without a loaded figure both give none here; the check is
        // still added, and missed.
        const std::optional<double> Loaded = Summary.Latency ? Summary.Latency->LoadedMs : std::nullopt;
        Checks << Judged(TThresholdCheck::TKind::MaxLoadedLatency, Summary.Direction,
                         *Thresholds.MaxLoadedLatencyMs, Loaded);
    }
    return Checks;
}

bool AllMet(const QList<TThresholdCheck> &Checks)
{
    for (const TThresholdCheck &Check : Checks)
        if (!Check.Met)
            return false;
    return true;
}

QString ThresholdsVerdict(const QList<TThresholdCheck> &Checks)
{
    // An empty list needs its own answer, because AllMet is true for it and would read as "met".
    if (Checks.isEmpty())
        return QString();
    return AllMet(Checks) ? QStringLiteral("met") : QStringLiteral("missed");
}

std::optional<double> RateLimit(const QList<TThresholdCheck> &Checks)
{
    // CheckThresholds adds at most one rate check, so the first found is the only one.
    for (const TThresholdCheck &Check : Checks)
        if (Check.IsRate())
            return Check.Limit;
    return std::nullopt;
}
