#pragma once

#include "platform/spliturl.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>

class TCustomFtpCli;
class TFtpClient;

// One extra control connection that logs in and carries nothing but NOOP:
// the round trip of a command through the server, an application-level
// figure beside the connect probes. Any failure of this connection (a 421
// greeting, a refused login, a NOOP not answered) is reported once, through
// Refused, and the connection is given up; so is a login or a NOOP still
// unanswered for ten seconds, which no queue explains.
class TNoopProbe : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultReplyLimitMs = 10000;

    explicit TNoopProbe(QObject *Parent = nullptr);
    ~TNoopProbe() override; // silent: sends nothing

    // How long a login or a NOOP may go unanswered (a test shortens it).
    void SetReplyLimitMs(int Ms) { m_replyLimitMs = Ms; }

    // Opens and logs in as the test's connections do.
    void LogIn(const TUrlParts &Parts);
    bool IsReady() const { return m_ready && !m_busy; }
    // One NOOP; false when the connection is not logged in or one is out.
    bool Probe();

signals:
    void LoggedIn();
    void Measured(double Ms);
    void Refused(const QString &Why);

private:
    void RequestDone(TCustomFtpCli *Sender, int RqType, uint16_t ErrCode);
    void GiveUp(const QString &Why);

    TFtpClient *m_client = nullptr;
    bool m_ready = false;
    bool m_busy = false;
    QTimer m_replyLimit;
    int m_replyLimitMs = DefaultReplyLimitMs;
    std::chrono::steady_clock::time_point m_sent;
};
