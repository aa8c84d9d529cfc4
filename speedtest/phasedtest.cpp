#include "speedtest/phasedtest.h"

#include "speedtest/speedtest.h"

TPhasedTest::TPhasedTest(TSpeedTest &Run, QObject *Parent)
    : QObject(Parent)
    , m_run(Run)
{
    connect(&m_run, &TSpeedTest::Finished, this, &TPhasedTest::PhaseFinished);
    connect(&m_run, &TSpeedTest::Settled, this, &TPhasedTest::PhaseSettled);
}

void TPhasedTest::Start(const TTestSettings &Settings, const QList<TTestPhase> &Phases)
{
    Q_ASSERT((!m_running || m_lastEnded) && !Phases.isEmpty());
    ++m_generation;
    m_settings = Settings;
    m_settings.IdleCarried.reset();
    m_idleOf.clear();
    m_phases = Phases;
    m_index = 0;
    m_running = true;
    m_stopped = false;
    m_lastEnded = false;
    m_awaitingSettle = false;
    m_movedData = false;
    StartPhase();
}

void TPhasedTest::StartPhase()
{
    if (m_stopped) {
        m_running = false;
        emit Ended();
        return;
    }
    const TTestPhase Phase = m_phases.at(m_index);
    TTestSettings Settings = m_settings;
    Settings.Direction = Phase.Direction;
    Settings.Family = Phase.Family;
    if (m_idleOf.contains(Phase.Family))
        Settings.IdleCarried = m_idleOf.value(Phase.Family);
    Settings.Rule = PhaseRule(m_settings.Rule, Phase.Direction);
    emit PhaseStarting(m_index, Phase);
    m_run.Start(Settings);
}

void TPhasedTest::Stop(TStopReason Reason)
{
    if (!m_running)
        return;
    m_stopped = true;
    if (m_run.IsRunning())
        m_run.Stop(Reason); // PhaseFinished ends the test
    else
        m_lastEnded = true; // between phases: the next one will not start
}

void TPhasedTest::PhaseFinished(TStopReason Reason)
{
    if (!m_running)
        return; // a test started on the run directly
    const quint64 Generation = m_generation;
    m_movedData = m_movedData || m_run.FinalTotal() > 0;
    if (Reason == TStopReason::Stopped || Reason == TStopReason::Closed)
        m_stopped = true;
    const TSocketFamily Family = m_phases.at(m_index).Family;
    if (m_settings.MeasureLatency && !m_idleOf.contains(Family))
        m_idleOf.insert(Family, m_run.Latency().Samples().IdleConnect);
    const bool Last = m_stopped || m_index + 1 >= m_phases.size();
    m_lastEnded = Last;
    emit PhaseEnded(m_index, Last);
    if (Generation == m_generation)
        m_awaitingSettle = true; // unless a receiver started another test
}

// The phase's uploads have wound up, so the next phase has the line to
// itself. Queued, so that every view has reported and recorded the phase
// before the next one starts over the run's figures.
void TPhasedTest::PhaseSettled()
{
    if (!m_running || !m_awaitingSettle)
        return;
    m_awaitingSettle = false;
    const quint64 Generation = m_generation;
    const bool Last = m_lastEnded;
    if (!Last)
        ++m_index;
    QMetaObject::invokeMethod(
        this,
        [this, Last, Generation] {
            if (Generation != m_generation)
                return;
            if (Last) {
                m_running = false;
                emit Ended();
            } else {
                StartPhase();
            }
        },
        Qt::QueuedConnection);
}
