/*
 * Logs in to an FTP server on a separate connection and times one NOOP at a time. The login and
 * the NOOP both finish in RequestDone, which tells them apart by request type and emits LoggedIn
 * or Measured. One timer bounds either wait, and failures meet in GiveUp.
 */
#include "speedtest/noopprobe.h"

#include "ftp/ftpclient.h"

TNoopProbe::TNoopProbe(QObject *Parent)
    : TAppProbe(Parent)
{
    m_replyLimit.setSingleShot(true);
    connect(&m_replyLimit, &QTimer::timeout, this, [this] { GiveUp(QStringLiteral("sem resposta do servidor")); });
}

TNoopProbe::~TNoopProbe()
{
    // Deleted directly and not through GiveUp, so Refused is not emitted during destruction.
    delete m_client;
}

TAppProbe *TNoopProbe::New(std::shared_ptr<TTlsContext>, QObject *Parent)
{
    return new TNoopProbe(Parent);
}

void TNoopProbe::LogIn(const TUrlParts &Parts)
{
    Q_ASSERT(m_client == nullptr);
    m_client = new TFtpClient(this);
    m_client->HostName = Parts.Host;
    m_client->Port = Parts.Port;
    m_client->SocketFamily = m_family;
    // Without a configured source the client keeps its own default address.
    if (!m_binding.Source.isEmpty())
        m_client->LocalAddr = m_binding.Source;
    m_client->Interface = m_binding.Interface;
    m_client->UserName = Parts.User;
    m_client->PassWord = Parts.Pass;
    m_client->LocalFileName = QStringLiteral("NOOP"); // what QuoteAsync sends
    m_client->OnRequestDone = [this](TCustomFtpCli *Sender, TFtpRequest RqType, uint16_t ErrCode) {
        RequestDone(Sender, RqType, ErrCode);
    };
    m_client->OnBgException = [this](TCustomFtpCli *, const std::exception &E, bool &) {
        GiveUp(QString::fromUtf8(E.what()));
    };
    m_replyLimit.start(m_replyLimitMs);
    try {
        m_client->LoginAsync();
    } catch (const std::exception &E) {
        const QString Why = QString::fromUtf8(E.what());
        // Queued, so that LogIn returns before Refused is emitted. The text is copied because the
        // exception ends with this block, and the call is dropped if the probe is destroyed first.
        QMetaObject::invokeMethod(this, [this, Why] { GiveUp(Why); }, Qt::QueuedConnection);
    }
}

bool TNoopProbe::Probe()
{
    if (!IsReady())
        return false;
    // State, clock and timer are set before the request goes out, so a completion finds them in
    // place.
    m_busy = true;
    m_sent = std::chrono::steady_clock::now();
    m_replyLimit.start(m_replyLimitMs);
    try {
        m_client->QuoteAsync();
    } catch (const std::exception &E) {
        const QString Why = QString::fromUtf8(E.what());
        QMetaObject::invokeMethod(this, [this, Why] { GiveUp(Why); }, Qt::QueuedConnection);
    }
    // True even when QuoteAsync threw: that failure arrives later as Refused.
    return true;
}

void TNoopProbe::RequestDone(TCustomFtpCli *Sender, int RqType, uint16_t ErrCode)
{
    if (ErrCode != 0) {
        GiveUp(Sender->ErrorMessage());
        return;
    }
    switch (RqType) {
    case ftpLoginAsync:
        m_ready = true;
        m_replyLimit.stop();
        emit LoggedIn();
        break;
    case ftpQuoteAsync:
        // Cleared before Measured, so a listener may send the next NOOP from its handler.
        m_busy = false;
        m_replyLimit.stop();
        emit Measured(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_sent).count());
        break;
    default:
        break;
    }
}

void TNoopProbe::GiveUp(const QString &Why)
{
    // A null client means that nothing is open or that it was already given up. A timeout and a
    // queued exception can both arrive here, and the second finds null and reports nothing.
    if (m_client == nullptr)
        return;
    m_ready = false;
    m_replyLimit.stop();
    // Possibly inside the connection's own notification: it goes from the event loop.
    m_client->deleteLater();
    m_client = nullptr;
    emit Refused(Why.isEmpty() ? QStringLiteral("sem resposta") : Why);
}
