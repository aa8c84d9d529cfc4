#pragma once

#include "cli/report.h"

// A header row and one row per second, nothing else: the summary is left to
// the other formats.
class TCsvReport : public TReport
{
public:
    using TReport::TReport;

    void Sample(const TMeterSample &Sample, const QStringList &States) override;
    void Summary(const TTestSummary &Summary) override;

private:
    bool m_headerWritten = false;
};
