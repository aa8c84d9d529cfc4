#pragma once

#include "speedtest/stopreason.h"
#include "speedtest/testphase.h"
#include "speedtest/testsettings.h"

#include <QHash>
#include <QList>
#include <QObject>

class TSpeedTest;

// A test of several phases run one after the other on one TSpeedTest: each
// phase is a test of its own there (Started, Sampled, Finished, Settled as
// for any test), so that the views report and record each phase as they
// would a whole test. The idle latency probes run in the first phase of
// each address family only; its later phases take those idle figures (the
// other family's path may differ). A phase ended by a rule or by its
// connections leads to the next once it has settled (an upload's files
// confirmed and deleted, so that they do not share the line with the next
// phase); the user's stop ends them all.
class TPhasedTest : public QObject
{
    Q_OBJECT

public:
    explicit TPhasedTest(TSpeedTest &Run, QObject *Parent = nullptr);

    // Starts the first phase; Settings' direction and rule are each phase's
    // own (PhaseRule). No phase may be running; the last one may have just
    // ended (PhaseEnded said Last): a view back in its idle state starts
    // again at once, and the earlier test's Ended, still to come, is dropped.
    void Start(const TTestSettings &Settings, const QList<TTestPhase> &Phases);
    // Ends the running phase with Reason and runs no other. Between phases
    // no phase ends, so no PhaseEnded comes: the test is over once this
    // returns.
    void Stop(TStopReason Reason);

    // A phase runs, or the next is about to.
    bool IsRunning() const { return m_running; }
    int PhaseIndex() const { return m_index; } // from 0
    int PhaseCount() const { return int(m_phases.size()); }
    TTestPhase Phase() const { return m_phases.value(m_index); }
    // Some phase of the last test moved data.
    bool MovedData() const { return m_movedData; }

signals:
    // Just before the phase's test starts on the run.
    void PhaseStarting(int Index, const TTestPhase &Phase);
    // Right after the run's Finished of phase Index: Last when no other
    // phase follows (the last one, or the user's stop). A view that keeps
    // its running state between phases leaves it here, without waiting for
    // Ended.
    void PhaseEnded(int Index, bool Last);
    // After the last phase ended and settled, or the stop; from the event
    // loop, once every receiver of the last Settled has run.
    void Ended();

private:
    void StartPhase();
    void PhaseFinished(TStopReason Reason);
    void PhaseSettled();

    TSpeedTest &m_run;
    TTestSettings m_settings;
    QList<TTestPhase> m_phases;
    QHash<TSocketFamily, QList<double>> m_idleOf; // the idle round trips each family's first phase took
    int m_index = 0;
    bool m_running = false;
    bool m_stopped = false; // the user's stop: no further phase
    bool m_lastEnded = false; // only Ended is still to come
    bool m_awaitingSettle = false; // the phase ended; the next step waits for its figures
    quint64 m_generation = 0; // tells a queued step of an earlier test apart
    bool m_movedData = false;
};
