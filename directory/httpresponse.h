#pragma once

#include "http/httpresponseparser.h"

#include <QByteArray>
#include <QtGlobal>

// The directory fetch's reading of one response, on the shared parser: only
// a status from 200 to 299 is worth its body, and everything that is not
// body (status lines, fields, interim responses, chunk framing, trailers)
// counts against one budget, so that a server sending headers or framing
// without end is refused after a fixed number of bytes; so is a body beyond
// its own cap. Whatever is fed, the reader holds at most maxHead + maxBody
// bytes.
class THttpResponseReader
{
public:
    enum TResult { NeedMore, Complete, Failed };

    THttpResponseReader(qsizetype maxHead, qsizetype maxBody);

    // Takes the next bytes of the response. Complete only for a status from
    // 200 to 299 whose body has ended; any other status fails as soon as its
    // header block has ended. Bytes after the end are ignored.
    TResult Feed(const char *data, qsizetype size);
    // The peer has closed the connection: Complete when that ends the body.
    TResult PeerClosed();

    int Status() const { return m_parser.Status(); }
    const QByteArray &Body() const { return m_body; }

private:
    bool headAcceptable() const;

    const qsizetype m_maxHead;
    const qsizetype m_maxBody;
    THttpResponseParser m_parser;
    QByteArray m_body;
    bool m_failed = false;
};
