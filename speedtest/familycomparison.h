#pragma once

#include "speedtest/quantityformat.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

struct TTestSummary;

// One figure of a test over IPv4 and over IPv6, side by side.
struct TFamilyRow
{
    QString Key;   // the stable name JSON writes: "download_bps", "idle_ms"...
    QString Label; // for people: "Download", "Latência em repouso"
    bool IsRate = false; // bytes per second; otherwise milliseconds
    std::optional<double> IPv4;
    std::optional<double> IPv6;

    // IPv6 against IPv4, in percent of IPv4's: none without both, or when
    // IPv4's is 0.
    std::optional<double> DifferencePct() const;
};

// The two families of a test of both compared: each direction's rate, the
// idle latency, each direction's loaded latency and the connect time (the
// median of the connections' times to the greeting). A row neither family
// measured (a direction not asked for, a test without probes) is left out.
struct TFamilyComparison
{
    QList<TFamilyRow> Rows;

    // None unless Summaries hold a phase of each family.
    static std::optional<TFamilyComparison> Of(const QList<TTestSummary> &Summaries);
    // The block the text summary ends with.
    QStringList Lines(const TNumberSeparators &Separators) const;
};
