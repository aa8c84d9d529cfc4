#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>

class QNetworkReply;

// One HTTP GET of the directory file, run on the calling thread inside its own
// event loop, so it can live in a worker thread that has no loop of its own.
// The request is the directory's fixed one: User-Agent
// "Mozilla/3.0 (compatible; lobrix)", no cookies stored or sent, no proxy,
// redirections not followed, authentication not answered, and a read timeout
// on every wait for data.
class THttpGet
{
public:
    static constexpr int DefaultReadTimeout = 60000;
    // A directory file is a few hundred bytes; a larger body is not one, and
    // reading it on would let a hostile server fill our memory.
    static constexpr qsizetype MaxBodySize = 1024 * 1024;

    explicit THttpGet(int readTimeoutMs = DefaultReadTimeout) : m_readTimeout(readTimeoutMs) {}

    // Blocks until the GET has ended. True, with the whole body, only for a
    // status from 200 to 299 and a body of at most MaxBodySize bytes.
    bool Get(const QString &url, QByteArray &body);

    // Any thread: the running GET fails at once, and a later one never starts.
    void Abort();

private:
    bool Register(QNetworkReply *reply);
    void Unregister();

    const int m_readTimeout;
    QMutex m_mutex; // guards m_reply and m_aborted against Abort from another thread
    QNetworkReply *m_reply = nullptr;
    bool m_aborted = false;
};
