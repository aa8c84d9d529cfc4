#include "testhttpserver.h"

#include <QTcpSocket>

QByteArray TTestHttpServer::Response(int status, const QByteArray &body, const QByteArray &extraHeaders)
{
    return "HTTP/1.1 " + QByteArray::number(status) + " Test\r\n"
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n"
           "Connection: close\r\n" + extraHeaders + "\r\n" + body;
}

bool TTestHttpServer::Listen()
{
    connect(&m_server, &QTcpServer::newConnection, this, &TTestHttpServer::Accept);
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

void TTestHttpServer::Release()
{
    for (QTcpSocket *socket : std::as_const(m_stalled)) {
        socket->write(m_response.mid(m_stallAfter));
        socket->disconnectFromHost();
    }
    m_stalled.clear();
}

void TTestHttpServer::Accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Serve(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            ++Disconnects;
            m_stalled.removeAll(socket);
            socket->deleteLater();
        });
    }
}

void TTestHttpServer::Serve(QTcpSocket *socket)
{
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    if (!head.contains("\r\n\r\n") || socket->property("served").toBool())
        return;
    socket->setProperty("served", true);
    Requests.append(head);
    if (m_stallAfter >= 0) {
        socket->write(m_response.left(m_stallAfter));
        m_stalled.append(socket);
        return;
    }
    socket->write(m_response);
    socket->disconnectFromHost();
}
