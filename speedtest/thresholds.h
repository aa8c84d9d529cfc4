#pragma once

#include "speedtest/quantityformat.h"
#include "speedtest/transferdirection.h"

#include <QList>
#include <QString>
#include <optional>

struct TTestSummary;

// The figures a test is held to (--min-download, --min-upload,
// --max-loaded-latency). They judge a test once it has ended and never change
// how it runs.
struct TThresholds
{
    std::optional<double> MinDownloadBps; // bytes per second
    std::optional<double> MinUploadBps;
    std::optional<double> MaxLoadedLatencyMs;

    bool Any() const { return MinDownloadBps || MinUploadBps || MaxLoadedLatencyMs; }
};

// One threshold held against one phase's figure.
struct TThresholdCheck
{
    enum class TKind { MinDownload, MinUpload, MaxLoadedLatency };

    TKind Kind = TKind::MinDownload;
    TTransferDirection Direction = TTransferDirection::Download; // of the phase judged
    double Limit = 0;                // bytes per second, or milliseconds
    std::optional<double> Measured;  // none: the phase had no such figure, which misses it
    bool Met = false;

    // "min_download", "min_upload", "max_loaded_latency": the JSON's names.
    QString Name() const;
    bool IsRate() const { return Kind != TKind::MaxLoadedLatency; }
    // The line that says a missed threshold, which and by how much:
    // "Limiar não cumprido: descarga 9.54 MB/s  (80.00 Mbps), mínimo ...".
    QString MissText(const TNumberSeparators &Sep) const;
};

// The thresholds that apply to a phase of Summary's direction, each judged:
// a rate is its average, or its measured rate when the phase had no average
// (none when no byte moved); the latency is the loaded connect probes'.
QList<TThresholdCheck> CheckThresholds(const TThresholds &Thresholds, const TTestSummary &Summary);
// Every check held; true for none.
bool AllMet(const QList<TThresholdCheck> &Checks);
// What the history keeps of a phase's checks: "met", "missed", or empty
// when no threshold applied to it.
QString ThresholdsVerdict(const QList<TThresholdCheck> &Checks);
// The minimum rate among a phase's checks, in bytes per second; none when no
// rate threshold applied to it.
std::optional<double> RateLimit(const QList<TThresholdCheck> &Checks);
