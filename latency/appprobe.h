#pragma once

#include "platform/socketbinding.h"
#include "platform/socketfamily.h"
#include "platform/spliturl.h"

#include <QObject>
#include <QString>
#include <memory>

class TTlsContext;

// The application-level latency probe: one extra connection to the server
// that carries nothing but a small request, timed from sending it to its
// whole answer (FTP: NOOP on a logged-in control connection; HTTP: HEAD of
// the test's path on a kept-alive connection). Any failure of that connection
// is reported once, through Refused, and the connection is given up.
class TAppProbe : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultReplyLimitMs = 10000;

    using QObject::QObject;

    // How long the opening or a probe may go unanswered (a test shortens it).
    void SetReplyLimitMs(int Ms) { m_replyLimitMs = Ms; }
    // The family its connection uses: the test's own, set before LogIn.
    void SetSocketFamily(TSocketFamily Family) { m_family = Family; }
    // Where its connection leaves from: the test's own, set before LogIn.
    void SetBinding(const TSocketBinding &Binding) { m_binding = Binding; }

    // Opens the connection to the test's server, as the test's connections do.
    virtual void LogIn(const TUrlParts &Parts) = 0;
    virtual bool IsReady() const = 0;
    // One probe; false when the connection is not open or one is out.
    virtual bool Probe() = 0;

signals:
    void LoggedIn();
    void Measured(double Ms);
    void Refused(const QString &Why);

protected:
    int m_replyLimitMs = DefaultReplyLimitMs;
    TSocketFamily m_family = TSocketFamily::Any;
    TSocketBinding m_binding;
};

// Makes the application probe of one scheme, owned by Parent; Tls is the
// run's trust settings, null for a test that never meets TLS. The scheme's
// entry names it (TTestScheme::NewAppProbe), so that the probing itself
// knows no protocol.
using TNewAppProbe = TAppProbe *(*)(std::shared_ptr<TTlsContext> Tls, QObject *Parent);
