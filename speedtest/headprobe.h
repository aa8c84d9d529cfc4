#pragma once

#include "http/httpconnection.h"
#include "http/httprequest.h"
#include "http/httpresponseparser.h"
#include "latency/appprobe.h"

#include <QTimer>
#include <QUrl>
#include <chrono>
#include <memory>

class TTlsContext;

// The HTTP test's application-level probe: one extra kept-alive connection
// to the server, opened as the test's connections open theirs (the same
// race, port, TLS and certificate check: http/httpconnection.h), that sends
// a HEAD of the test's own path and times each whole answer. A server that
// closes the connection, answers something unreadable, or stays silent for
// the reply limit ends probing, as a refused NOOP connection does.
class THeadProbe : public TAppProbe
{
    Q_OBJECT

public:
    explicit THeadProbe(std::shared_ptr<TTlsContext> Tls, QObject *Parent = nullptr);
    ~THeadProbe() override; // silent
    // The HTTP schemes' entry (TNewAppProbe).
    static TAppProbe *New(std::shared_ptr<TTlsContext> Tls, QObject *Parent);

    void LogIn(const TUrlParts &Parts) override;
    bool IsReady() const override { return m_ready && !m_busy; }
    bool Probe() override;

private:
    void opened();
    void dataAvailable();
    void GiveUp(const QString &Why);

    THttpAddress m_address;
    QUrl m_url;
    THttpConnection m_connection;
    THttpResponseParser m_parser;
    bool m_ready = false;
    bool m_busy = false;
    QTimer m_replyLimit;
    std::chrono::steady_clock::time_point m_sent;
};
