#pragma once

#include <QList>
#include <QObject>

class QSocketNotifier;

// Turns POSIX signals (SIGINT, SIGTERM) into a Qt signal on the event loop,
// so that a handler may do real work: the C handler only writes the signal's
// number to a pipe. One watcher at a time; the signals get their default
// effect back when it is destroyed.
class TSignalWatcher : public QObject
{
    Q_OBJECT

public:
    explicit TSignalWatcher(const QList<int> &Signals, QObject *Parent = nullptr);
    ~TSignalWatcher() override;

signals:
    void Received(int Signal);

private:
    void ReadPipe();

    QList<int> m_signals;
    QSocketNotifier *m_notifier = nullptr;
};
