#pragma once

#include "platform/socketbinding.h"
#include "platform/socketfamily.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

class QHostInfo;
class TConnectProbe;

// One entry of the server list as the ranking probes it: the entry's text as
// the list holds it, and where a test of it would connect first (its control
// or HTTP port). Port 0: the entry names nothing a test could reach.
struct TServerTarget
{
    QString Entry;
    QString Host;
    int Port = 0;
};

// An entry's connect latency: the median of its connects, none when it is
// unreachable (fewer than two connects came up before the deadline).
struct TServerLatency
{
    QString Entry;
    std::optional<double> Ms;
    bool Measured = false; // its probes have ended, one way or the other

    bool Reachable() const { return Ms.has_value(); }
};

// Which servers of the list are nearest: every entry probed at once, three
// TCP connects each, one after the other, the median of the three kept; a
// connect that fails or is still out at the deadline counts as infinitely
// slow, so one lost connect of three still gives a figure and two do not.
// The whole ranking ends within DeadlineMs of Start.
class TServerRanking : public QObject
{
    Q_OBJECT

public:
    static constexpr int ConnectsPerEntry = 3;
    static constexpr int DeadlineMs = 2000;

    explicit TServerRanking(QObject *Parent = nullptr);
    ~TServerRanking() override;

    // Starts over with these targets; every result of an earlier start is
    // dropped. Family: the addresses a connect may go to; an entry with none
    // of them is unreachable.
    void Start(const QList<TServerTarget> &Targets, TSocketFamily Family = TSocketFamily::Any,
               const TSocketBinding &Binding = {});
    bool IsRunning() const { return m_running; }

    // In the targets' order; Measured says which have their outcome.
    const QList<TServerLatency> &Entries() const { return m_entries; }
    // Nearest first; the unreachable and the unmeasured last, in the list's order.
    QList<TServerLatency> Ranked() const;
    // Nearest first, as Ranked orders them.
    static QList<TServerLatency> Ranked(QList<TServerLatency> Entries);
    // The median of ConnectsPerEntry connects of which these came up, in any
    // order, the rest counted as infinitely slow; none when it is infinite.
    static std::optional<double> ConnectMedian(QList<double> ConnectedMs);

signals:
    // Entry Index of Entries() has its outcome. Never from inside Start.
    void Measured(int Index);
    // Every entry has its outcome, or the deadline came. Never from inside Start.
    void Finished();

private:
    struct TEntryProbe;

    void Resolved(int Index, const QHostInfo &Info);
    void ConnectEnded(int Index, bool Connected, double Ms);
    void Conclude(int Index);
    void DeadlinePassed();
    void CheckFinished();

    QList<TServerLatency> m_entries;
    std::vector<std::unique_ptr<TEntryProbe>> m_probes;
    QTimer m_deadline;
    bool m_running = false;
    int m_generation = 0; // lookups of an earlier start answer into nothing
};
