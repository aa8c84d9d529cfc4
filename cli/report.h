#pragma once

#include "cli/clioptions.h"
#include "speedtest/testphase.h"

#include <QTextStream>
#include <memory>

struct TFamilyComparison;
struct TMeterSample;
struct TThresholdCheck;
struct TTestSummary;

// How quindral-cli writes a test on stdout: a row per current-speed sample,
// then the summary. Every line is flushed as it is written, so a reader at
// the other end of a pipe sees each second when it happens.
class TReport
{
public:
    explicit TReport(QTextStream &Out) : m_out(Out) {}
    virtual ~TReport() = default;

    // Before each phase's samples (Index from 0, of Count): the samples
    // that follow are the phase's.
    virtual void PhaseStarting(int Index, int Count, const TTestPhase &Phase);
    virtual void Sample(const TMeterSample &Sample, const QStringList &States) = 0;
    // Checks: the thresholds that applied to this phase, judged; none
    // when the user gave none for it.
    virtual void Summary(const TTestSummary &Summary, const QList<TThresholdCheck> &Checks) = 0;
    // After the phases of a test of both families: the two side by side.
    // CSV has no place for it (its rows are the phases').
    virtual void Comparison(const TFamilyComparison &) {}

    // Where the test's sockets leave from, for the rows that name it.
    TSocketBinding Binding;

    static std::unique_ptr<TReport> Make(TCliOptions::TFormat Format, QTextStream &Out, bool Terminal);

protected:
    void WriteLine(const QString &Line);

    QTextStream &m_out;
    TTestPhase m_phase; // the one that runs
};
