#pragma once

#include "cli/report.h"
#include "speedtest/quantityformat.h"

// For people: the figures formatted as the window formats them. On a
// terminal the second's line is rewritten in place; elsewhere every second
// gets a line of its own.
class TTextReport : public TReport
{
public:
    TTextReport(QTextStream &Out, bool Terminal);

    void PhaseStarting(int Index, int Count, const TTestPhase &Phase) override;
    void Sample(const TMeterSample &Sample, const QStringList &States) override;
    void Summary(const TTestSummary &Summary, const QList<TThresholdCheck> &Checks) override;
    void Comparison(const TFamilyComparison &Comparison) override;

private:
    QString Rate(uint64_t BytesPerSecond) const;

    const bool m_terminal;
    bool m_lineOpen = false; // a rewritten line is on the screen, without its end
    TNumberSeparators m_separators;
};
