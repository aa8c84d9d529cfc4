/*
 * Gathers a run's chart samples and, when it finishes, emits them with its summary as one history
 * record. The old samples stay until the next run's first tick, which m_fresh marks.
 */
#include "speedtest/historyrecorder.h"

#include "speedtest/speedtest.h"
#include "speedtest/testsummary.h"

THistoryRecorder::THistoryRecorder(TSpeedTest &Run, QObject *Parent)
    : QObject(Parent)
    , m_run(Run)
{
    connect(&Run, &TSpeedTest::Sampled, this, &THistoryRecorder::Sampled);
    connect(&Run, &TSpeedTest::Finished, this, &THistoryRecorder::Finished);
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

void THistoryRecorder::Finished(TStopReason)
{
    // A run that finishes without a tick still finds m_fresh set, which keeps the previous run's
    // samples from being recorded twice.
    const bool Worth = !m_fresh && !m_samples.isEmpty();
    m_fresh = true;
    if (Worth)
        emit Recorded(THistoryRecord::Of(TTestSummary::Of(m_run), m_samples));
}
