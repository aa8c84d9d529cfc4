#pragma once

#include "cli/report.h"

// JSON Lines: one object per second, then one object of type "summary".
// Field names are stable; numbers are plain.
class TJsonReport : public TReport
{
public:
    using TReport::TReport;

    void Sample(const TMeterSample &Sample, const QStringList &States) override;
    void Summary(const TTestSummary &Summary, const QList<TThresholdCheck> &Checks) override;
    void Comparison(const TFamilyComparison &Comparison) override;
};
