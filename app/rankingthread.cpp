/*
 * Runs a TServerRanking on a worker thread and keeps a copy of its results for the owner. Start
 * queues its work to m_home, which lives on the worker; results come back as calls queued to this
 * object, so Arrived and Ended change the members on the owner's thread without a lock.
 */
#include "app/rankingthread.h"

TRankingThread::TRankingThread(QObject *Parent)
    : QObject(Parent)
{
    m_home = new QObject;
    m_home->moveToThread(&m_thread);
    // Deferred deletes still run as a thread finishes, so m_home and its children are destroyed on
    // the thread they live on.
    connect(&m_thread, &QThread::finished, m_home, &QObject::deleteLater);
    m_thread.setObjectName(QStringLiteral("server ranking"));
    m_thread.start();
}

TRankingThread::~TRankingThread()
{
    m_thread.quit();
    m_thread.wait(); // the ranking and its probes go with m_home on that thread
}

void TRankingThread::Start(const QList<TServerTarget> &Targets, TSocketFamily Family, const TSocketBinding &Binding)
{
    const int Generation = ++m_generation;
    m_running = true;
    m_entries.clear();
    for (const TServerTarget &Target : Targets)
        m_entries << TServerLatency{Target.Entry, std::nullopt, false};
    QObject *Home = m_home;
    QMetaObject::invokeMethod(m_home, [this, Home, Targets, Family, Binding, Generation] {
        // A new ranking for every start: whatever the last one still had to
        // say is dropped with it.
        delete Home->findChild<TServerRanking *>(QString(), Qt::FindDirectChildrenOnly);
        auto *Ranking = new TServerRanking(Home);
        connect(Ranking, &TServerRanking::Measured, Ranking, [this, Ranking, Generation](int Index) {
            const TServerLatency Entry = Ranking->Entries().at(Index);
            QMetaObject::invokeMethod(this, [=, this] { Arrived(Generation, Index, Entry); });
        });
        connect(Ranking, &TServerRanking::Finished, Ranking, [this, Generation] {
            QMetaObject::invokeMethod(this, [=, this] { Ended(Generation); });
        });
        Ranking->Start(Targets, Family, Binding);
    });
}

void TRankingThread::Arrived(int Generation, int Index, const TServerLatency &Entry)
{
    // A result queued by start 1 that arrives after start 2 finds m_generation at 2 and is
    // dropped, leaving the new entries untouched.
    if (Generation != m_generation || Index < 0 || Index >= m_entries.size())
        return;
    m_entries[Index] = Entry;
    emit Measured(Index);
}

void TRankingThread::Ended(int Generation)
{
    if (Generation != m_generation)
        return;
    m_running = false;
    emit Finished();
}
