#include "platform/connectrace.h"

#include "platform/exception.h"
#include "platform/socketerror.h"
#include "platform/wsocket.h"

#include <algorithm>

TConnectRace::TConnectRace(QObject *Owner)
    : QObject(Owner)
{
    m_stagger.setSingleShot(true);
    m_stagger.setInterval(StaggerMs);
    connect(&m_stagger, &QTimer::timeout, this, [this] { startNext(); });
}

TConnectRace::~TConnectRace()
{
    OnDone = nullptr;
    Cancel();
}

void TConnectRace::Start(const QStringList &Addresses, const QString &Port, const QString &LocalAddr,
                         const QString &Interface)
{
    Cancel();
    m_addresses = Addresses;
    m_port = Port;
    m_localAddr = LocalAddr;
    m_interface = Interface;
    m_next = 0;
    m_pending = 0;
    m_lastError = WSAHOST_NOT_FOUND;
    m_running = true;
    // Even the first attempt starts from the event loop, so that a failure
    // the socket finds at once is reported after Start has returned.
    QMetaObject::invokeMethod(this, [this] { if (m_running && m_next == 0) startNext(); }, Qt::QueuedConnection);
}

void TConnectRace::Cancel()
{
    m_running = false;
    m_stagger.stop();
    // Destroyed sockets close quietly and report nothing.
    m_attempts.clear();
    m_finished.clear();
}

void TConnectRace::startNext()
{
    m_finished.clear();
    while (m_running && m_next < m_addresses.size()) {
        const QString Address = m_addresses.at(m_next++);
        auto Attempt = std::make_unique<TWSocket>();
        TWSocket *Raw = Attempt.get();
        Raw->Addr = Address;
        Raw->Port = m_port;
        Raw->LocalAddr = m_localAddr;
        Raw->Interface = m_interface;
        Raw->OnSessionConnected = [this, Address](TWSocket *Sender, uint16_t ErrCode) {
            attemptConnected(Sender, Address, ErrCode);
        };
        try {
            Raw->Connect();
        } catch (const Exception &) {
            // An address this socket cannot even try (a local address of the
            // other family, say) counts as a failed attempt.
            m_lastError = uint16_t(Raw->LastError() ? Raw->LastError() : WSAEADDRNOTAVAIL);
            continue;
        }
        m_attempts.push_back(std::move(Attempt));
        ++m_pending;
        if (m_next < m_addresses.size())
            m_stagger.start();
        return;
    }
    if (m_running && m_pending == 0)
        finish(-1, m_lastError, QString());
}

void TConnectRace::attemptConnected(TWSocket *Attempt, const QString &Address, uint16_t ErrCode)
{
    if (!m_running)
        return;
    if (ErrCode == 0) {
        const int Handle = Attempt->Release();
        finish(Handle, Handle >= 0 ? 0 : uint16_t(WSAENOTSOCK), Address);
        return;
    }
    m_lastError = ErrCode;
    --m_pending;
    // The failed socket closes itself after this handler; it is dropped at the
    // next start or at the end, never inside its own event.
    const auto Found = std::find_if(m_attempts.begin(), m_attempts.end(),
                                    [Attempt](const std::unique_ptr<TWSocket> &A) { return A.get() == Attempt; });
    if (Found != m_attempts.end()) {
        m_finished.push_back(std::move(*Found));
        m_attempts.erase(Found);
    }
    m_stagger.stop();
    if (m_next < m_addresses.size()) {
        // A failure need not wait for the stagger: the next address starts now.
        QMetaObject::invokeMethod(this, [this] { startNext(); }, Qt::QueuedConnection);
        return;
    }
    if (m_pending == 0)
        QMetaObject::invokeMethod(this, [this] { if (m_running && m_pending == 0) finish(-1, m_lastError, QString()); },
                                  Qt::QueuedConnection);
}

void TConnectRace::finish(int Handle, uint16_t ErrCode, const QString &Address)
{
    m_running = false;
    m_stagger.stop();
    // The winner's socket has given its handle away; the losers are still
    // connecting. Neither may be destroyed inside its own handler, which may
    // be running now: they go from the event loop.
    for (auto *List : {&m_attempts, &m_finished}) {
        for (auto &A : *List) {
            A->OnSessionConnected = nullptr;
            A.release()->deleteLater();
        }
        List->clear();
    }
    if (OnDone)
        OnDone(Handle, ErrCode, Address);
}
