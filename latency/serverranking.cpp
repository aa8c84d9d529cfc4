#include "latency/serverranking.h"

#include "latency/connectprobe.h"
#include "platform/socketaddress.h"

#include <QHostAddress>
#include <QHostInfo>
#include <algorithm>

namespace {

// The first of the name's addresses a connect of Family may go to.
std::optional<QHostAddress> FirstOfFamily(const QList<QHostAddress> &Addresses, TSocketFamily Family)
{
    for (const QHostAddress &Address : Addresses) {
        if (FitsFamily(Address, Family))
            return Address;
    }
    return std::nullopt;
}

} // namespace

// What one entry's probing has got so far.
struct TServerRanking::TEntryProbe
{
    std::unique_ptr<TConnectProbe> Probe; // none until the host is known
    QList<double> ConnectMs;              // of the connects that came up
    int Ended = 0;                        // connects ended, up or not
    int LookupId = -1;
};

TServerRanking::TServerRanking(QObject *Parent)
    : QObject(Parent)
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &TServerRanking::DeadlinePassed);
}

TServerRanking::~TServerRanking()
{
    for (const std::unique_ptr<TEntryProbe> &Probe : m_probes) {
        if (Probe->LookupId >= 0)
            QHostInfo::abortHostLookup(Probe->LookupId);
    }
}

void TServerRanking::Start(const QList<TServerTarget> &Targets, TSocketFamily Family, const TSocketBinding &Binding)
{
    for (const std::unique_ptr<TEntryProbe> &Probe : m_probes) {
        if (Probe->LookupId >= 0)
            QHostInfo::abortHostLookup(Probe->LookupId);
    }
    m_probes.clear();
    m_entries.clear();
    const int Generation = ++m_generation;
    m_running = true;
    m_deadline.start(DeadlineMs);
    for (int Index = 0; Index < Targets.size(); ++Index) {
        const TServerTarget &Target = Targets[Index];
        m_entries << TServerLatency{Target.Entry, std::nullopt, false};
        m_probes.push_back(std::make_unique<TEntryProbe>());
        if (Target.Host.isEmpty() || Target.Port < 1 || Target.Port > 65535) {
            QMetaObject::invokeMethod(
                this, [this, Index, Generation] { if (Generation == m_generation) Conclude(Index); },
                Qt::QueuedConnection);
            continue;
        }
        // Every lookup answers through the event loop, a literal address too,
        // so nothing is told from inside Start.
        const int Port = Target.Port;
        m_probes.back()->LookupId
            = QHostInfo::lookupHost(Target.Host, this, [this, Index, Port, Family, Binding, Generation](const QHostInfo &Info) {
                  if (Generation != m_generation || m_entries[Index].Measured)
                      return;
                  m_probes[size_t(Index)]->LookupId = -1;
                  sockaddr_storage Peer{};
                  const std::optional<QHostAddress> Address = FirstOfFamily(Info.addresses(), Family);
                  const socklen_t Length = Address ? SocketAddressOf(*Address, Port, Peer) : 0;
                  if (Info.error() != QHostInfo::NoError || Length == 0) {
                      Conclude(Index);
                      return;
                  }
                  TEntryProbe &Entry = *m_probes[size_t(Index)];
                  Entry.Probe = std::make_unique<TConnectProbe>();
                  Entry.Probe->SetPeer(Peer, Length);
                  Entry.Probe->SetBinding(Binding); // the way out the test will take
                  connect(Entry.Probe.get(), &TConnectProbe::Finished, this,
                          [this, Index](TConnectProbe::TOutcome Outcome, double Ms, int) {
                              ConnectEnded(Index, Outcome == TConnectProbe::TOutcome::Connected, Ms);
                          });
                  Entry.Probe->Start();
              });
    }
    if (Targets.isEmpty())
        QMetaObject::invokeMethod(this, [this, Generation] { if (Generation == m_generation) CheckFinished(); },
                                  Qt::QueuedConnection);
}

// One connect at a time per server: connects of one client racing each other
// to one server would measure its accept queue, not the way there.
void TServerRanking::ConnectEnded(int Index, bool Connected, double Ms)
{
    TEntryProbe &Entry = *m_probes[size_t(Index)];
    if (m_entries[Index].Measured)
        return;
    ++Entry.Ended;
    if (Connected)
        Entry.ConnectMs << Ms;
    const int Failed = Entry.Ended - int(Entry.ConnectMs.size());
    // Once the failures are past half, the median is infinite: no need to knock again.
    if (Entry.Ended < ConnectsPerEntry && Failed < ConnectsPerEntry - ConnectsPerEntry / 2)
        Entry.Probe->Start();
    else
        Conclude(Index);
}

void TServerRanking::Conclude(int Index)
{
    TServerLatency &Latency = m_entries[Index];
    if (Latency.Measured)
        return;
    Latency.Ms = ConnectMedian(m_probes[size_t(Index)]->ConnectMs);
    Latency.Measured = true;
    emit Measured(Index);
    CheckFinished();
}

void TServerRanking::DeadlinePassed()
{
    for (int Index = 0; Index < m_entries.size(); ++Index) {
        TEntryProbe &Entry = *m_probes[size_t(Index)];
        // A connect still out is abandoned: its socket is closed with the probe.
        Entry.Probe.reset();
        if (Entry.LookupId >= 0) {
            QHostInfo::abortHostLookup(Entry.LookupId);
            Entry.LookupId = -1;
        }
        Conclude(Index);
    }
    CheckFinished();
}

void TServerRanking::CheckFinished()
{
    if (!m_running)
        return;
    for (const TServerLatency &Latency : std::as_const(m_entries)) {
        if (!Latency.Measured)
            return;
    }
    m_running = false;
    m_deadline.stop();
    emit Finished();
}

// With the failed and missing connects counted as infinitely slow, the
// median of three is the second fastest, when two or more came up.
std::optional<double> TServerRanking::ConnectMedian(QList<double> ConnectedMs)
{
    const qsizetype Middle = ConnectsPerEntry / 2;
    if (ConnectedMs.size() <= Middle)
        return std::nullopt;
    std::sort(ConnectedMs.begin(), ConnectedMs.end());
    return ConnectedMs[Middle];
}

QList<TServerLatency> TServerRanking::Ranked() const
{
    return Ranked(m_entries);
}

QList<TServerLatency> TServerRanking::Ranked(QList<TServerLatency> Entries)
{
    // Stable: servers equally near, and the unreachable, keep the list's order.
    std::stable_sort(Entries.begin(), Entries.end(), [](const TServerLatency &A, const TServerLatency &B) {
        if (A.Reachable() != B.Reachable())
            return A.Reachable();
        return A.Reachable() && *A.Ms < *B.Ms;
    });
    return Entries;
}
