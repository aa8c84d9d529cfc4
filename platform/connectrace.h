#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TWSocket;

// Connects to the first of several addresses of one host that answers, the
// way browsers do it (RFC 8305's staggered start): the addresses are tried in
// the order given, and the next one starts when one fails or has not connected
// within StaggerMs, while the slower ones keep trying. The first connection
// wins and the others are dropped quietly.
class TConnectRace : public QObject
{
    Q_OBJECT

public:
    static constexpr int StaggerMs = 250;

    // Handle >= 0: connected to Address, and the handle is the caller's (for
    // TWSocket::Dup). Otherwise every address failed; ErrCode is the last
    // failure's socket error. Reported once per Start, never from inside it.
    using TDoneEvent = std::function<void(int Handle, uint16_t ErrCode, const QString &Address)>;
    TDoneEvent OnDone;

    explicit TConnectRace(QObject *Owner = nullptr);
    ~TConnectRace() override;

    // Every attempt leaves from LocalAddr ("0.0.0.0": the system's choice)
    // and, when set, through the device Interface.
    void Start(const QStringList &Addresses, const QString &Port, const QString &LocalAddr,
               const QString &Interface = QString());
    void Cancel(); // drops every attempt; nothing is reported
    bool Running() const { return m_running; }

private:
    void startNext();
    void attemptConnected(TWSocket *Attempt, const QString &Address, uint16_t ErrCode);
    void finish(int Handle, uint16_t ErrCode, const QString &Address);

    QStringList m_addresses;
    QString m_port;
    QString m_localAddr;
    QString m_interface;
    qsizetype m_next = 0;
    int m_pending = 0;
    uint16_t m_lastError = 0;
    bool m_running = false;
    QTimer m_stagger;
    std::vector<std::unique_ptr<TWSocket>> m_attempts;
    std::vector<std::unique_ptr<TWSocket>> m_finished; // failed attempts, dropped outside their handlers
};
