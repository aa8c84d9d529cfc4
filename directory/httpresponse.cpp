/*
 * Passes received bytes to the parser and gathers the body through a sink, with m_failed as the
 * shared verdict: set by the sink or by Feed, it is not cleared again, so later calls to Feed and
 * PeerClosed return Failed.
 */
#include "directory/httpresponse.h"

THttpResponseReader::THttpResponseReader(qsizetype maxHead, qsizetype maxBody)
    : m_maxHead(maxHead), m_maxBody(maxBody), m_parser(maxHead)
{
    m_parser.SetBodySink([this](const char *data, qsizetype size) {
        // A piece that would cross the cap is dropped whole, so m_body does not grow past
        // m_maxBody.
        if (m_body.size() + size > m_maxBody)
            m_failed = true;
        else
            m_body.append(data, size);
    });
}

bool THttpResponseReader::headAcceptable() const
{
    const int status = m_parser.Status();
    return status >= 200 && status <= 299 && m_parser.ContentLength() <= m_maxBody;
}

THttpResponseReader::TResult THttpResponseReader::Feed(const char *data, qsizetype size)
{
    qsizetype pos = 0;
    while (!m_failed && pos < size) {
        qsizetype used = 0;
        // The sink can set m_failed during this call, hence the second look at it below.
        const THttpResponseParser::TResult result = m_parser.Feed(data + pos, size - pos, used);
        pos += used;
        if (result == THttpResponseParser::Failed || m_parser.FramingBytes() > m_maxHead)
            m_failed = true;
        else if (m_parser.HeadDone() && !headAcceptable())
            m_failed = true; // redirections and authentication requests among them
        if (m_failed || result == THttpResponseParser::Complete)
            break;
    }
    if (m_failed)
        return Failed;
    return m_parser.Ended() ? Complete : NeedMore;
}

THttpResponseReader::TResult THttpResponseReader::PeerClosed()
{
    if (m_failed)
        return Failed;
    return m_parser.PeerClosed() == THttpResponseParser::Complete ? Complete : Failed;
}
