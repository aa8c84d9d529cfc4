#pragma once

#include "cli/report.h"

// A header row, one row per second, and a last row for the time after the
// last whole second; the rest of the summary is left to the other formats.
class TCsvReport : public TReport
{
public:
    using TReport::TReport;

    void Sample(const TMeterSample &Sample, const QStringList &States) override;
    void Summary(const TTestSummary &Summary, const QList<TThresholdCheck> &Checks) override;

private:
    void WriteHeader(int Connections);

    bool m_headerWritten = false;
};
