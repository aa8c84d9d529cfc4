#include "directory/httpresponse.h"

#include <QList>

#include <cstring>

namespace {

// A length or chunk size: digits only, no sign, no overflow.
bool ParseSize(const QByteArray &text, int base, qint64 &size)
{
    if (text.isEmpty() || text.startsWith('+') || text.startsWith('-'))
        return false;
    bool ok = false;
    size = text.toLongLong(&ok, base);
    return ok;
}

} // namespace

THttpResponseReader::TResult THttpResponseReader::Feed(const char *data, qsizetype size)
{
    qsizetype pos = 0;
    while (pos < size && m_stage != Done) {
        if (!inLineStage()) {
            qsizetype used = 0;
            if (!takeBody(data + pos, size - pos, used))
                return Failed;
            pos += used;
            continue;
        }
        // A line is counted before it is kept, so one endless line is refused
        // as soon as it passes the budget.
        const auto *lf = static_cast<const char *>(std::memchr(data + pos, '\n', size_t(size - pos)));
        const qsizetype take = lf != nullptr ? lf - (data + pos) + 1 : size - pos;
        m_headBytes += take;
        if (m_headBytes > m_maxHead)
            return Failed;
        m_line.append(data + pos, take);
        pos += take;
        if (lf == nullptr)
            break;
        QByteArray line = m_line;
        m_line.clear();
        line.chop(line.endsWith("\r\n") ? 2 : 1);
        if (!takeLine(line))
            return Failed;
    }
    return m_stage == Done ? Complete : NeedMore;
}

THttpResponseReader::TResult THttpResponseReader::PeerClosed() const
{
    return m_stage == Done || m_stage == BodyUntilClose ? Complete : Failed;
}

bool THttpResponseReader::takeLine(const QByteArray &line)
{
    switch (m_stage) {
    case StatusLine: {
        // "HTTP/1.1 200 Reason"; the reason may be missing.
        const QList<QByteArray> parts = line.split(' ');
        bool ok = false;
        m_status = parts.size() >= 2 ? parts.at(1).toInt(&ok) : 0;
        if (!line.startsWith("HTTP/1.") || !ok || parts.at(1).size() != 3)
            return false;
        m_contentLength = -1;
        m_chunked = false;
        m_stage = HeaderField;
        return true;
    }
    case HeaderField:
        return line.isEmpty() ? endOfHead() : takeHeaderField(line);
    case ChunkSize: {
        qint64 size = 0;
        const qsizetype extension = line.indexOf(';'); // extensions are ignored
        if (!ParseSize((extension < 0 ? line : line.left(extension)).trimmed(), 16, size) || size > m_maxBody - m_body.size())
            return false;
        m_remaining = size;
        m_stage = size == 0 ? Trailer : ChunkData;
        return true;
    }
    case ChunkEnd:
        m_stage = ChunkSize;
        return line.isEmpty();
    case Trailer:
        if (line.isEmpty())
            m_stage = Done;
        return true;
    default:
        return false;
    }
}

bool THttpResponseReader::takeHeaderField(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return false;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length") {
        qint64 length = 0;
        // Two different lengths leave the body's end unknown.
        if (!ParseSize(value, 10, length) || (m_contentLength >= 0 && m_contentLength != length))
            return false;
        m_contentLength = length;
    } else if (name == "transfer-encoding") {
        m_chunked = value.toLower().endsWith("chunked");
    }
    return true;
}

bool THttpResponseReader::endOfHead()
{
    if (m_status >= 100 && m_status <= 199) {
        m_stage = StatusLine; // an interim response: the real one follows
        return true;
    }
    // Only a success is worth its body.
    if (m_status < 200 || m_status > 299)
        return false;
    if (m_status == 204) {
        m_stage = Done;
    } else if (m_chunked) {
        m_stage = ChunkSize;
    } else if (m_contentLength >= 0) {
        if (m_contentLength > m_maxBody)
            return false;
        m_remaining = m_contentLength;
        m_stage = m_remaining == 0 ? Done : SizedBody;
    } else {
        m_stage = BodyUntilClose;
    }
    return true;
}

bool THttpResponseReader::takeBody(const char *data, qsizetype size, qsizetype &used)
{
    used = m_stage == BodyUntilClose ? size : qsizetype(qMin<qint64>(size, m_remaining));
    if (used > m_maxBody - m_body.size())
        return false;
    m_body.append(data, used);
    if (m_stage != BodyUntilClose) {
        m_remaining -= used;
        if (m_remaining == 0)
            m_stage = m_stage == ChunkData ? ChunkEnd : Done;
    }
    return true;
}
