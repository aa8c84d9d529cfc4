#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

// Watches one network device's link through the kernel's routing socket
// (NETLINK_ROUTE, the link group). A socket tied to a device hears nothing
// when that device's link goes: its connections would wait for their
// time-outs. This says so at once, so that they can be failed.
//
// The link is down when the device is no longer up (IFF_UP), has lost its
// carrier (IFF_RUNNING), or is gone. Down is reported once per Watch, from
// the event loop, never from inside Watch.
class TLinkWatch : public QObject
{
    Q_OBJECT

public:
    explicit TLinkWatch(QObject *Parent = nullptr);
    ~TLinkWatch() override;

    // Starts watching Interface, ending any earlier watch. A device that is
    // unknown or already down is reported down. False when the routing socket
    // could not be opened: nothing is watched then.
    bool Watch(const QString &Interface);
    void Stop();
    QString Interface() const { return m_interface; }

signals:
    // Why, in words for the log and the failure ("A interface eth1 foi abaixo.").
    void LinkDown(const QString &Why);

private:
    void readMessages();
    void checkFlags();
    void reportDown();

    QString m_interface;
    int m_index = 0;
    int m_fd = -1;
    bool m_reported = false;
    QSocketNotifier *m_notifier = nullptr;
};
