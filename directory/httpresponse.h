#pragma once

#include <QByteArray>
#include <QtGlobal>

// Reads one HTTP/1.1 response as its bytes arrive, keeping only the body.
// Everything that is not body (status line, header fields, interim 1xx
// responses, chunk framing and trailers) counts against one budget, so that a
// server sending headers without end, or one header line without end, is
// refused after a fixed number of bytes; so is a body beyond its own cap.
// Whatever is fed, the reader holds at most maxHead + maxBody bytes.
class THttpResponseReader
{
public:
    enum TResult { NeedMore, Complete, Failed };

    THttpResponseReader(qsizetype maxHead, qsizetype maxBody) : m_maxHead(maxHead), m_maxBody(maxBody) {}

    // Takes the next bytes of the response. Complete only for a status from
    // 200 to 299 whose body has ended; any other status fails as soon as its
    // header block has ended. Bytes after the end are ignored.
    TResult Feed(const char *data, qsizetype size);
    // The peer has closed the connection: Complete when that ends the body.
    TResult PeerClosed() const;

    int Status() const { return m_status; }
    const QByteArray &Body() const { return m_body; }

private:
    enum TStage { StatusLine, HeaderField, ChunkSize, ChunkEnd, Trailer, SizedBody, ChunkData, BodyUntilClose, Done };

    bool inLineStage() const { return m_stage <= Trailer; }
    bool takeLine(const QByteArray &line);
    bool takeHeaderField(const QByteArray &line);
    bool endOfHead();
    bool takeBody(const char *data, qsizetype size, qsizetype &used);

    const qsizetype m_maxHead;
    const qsizetype m_maxBody;
    TStage m_stage = StatusLine;
    qsizetype m_headBytes = 0; // every byte that was not body
    QByteArray m_line;         // the line being read, up to its LF
    QByteArray m_body;
    int m_status = 0;
    qint64 m_contentLength = -1;
    bool m_chunked = false;
    qint64 m_remaining = 0; // of the sized body or of the current chunk
};
