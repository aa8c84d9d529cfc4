#pragma once

#include "latency/appprobe.h"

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
class TNoopProbe : public TAppProbe
{
    Q_OBJECT

public:
    explicit TNoopProbe(QObject *Parent = nullptr);
    ~TNoopProbe() override; // silent: sends nothing
    // The FTP schemes' entry (TNewAppProbe); the NOOP connection is plain whatever the test's.
    static TAppProbe *New(std::shared_ptr<TTlsContext> Tls, QObject *Parent);

    // Opens and logs in as the test's connections do.
    void LogIn(const TUrlParts &Parts) override;
    bool IsReady() const override { return m_ready && !m_busy; }
    // One NOOP; false when the connection is not logged in or one is out.
    bool Probe() override;

private:
    void RequestDone(TCustomFtpCli *Sender, int RqType, uint16_t ErrCode);
    void GiveUp(const QString &Why);

    TFtpClient *m_client = nullptr;
    bool m_ready = false;
    bool m_busy = false;
    QTimer m_replyLimit;
    std::chrono::steady_clock::time_point m_sent;
};
