#include "directory/httpget.h"

#include "directory/httpresponse.h"
#include "http/httpport.h"
#include "http/httprequest.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QMutexLocker>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace {

// What the socket may read from the kernel ahead of us, and what we take from
// it in one step: with this the socket's buffer stays small, and whatever the
// server sends waits in the kernel until the reader has judged what came before.
constexpr qint64 kReadBlock = 16 * 1024;

// The directory's fixed request. No Cookie header is ever sent (and Set-Cookie
// is never kept), no credentials, and no Accept-Encoding, so the body comes as
// it is stored.
QByteArray DirectoryRequest(const QUrl &url)
{
    return "GET " + HttpRequestTarget(url) + " HTTP/1.1\r\n"
           "Host: " + HttpHostField(url) + "\r\n"
           "User-Agent: Mozilla/3.0 (compatible; lobrix)\r\n"
           "Connection: close\r\n"
           "\r\n";
}

QAbstractSocket::NetworkLayerProtocol ProtocolOf(TSocketFamily family)
{
    switch (family) {
    case TSocketFamily::IPv4:
        return QAbstractSocket::IPv4Protocol;
    case TSocketFamily::IPv6:
        return QAbstractSocket::IPv6Protocol;
    case TSocketFamily::Any:
        break;
    }
    return QAbstractSocket::AnyIPProtocol;
}

} // namespace

namespace {

// The socket is bound, and tied to the device, before it connects; false
// when this machine refuses either.
bool LeaveFromBinding(QTcpSocket &socket, const TSocketBinding &binding)
{
    if (binding.IsEmpty())
        return true;
    const QHostAddress from = binding.Source.isEmpty() ? QHostAddress(QHostAddress::Any) : QHostAddress(binding.Source);
    return socket.bind(from) && BindToDevice(int(socket.socketDescriptor()), binding.Interface) == 0;
}

} // namespace

bool THttpGet::Get(const QString &url, QByteArray &body)
{
    body.clear();
    m_bytesReceived = 0;
    // Until the GET ends otherwise: an address we cannot fetch, or an abort.
    m_failureKind = TFailureKind::Local;
    const QUrl target(url);
    if (!target.isValid() || target.scheme() != QLatin1String("http") || target.host().isEmpty())
        return false;

    THttpResponseReader reader(MaxHeaderSize, MaxBodySize);
    QEventLoop loop;
    bool ended = false;
    auto end = [&](TFailureKind failure) {
        if (ended)
            return;
        ended = true;
        m_failureKind = failure;
        loop.quit();
    };

    // Redirections and authentication requests are statuses outside 200 to
    // 299: the reader fails them, so they are never followed or answered.
    QTimer readTimer;
    QTimer deadline;
    for (QTimer *timer : {&readTimer, &deadline}) {
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, &loop, [&] { end(TFailureKind::Network); });
    }

    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.setReadBufferSize(kReadBlock);
    QByteArray block(kReadBlock, Qt::Uninitialized);
    auto readAvailable = [&] {
        while (!ended) {
            const qint64 n = socket.read(block.data(), kReadBlock);
            if (n <= 0)
                return;
            m_bytesReceived += n;
            const THttpResponseReader::TResult result = reader.Feed(block.constData(), n);
            // Anything but complete is refused for what the server sent.
            if (result != THttpResponseReader::NeedMore)
                end(result == THttpResponseReader::Complete ? TFailureKind::None : TFailureKind::Reply);
        }
    };
    // A close before the response was whole cuts it short.
    auto peerClosed = [&] {
        readAvailable();
        end(reader.PeerClosed() == THttpResponseReader::Complete ? TFailureKind::None : TFailureKind::Network);
    };
    QObject::connect(&socket, &QTcpSocket::connected, &loop, [&] {
        readTimer.start(m_readTimeout);
        socket.write(DirectoryRequest(target));
    });
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
        readTimer.start(m_readTimeout);
        readAvailable();
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, peerClosed);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, [&](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            peerClosed();
        else
            end(TFailureKind::Network);
    });

    // A way out this machine refuses ends the GET here, failed for a local cause.
    if (LeaveFromBinding(socket, Binding) && Register(&loop)) {
        readTimer.start(m_readTimeout);
        deadline.start(m_deadline);
        // A host with no address of the family fails as a name not found does.
        socket.connectToHost(target.host(), quint16(HttpPortOf(target)), QIODevice::ReadWrite,
                             ProtocolOf(m_family));
        loop.exec();
    }
    Unregister();
    // Nothing of the socket's last signals may reach the handlers above.
    QObject::disconnect(&socket, nullptr, &loop, nullptr);
    socket.abort();
    const bool ok = m_failureKind == TFailureKind::None;
    if (ok)
        body = reader.Body();
    return ok;
}

void THttpGet::Abort()
{
    QMutexLocker lock(&m_mutex);
    m_aborted = true;
    // The loop runs in the worker's thread: it ends there, and an ended loop
    // is a failed GET.
    if (m_loop != nullptr)
        QMetaObject::invokeMethod(m_loop, &QEventLoop::quit, Qt::QueuedConnection);
}

bool THttpGet::Register(QEventLoop *loop)
{
    QMutexLocker lock(&m_mutex);
    if (m_aborted)
        return false;
    m_loop = loop;
    return true;
}

void THttpGet::Unregister()
{
    QMutexLocker lock(&m_mutex);
    m_loop = nullptr;
}
