#include "history/historyrecorder.h"

#include "speedtest/speedtest.h"
#include "speedtest/testsummary.h"

THistoryRecorder::THistoryRecorder(TSpeedTest &Run, QObject *Parent)
    : QObject(Parent)
    , m_run(Run)
{
    connect(&Run, &TSpeedTest::Sampled, this, &THistoryRecorder::Sampled);
    connect(&Run, &TSpeedTest::Settled, this, &THistoryRecorder::Settled);
}

void THistoryRecorder::Sampled(const TMeterSample &Sample)
{
    if (m_fresh) {
        m_samples.clear();
        m_fresh = false;
    }
    // A tick that took no current-speed sample drew nothing on the chart.
    if (!Sample.Sampled)
        return;
    m_samples << THistorySample{Sample.ElapsedSeconds, Sample.Total, Sample.CurrentRate, Sample.AverageRate,
                                Sample.Counts, Sample.LatencyMs};
}

void THistoryRecorder::Settled()
{
    // Not one tick in this test: the samples held are the last test's.
    if (m_fresh)
        m_samples.clear();
    m_fresh = true;
    // Data that came in less than a whole second still made a measured rate.
    const TTestSummary Summary = TTestSummary::Of(m_run);
    if (!m_samples.isEmpty() || Summary.BytesTotal > 0)
        emit Recorded(THistoryRecord::Of(Summary, m_samples));
}
