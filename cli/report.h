#pragma once

#include "cli/clioptions.h"

#include <QTextStream>
#include <memory>

struct TMeterSample;
struct TTestSummary;

// How quindral-cli writes a test on stdout: a row per current-speed sample,
// then the summary. Every line is flushed as it is written, so a reader at
// the other end of a pipe sees each second when it happens.
class TReport
{
public:
    explicit TReport(QTextStream &Out) : m_out(Out) {}
    virtual ~TReport() = default;

    virtual void Sample(const TMeterSample &Sample, const QStringList &States) = 0;
    virtual void Summary(const TTestSummary &Summary) = 0;

    static std::unique_ptr<TReport> Make(TCliOptions::TFormat Format, QTextStream &Out, bool Terminal);

protected:
    void WriteLine(const QString &Line);

    QTextStream &m_out;
};
