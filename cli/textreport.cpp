/*
 * Writes a running test as readable text: phase titles, second-by-second figures, then the closing
 * summary or comparison. The number separators are picked up once, at construction, so a report
 * keeps one number style throughout. Sample and Summary are tied by m_lineOpen: a line rewritten
 * on a terminal is left unended, and Summary has to end it before its own lines.
 */
#include "cli/textreport.h"

#include "speedtest/familycomparison.h"
#include "speedtest/latencytext.h"
#include "speedtest/summarytext.h"
#include "speedtest/testphase.h"
#include "speedtest/testsummary.h"
#include "speedtest/throughputmeter.h"

TTextReport::TTextReport(QTextStream &Out, bool Terminal)
    : TReport(Out)
    , m_terminal(Terminal)
    , m_separators(SystemNumberSeparators())
{
}

QString TTextReport::Rate(uint64_t BytesPerSecond) const
{
    return FormatRate(BytesPerSecond, m_separators);
}

// A test of one phase reads as it always has; with more, each phase says
// which it is before its seconds.
void TTextReport::PhaseStarting(int Index, int Count, const TTestPhase &Phase)
{
    TReport::PhaseStarting(Index, Count, Phase);
    if (Count > 1)
        WriteLine(PhaseTitle(Index, Count, Phase));
}

void TTextReport::Sample(const TMeterSample &Sample, const QStringList &)
{
    QStringList Counts;
    for (int i = 0; i < Sample.Counts.size(); ++i)
        Counts << QStringLiteral("%1: %2").arg(i + 1).arg(FormatSize(Sample.Counts[i], m_separators));
    // The seconds fill %1 first; the four texts then go into %2 to %5 in a single pass, so nothing
    // inside them is taken for a marker.
    const QString Line = QStringLiteral("%1 segundos | %2 | actual %3 | média %4 | %5")
                             .arg(Sample.ElapsedSeconds)
                             .arg(FormatSize(int64_t(Sample.Total), m_separators),
                                  Rate(Sample.CurrentRate),
                                  Sample.AverageRate ? Rate(*Sample.AverageRate) : QStringLiteral("A Calcular..."),
                                  Counts.join(QStringLiteral("  ")));
    if (!m_terminal) {
        WriteLine(Line);
        return;
    }
    // Back to the line's start, the new text, and the rest of the old one cleared.
    m_out << '\r' << Line << "\x1b[K";
    // The text has no line end, so the stream could hold it back; the flush shows it now.
    m_out.flush();
    m_lineOpen = true;
}

void TTextReport::Summary(const TTestSummary &Summary, const QList<TThresholdCheck> &)
{
    if (m_lineOpen)
        WriteLine(QString());
    for (const QString &Line : SummaryLines(Summary, m_separators))
        WriteLine(Line);
    // Latency lines come last, and only when the summary carries a latency.
    if (Summary.Latency) {
        for (const QString &Line : LatencyLines(*Summary.Latency, m_separators))
            WriteLine(Line);
    }
}

void TTextReport::Comparison(const TFamilyComparison &Comparison)
{
    for (const QString &Line : Comparison.Lines(m_separators))
        WriteLine(Line);
}
