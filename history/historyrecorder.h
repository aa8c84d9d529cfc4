#pragma once

#include "history/historyrecord.h"

#include <QObject>

class TSpeedTest;
struct TMeterSample;

// Follows a test run and, once its figures are final (Settled), hands over
// the record the history keeps of it: the summary and every per-second
// sample. A test that took no sample and received no byte is not worth
// keeping and hands over nothing.
class THistoryRecorder : public QObject
{
    Q_OBJECT

public:
    explicit THistoryRecorder(TSpeedTest &Run, QObject *Parent = nullptr);

    const QList<THistorySample> &Samples() const { return m_samples; }

signals:
    void Recorded(const THistoryRecord &Record);

private:
    void Sampled(const TMeterSample &Sample);
    void Settled();

    TSpeedTest &m_run;
    QList<THistorySample> m_samples;
    bool m_fresh = true; // the next sample begins a new test
};
