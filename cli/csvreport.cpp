#include "cli/csvreport.h"

#include "speedtest/throughputmeter.h"

void TCsvReport::Sample(const TMeterSample &Sample, const QStringList &)
{
    if (!m_headerWritten) {
        QStringList Header{QStringLiteral("elapsed_s"), QStringLiteral("bytes_total"), QStringLiteral("rate_bps"),
                           QStringLiteral("average_bps")};
        for (int N = 1; N <= Sample.Counts.size(); ++N)
            Header << QStringLiteral("bytes_%1").arg(N);
        Header << QStringLiteral("latency_ms");
        WriteLine(Header.join(u','));
        m_headerWritten = true;
    }
    QStringList Row{QString::number(Sample.ElapsedSeconds), QString::number(Sample.Total),
                    QString::number(Sample.CurrentRate),
                    Sample.AverageRate ? QString::number(*Sample.AverageRate) : QString()};
    for (int64_t Count : Sample.Counts)
        Row << QString::number(Count);
    Row << (Sample.LatencyMs ? QString::number(*Sample.LatencyMs, 'f', 3) : QString());
    WriteLine(Row.join(u','));
}

void TCsvReport::Summary(const TTestSummary &)
{
}
