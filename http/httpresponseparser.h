#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>

// Reads one HTTP/1.1 response as its bytes arrive: the status line and header
// fields (interim 1xx responses skipped), then the body as the head frames it
// (a Content-Length, chunked, or until the close), handing the body's bytes
// to a sink without keeping them.
//
// Bounded whatever the server sends: the head (status lines and fields of
// every response read) may take MaxHead bytes, one chunk-size line or
// trailer line MaxFrameLine, all trailers together MaxHead. The parser never
// holds more than one line.
class THttpResponseParser
{
public:
    // What the common servers accept as a whole header block: no server that
    // works with anything else is refused here.
    static constexpr qsizetype DefaultMaxHead = 64 * 1024;
    static constexpr qsizetype MaxFrameLine = 4096;

    enum TResult {
        NeedMore,  // nothing decided yet
        HeadEnded, // the final response's head is complete; the body follows
        Complete,  // the body has ended
        Failed,    // the response cannot be read on; Problem says why
    };
    using TBodySink = std::function<void(const char *data, qsizetype size)>;
    using THeaderField = QPair<QByteArray, QByteArray>; // name as sent, value trimmed

    explicit THttpResponseParser(qsizetype maxHead = DefaultMaxHead) : m_maxHead(maxHead) {}

    // The answer to a HEAD request: a head and nothing more, whatever it announces.
    void SetHeadRequest(bool head) { m_headRequest = head; }
    // Called with every run of body bytes that Feed reads (not those of SkipBody).
    void SetBodySink(TBodySink sink) { m_sink = std::move(sink); }

    // Ready for the next response, with the same limits, kind of request and sink.
    void Reset();

    // Reads from data; `used` tells how many bytes were taken. Stops right
    // after the final head (HeadEnded) so that the caller can judge it before
    // any body byte is read, and at the body's end (Complete); bytes after
    // the end are never taken.
    TResult Feed(const char *data, qsizetype size, qsizetype &used);
    // The peer has closed: Complete when that ends the body, else Failed.
    TResult PeerClosed();

    // How many bytes from here on are body without framing between them: the
    // rest of a sized body or of the current chunk, -1 for a body that runs
    // until the close, 0 when framing (or nothing) comes next. The caller may
    // take up to that many itself (say, discard them) and tell SkipBody.
    qint64 PlainBodyAhead() const;
    void SkipBody(qint64 count);

    bool HeadDone() const { return m_stage > psHeaderField; }
    bool Ended() const { return m_stage == psDone; }
    int Status() const { return m_status; }
    const QByteArray &StatusLine() const { return m_statusLine; }
    const QList<THeaderField> &Headers() const { return m_headers; }
    // The value of the first field of that name (any case); empty when none.
    QByteArray HeaderValue(const QByteArray &name) const;
    qint64 ContentLength() const { return m_contentLength; } // -1 when none
    bool Chunked() const { return m_chunked; }
    qint64 BodyBytes() const { return m_bodyBytes; }
    qint64 FramingBytes() const { return m_framingBytes; } // everything read that was not body
    const QString &Problem() const { return m_problem; }

private:
    enum TStage { psStatusLine, psHeaderField, psChunkSize, psChunkData, psChunkEnd, psTrailer, psSizedBody, psUntilClose, psDone, psBroken };

    bool inLineStage() const;
    qsizetype lineLimit() const;
    bool takeLine(const QByteArray &line);
    bool takeStatusLine(const QByteArray &line);
    bool takeHeaderField(const QByteArray &line);
    bool takeChunkSize(const QByteArray &line);
    bool endOfHead();
    qsizetype takeBody(const char *data, qsizetype size);
    bool fail(const QString &problem);

    const qsizetype m_maxHead;
    bool m_headRequest = false;
    TBodySink m_sink;
    TStage m_stage = psStatusLine;
    qsizetype m_headBytes = 0;    // status lines and fields, of interim responses too
    qsizetype m_trailerBytes = 0;
    qint64 m_framingBytes = 0;
    QByteArray m_line;            // the line being read, up to its LF
    int m_status = 0;
    QByteArray m_statusLine;
    QList<THeaderField> m_headers;
    qint64 m_contentLength = -1;
    bool m_chunked = false;
    qint64 m_remaining = 0; // of the sized body or of the current chunk
    qint64 m_bodyBytes = 0;
    QString m_problem;
};

// The log's lines for the final head read ("< " each): the status line, then
// every field as it came.
QStringList HttpResponseLogLines(const THttpResponseParser &Parser);
