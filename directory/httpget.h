#pragma once

#include "platform/failure.h"
#include "platform/socketbinding.h"
#include "platform/socketfamily.h"

#include <QMutex>
#include <QString>
#include <QtGlobal>

class QEventLoop;

// One HTTP GET of the directory file, run on the calling thread inside its own
// event loop, so it can live in a worker thread that has no loop of its own.
// The request is the directory's fixed one: User-Agent
// "Mozilla/3.0 (compatible; lobrix)", no cookies stored or sent, no proxy,
// redirections not followed, authentication not answered, and a read timeout
// on every wait for data.
//
// A hostile or broken server cannot hold the worker or its memory: the whole
// response is capped in bytes, and the whole fetch in time.
class THttpGet
{
public:
    static constexpr int DefaultReadTimeout = 60000;
    // The read timeout restarts with every byte, so a server trickling one
    // byte a minute would keep the worker for ever. A directory file arrives in
    // well under a second; two minutes leave room for a slow name lookup, a
    // slow link and a read timeout's worth of silence.
    static constexpr int DefaultDeadline = 120000;
    // A directory file is a few hundred bytes; a larger body is not one, and
    // reading it on would let a hostile server fill our memory.
    static constexpr qsizetype MaxBodySize = 1024 * 1024;
    // Everything of the response that is not body: status line, header fields,
    // chunk framing. Real servers send well under 8 KiB; 64 KiB is what the
    // common servers accept as a whole header block, so no server that works
    // with anything else is refused here.
    static constexpr qsizetype MaxHeaderSize = 64 * 1024;

    // Family keeps the connection to that family's addresses of the host:
    // a test asked over one family fetches its directory over it too.
    explicit THttpGet(int readTimeoutMs = DefaultReadTimeout, int deadlineMs = DefaultDeadline,
                      TSocketFamily family = TSocketFamily::Any)
        : m_readTimeout(readTimeoutMs), m_deadline(deadlineMs), m_family(family)
    {
    }

    // Where the connection leaves from; empty: the system's choice.
    TSocketBinding Binding;

    // Blocks until the GET has ended. True, with the whole body, only for a
    // status from 200 to 299 and a body of at most MaxBodySize bytes, read
    // within the deadline.
    bool Get(const QString &url, QByteArray &body);

    // Any thread: the running GET fails at once, and a later one never starts.
    void Abort();

    // Bytes the last Get took from the connection: at most MaxHeaderSize +
    // MaxBodySize plus one read block, whatever the server sent.
    qint64 BytesReceived() const { return m_bytesReceived; }
    // Why the last Get failed: the server's response (a status, a body too
    // large or unreadable), the network (connect, a time-out, a connection
    // cut short) or here (an address we cannot fetch, an abort); None after
    // a success.
    TFailureKind FailureKind() const { return m_failureKind; }

private:
    bool Register(QEventLoop *loop);
    void Unregister();

    const int m_readTimeout;
    const int m_deadline;
    const TSocketFamily m_family;
    qint64 m_bytesReceived = 0;
    TFailureKind m_failureKind = TFailureKind::None;
    QMutex m_mutex; // guards m_loop and m_aborted against Abort from another thread
    QEventLoop *m_loop = nullptr;
    bool m_aborted = false;
};
