#include "cli/csvreport.h"

#include "speedtest/testphase.h"
#include "speedtest/testsummary.h"
#include "speedtest/throughputmeter.h"

void TCsvReport::WriteHeader(int Connections)
{
    if (m_headerWritten)
        return;
    QStringList Header{QStringLiteral("elapsed_s"), QStringLiteral("bytes_total"), QStringLiteral("rate_bps"),
                       QStringLiteral("average_bps")};
    for (int N = 1; N <= Connections; ++N)
        Header << QStringLiteral("bytes_%1").arg(N);
    // Last, so that scripts reading the columns before it by position still do.
    Header << QStringLiteral("latency_ms") << QStringLiteral("measured_bps") << QStringLiteral("direction")
           << QStringLiteral("family") << QStringLiteral("interface") << QStringLiteral("source");
    WriteLine(Header.join(u','));
    m_headerWritten = true;
}

void TCsvReport::Sample(const TMeterSample &Sample, const QStringList &)
{
    WriteHeader(int(Sample.Counts.size()));
    QStringList Row{QString::number(Sample.ElapsedSeconds), QString::number(Sample.Total),
                    QString::number(Sample.CurrentRate),
                    Sample.AverageRate ? QString::number(*Sample.AverageRate) : QString()};
    for (int64_t Count : Sample.Counts)
        Row << QString::number(Count);
    Row << (Sample.LatencyMs ? QString::number(*Sample.LatencyMs, 'f', 3) : QString());
    Row << QString(); // a rate of the whole test, known at its end
    Row << DirectionName(m_phase.Direction) << FamilyName(m_phase.Family) << Binding.Interface << Binding.Source;
    WriteLine(Row.join(u','));
}

// The time after the last whole second: the exact seconds since the start,
// the final total and the rate over that last part, so that the file holds
// every byte of the test.
void TCsvReport::Summary(const TTestSummary &Summary, const QList<TThresholdCheck> &)
{
    WriteHeader(Summary.Connections);
    QStringList Row{QString::number(Summary.Seconds, 'f', 2), QString::number(Summary.BytesTotal),
                    Summary.TailRate ? QString::number(*Summary.TailRate) : QString(),
                    Summary.AverageRate ? QString::number(*Summary.AverageRate) : QString()};
    for (const TConnectionSummary &C : Summary.PerConnection)
        Row << QString::number(C.Bytes);
    Row << QString(); // the latency of a part of a second is not measured
    Row << (Summary.MeasuredRate ? QString::number(*Summary.MeasuredRate) : QString());
    Row << DirectionName(Summary.Direction) << FamilyName(Summary.Family) << Summary.Interface << Summary.Source;
    WriteLine(Row.join(u','));
}
