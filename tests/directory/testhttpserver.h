#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

// A one-response HTTP/1.1 server on 127.0.0.1 for the directory worker's tests.
// Every connection gets the same raw response once its request head has
// arrived; with a stall limit only the first bytes of it are sent and the
// connection is then left waiting. Two hostile ways of sending: a response
// that never ends, and one that trickles.
class TTestHttpServer : public QObject
{
public:
    static QByteArray Response(int status, const QByteArray &body, const QByteArray &extraHeaders = {});

    bool Listen();
    QString Url() const;

    void SetResponse(const QByteArray &raw, qsizetype stallAfter = -1);
    // Sends the rest of a stalled response on every open connection.
    void Release();
    // `start`, then `repeated` again and again for as long as the client reads.
    void SetEndless(const QByteArray &start, const QByteArray &repeated);
    // The response one byte every intervalMs.
    void SetTrickle(const QByteArray &raw, int intervalMs);

    QList<QByteArray> Requests; // the request heads, in arrival order
    int Disconnects = 0;
    qint64 BytesSent = 0; // taken by the kernel, over all connections

private:
    void Accept();
    void Serve(QTcpSocket *socket);
    void SendMore(QTcpSocket *socket);
    void SendNextByte(QTcpSocket *socket);

    QTcpServer m_server;
    QByteArray m_response;
    qsizetype m_stallAfter = -1;
    QByteArray m_repeated; // endless: sent after m_response without end
    int m_trickleMs = -1;
    QList<QTcpSocket *> m_stalled;
};
