/*
 * Answers HTTP requests on a loopback port with one configured response, so a client can be tried
 * against plain, stalled, endless and trickled replies. Each accepted socket collects its request
 * in a dynamic property until the blank line arrives and is then served once, in the first mode
 * that is set, tested in the order trickle, endless, stall, plain. All of it is driven by signals,
 * so the owning thread must run its event loop. Call Listen before Url, and set the response
 * before a client connects.
 */
#include "testhttpserver.h"

#include <QTcpSocket>
#include <QTimer>

// Each line in extraHeaders must end with CRLF, because the blank line that closes the head is
// appended straight after it.
QByteArray TTestHttpServer::Response(int status, const QByteArray &body, const QByteArray &extraHeaders)
{
    return "HTTP/1.1 " + QByteArray::number(status) + " Test\r\n"
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n"
           "Connection: close\r\n" + extraHeaders + "\r\n" + body;
}

bool TTestHttpServer::Listen()
{
    connect(&m_server, &QTcpServer::newConnection, this, &TTestHttpServer::Accept);
    // Port 0 lets the system pick a free port, which Url reads back.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString TTestHttpServer::Url() const
{
    return QStringLiteral("http://127.0.0.1:%1/download/lobrix.ini").arg(m_server.serverPort());
}

void TTestHttpServer::SetResponse(const QByteArray &raw, qsizetype stallAfter)
{
    m_response = raw;
    m_stallAfter = stallAfter;
}

void TTestHttpServer::SetEndless(const QByteArray &start, const QByteArray &repeated)
{
    SetResponse(start);
    // Whole repetitions in blocks of about 64 KiB, so the client sees the pattern at every offset.
    m_repeated = repeated.repeated(qMax<qsizetype>(1, 64 * 1024 / repeated.size()));
}

void TTestHttpServer::SetTrickle(const QByteArray &raw, int intervalMs)
{
    SetResponse(raw);
    m_trickleMs = intervalMs;
}

void TTestHttpServer::Release()
{
    for (QTcpSocket *socket : std::as_const(m_stalled)) {
        socket->write(m_response.mid(m_stallAfter));
        // The socket closes only after its queued bytes are written, so the rest of the response
        // still goes out.
        socket->disconnectFromHost();
    }
    m_stalled.clear();
}

void TTestHttpServer::Accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Serve(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket](qint64 bytes) {
            BytesSent += bytes;
            SendMore(socket);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            ++Disconnects;
            m_stalled.removeAll(socket);
            socket->deleteLater();
        });
    }
}

void TTestHttpServer::Serve(QTcpSocket *socket)
{
    // A request head can arrive in several reads, so the pieces are joined here until the blank
    // line is seen.
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    if (!head.contains("\r\n\r\n") || socket->property("served").toBool())
        return;
    socket->setProperty("served", true);
    Requests.append(head);
    if (m_trickleMs >= 0) {
        auto *timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, this, [this, socket] { SendNextByte(socket); });
        timer->start(m_trickleMs);
        return;
    }
    if (!m_repeated.isEmpty()) {
        socket->write(m_response);
        return; // the rest follows each time the kernel has taken what was written
    }
    if (m_stallAfter >= 0) {
        socket->write(m_response.left(m_stallAfter));
        m_stalled.append(socket);
        return;
    }
    socket->write(m_response);
    socket->disconnectFromHost();
}

void TTestHttpServer::SendMore(QTcpSocket *socket)
{
    // Only as fast as the client reads: the kernel's buffers are full otherwise.
    if (!m_repeated.isEmpty() && socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() == 0)
        socket->write(m_repeated);
}

void TTestHttpServer::SendNextByte(QTcpSocket *socket)
{
    const qsizetype next = socket->property("trickled").toLongLong();
    // The close takes one extra tick: a 3-byte response goes out on ticks 1 to 3 and tick 4
    // disconnects.
    if (next >= m_response.size()) {
        socket->disconnectFromHost();
        return;
    }
    socket->setProperty("trickled", next + 1);
    socket->write(m_response.mid(next, 1));
}
