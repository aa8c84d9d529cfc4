#pragma once

#include "latency/serverranking.h"

#include <QList>
#include <QObject>
#include <QThread>

// A server ranking that probes on a thread of its own. A connect time is read
// when the probe's event loop gets to it, so probing on the window's thread
// would add whatever the window was painting to every figure. The results
// come back to the owner's thread as they arrive.
class TRankingThread : public QObject
{
    Q_OBJECT

public:
    explicit TRankingThread(QObject *Parent = nullptr);
    ~TRankingThread() override;

    // Starts over with these targets; every result of an earlier start is dropped.
    // Family and Binding as TServerRanking::Start takes them.
    void Start(const QList<TServerTarget> &Targets, TSocketFamily Family = TSocketFamily::Any,
               const TSocketBinding &Binding = {});
    bool IsRunning() const { return m_running; }
    // In the targets' order, as far as they have come back.
    const QList<TServerLatency> &Entries() const { return m_entries; }
    // Nearest first, as TServerRanking orders them.
    QList<TServerLatency> Ranked() const { return TServerRanking::Ranked(m_entries); }

signals:
    void Measured(int Index);
    void Finished();

private:
    void Arrived(int Generation, int Index, const TServerLatency &Entry);
    void Ended(int Generation);

    QThread m_thread;
    QObject *m_home = nullptr; // lives on m_thread; the ranking is its child
    QList<TServerLatency> m_entries;
    bool m_running = false;
    int m_generation = 0;
};
