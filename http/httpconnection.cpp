/*
 * Opens a connection through a chain of callbacks: Open starts the name lookup, lookupDone races
 * the addresses found, raceDone gives the winning handle to the socket, and for https startTls and
 * tlsReady add the secure layer. The chain ends in opened or openFailed, unless drop cuts it
 * short. Close and Shut both go through drop, which lets go of the socket, race and TLS layer that
 * the steps share. TlsContext, SocketFamily, Binding and the callbacks must be set before the step
 * that reads them.
 */
#include "http/httpconnection.h"

#include "http/httpport.h"
#include "platform/connectrace.h"
#include "platform/exception.h"
#include "platform/socketerror.h"
#include "platform/wsocket.h"
#include "tls/tlstransport.h"

#include <QMetaObject>

THttpConnection::THttpConnection(QObject *Owner)
    : QObject(Owner)
{
}

// The socket, a child, closes as it is destroyed: an owner that goes away
// sends no reset it did not ask for.
THttpConnection::~THttpConnection() = default;

void THttpConnection::Open(const QUrl &Url)
{
    // Even the first Open goes through Close, which raises m_generation, so a report still queued
    // from an earlier Open no longer matches.
    Close();
    m_url = Url;
    m_socket = new TWSocket(this);
    m_socket->SocketFamily = SocketFamily;
    m_socket->Interface = Binding.Interface;
    m_socket->OnDnsLookupDone = [this](TWSocket *, uint16_t ErrCode) { lookupDone(ErrCode); };
    // The owner's callback is looked up when the event comes, so it may be set or replaced after
    // Open.
    m_socket->OnDataAvailable = [this](TWSocket *, uint16_t) {
        if (OnDataAvailable)
            OnDataAvailable();
    };
    m_socket->OnSessionClosed = [this](TWSocket *, uint16_t ErrCode) {
        if (OnClosed)
            OnClosed(ErrCode);
    };
    try {
        m_socket->DnsLookup(Url.host());
    } catch (const Exception &E) {
        const QString Text = ExceptionMessage(E);
        // A throw from DnsLookup happens inside Open, so its report is queued for the event loop.
        // If this Open ran as generation 1 and Close has since made it 2, the report is dropped.
        QMetaObject::invokeMethod(
            this,
            [this, Text, Generation = m_generation] {
                if (Generation == m_generation)
                    openFailed({TFailure{TFailureKind::Network, Text}, Text, std::nullopt});
            },
            Qt::QueuedConnection);
    }
}

void THttpConnection::lookupDone(uint16_t ErrCode)
{
    if (ErrCode != 0) {
        const QString Cause = SocketErrorText(ErrCode);
        const QString Text = QStringLiteral("Nome não encontrado: %1 - %2").arg(m_url.host(), Cause);
        openFailed({TFailure{TFailureKind::Network, Text}, Cause, std::nullopt});
        return;
    }
    m_race = new TConnectRace(this);
    m_race->OnDone = [this](int Handle, uint16_t Code, const QString &) { raceDone(Handle, Code); };
    m_race->Start(m_socket->DnsResultList(), QString::number(HttpPortOf(m_url)),
                  Binding.Source.isEmpty() ? QStringLiteral("0.0.0.0") : Binding.Source, Binding.Interface);
}

void THttpConnection::raceDone(int Handle, uint16_t ErrCode)
{
    // A race can end with no socket left to take its handle; the handle still has to be disposed
    // of here.
    if (m_socket == nullptr) {
        TWSocket::RefuseHandle(Handle);
        return;
    }
    if (Handle < 0) {
        // A race lost without an error code is reported as a refused connection.
        const QString Cause = SocketErrorText(ErrCode != 0 ? int(ErrCode) : int(WSAECONNREFUSED));
        const QString Text = QStringLiteral("Não foi possível ligar a %1 - %2").arg(m_url.host(), Cause);
        openFailed({TFailure{TFailureKind::Network, Text}, Cause, std::nullopt});
        return;
    }
    try {
        m_socket->Dup(Handle);
    } catch (const Exception &E) {
        // Dup did not take the handle, so it is still ours to refuse. The failure counts as Local,
        // not Network, because the connection itself was made.
        TWSocket::RefuseHandle(Handle);
        const QString Text = ExceptionMessage(E);
        openFailed({TFailure{TFailureKind::Local, Text}, Text, std::nullopt});
        return;
    }
    if (m_url.scheme() == QLatin1String("https")) {
        startTls();
        return;
    }
    opened();
}

void THttpConnection::startTls()
{
    if (!TlsContext) {
        openFailed({TFailure{TFailureKind::Tls, QStringLiteral("TLS indisponível para %1").arg(m_url.host())},
                    QStringLiteral("TLS indisponível"), std::nullopt});
        return;
    }
    if (OnTlsStarting)
        OnTlsStarting();
    // The owner may have called Close from OnTlsStarting, which leaves no socket to secure.
    if (m_socket == nullptr)
        return;
    m_tls = std::make_shared<TTlsTransport>(TlsContext, m_url.host(), HttpPortOf(m_url));
    m_socket->OnTransportReady = [this](TWSocket *, uint16_t ErrCode) { tlsReady(ErrCode); };
    m_socket->StartTransport(m_tls);
}

void THttpConnection::tlsReady(uint16_t ErrCode)
{
    if (ErrCode == 0) {
        opened();
        return;
    }
    const QString Text = m_tls->FailureText();
    THttpOpenFailure Failure{TFailure{TFailureKind::Tls, Text}, Text, std::nullopt};
    // The certificate goes along only when its check was what failed; other TLS failures carry the
    // text alone.
    if (m_tls->FailedOnCertificate())
        Failure.Certificate = m_tls->Certificate();
    openFailed(Failure);
}

void THttpConnection::opened()
{
    if (OnOpened)
        OnOpened();
}

// The socket is not dropped here: after a failure it stays until Close, the next Open or
// destruction.
void THttpConnection::openFailed(const THttpOpenFailure &Failure)
{
    if (OnOpenFailed)
        OnOpenFailed(Failure);
}

void THttpConnection::Close()
{
    drop(false);
}

void THttpConnection::Shut()
{
    drop(true);
}

// The socket may be inside one of its own handlers: it goes quietly, and is
// deleted from the event loop.
void THttpConnection::drop(bool Orderly)
{
    // Raised before the early return below, so a queued report is cancelled even when there is no
    // socket.
    ++m_generation;
    if (m_race != nullptr) {
        m_race->Cancel();
        m_race->deleteLater();
        m_race = nullptr;
    }
    if (m_socket == nullptr)
        return;
    // The handlers are cleared first, so that nothing the cancel, Close or Abort sets off can
    // reach the owner.
    m_socket->OnDnsLookupDone = nullptr;
    m_socket->OnTransportReady = nullptr;
    m_socket->OnDataAvailable = nullptr;
    m_socket->OnSessionClosed = nullptr;
    m_socket->OnPayloadDone = nullptr;
    m_socket->CancelDnsLookup();
    if (Orderly)
        m_socket->Close();
    else
        m_socket->Abort();
    m_socket->deleteLater();
    m_socket = nullptr;
    m_tls.reset(); // the socket keeps its own reference until it goes
}
