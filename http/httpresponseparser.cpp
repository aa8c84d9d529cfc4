/*
 * Parses an HTTP/1 response piece by piece as a state machine whose state is m_stage. Feed gathers
 * bytes into lines for the head and the chunk framing, which takeLine hands to the step for the
 * current stage, and passes body bytes to takeBody and on to the sink. endOfHead decides from the
 * status and headers how the body ends. A caller may also take body bytes past the parser, asking
 * PlainBodyAhead how many and reporting them to SkipBody, and must call PeerClosed when the
 * connection ends. After a failure the parser stays broken until Reset.
 */
#include "http/httpresponseparser.h"

#include <cstring>
#include <utility>

namespace {

// A length or chunk size: digits of its base only, no sign, no blank, no overflow.
bool ParseSize(const QByteArray &text, int base, qint64 &size)
{
    // Sixteen characters hold any 64-bit value in hex. Longer text is refused even if it is only
    // padded with zeros.
    if (text.isEmpty() || text.size() > 16)
        return false;
    // Checked by hand because toLongLong alone would also accept a sign or surrounding blanks.
    for (const char c : text) {
        const bool digit = (c >= '0' && c <= '9') || (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        if (!digit)
            return false;
    }
    bool ok = false;
    // Sixteen hex digits can still pass the signed range: 7fffffffffffffff is accepted,
    // 8000000000000000 makes the conversion fail.
    size = text.toLongLong(&ok, base);
    return ok && size >= 0;
}

} // namespace

bool THttpResponseParser::inLineStage() const
{
    return m_stage == psStatusLine || m_stage == psHeaderField || m_stage == psChunkSize || m_stage == psChunkEnd
        || m_stage == psTrailer;
}

// What the line being read may still grow to.
qsizetype THttpResponseParser::lineLimit() const
{
    switch (m_stage) {
    case psStatusLine:
    case psHeaderField:
        // m_headBytes holds the lines already finished, and interim responses add to the same sum,
        // so a long run of them meets the limit too.
        return m_maxHead - m_headBytes;
    case psTrailer:
        // A trailer line must fit both the limit for one line and what all the trailers together
        // have left.
        return qMin(MaxFrameLine, m_maxHead - m_trailerBytes);
    default:
        return MaxFrameLine;
    }
}

// Makes the parser ready for another response. m_sink, m_headRequest and m_maxHead keep their
// values.
void THttpResponseParser::Reset()
{
    m_stage = psStatusLine;
    m_headBytes = 0;
    m_trailerBytes = 0;
    m_framingBytes = 0;
    m_line.clear();
    m_status = 0;
    m_statusLine.clear();
    m_headers.clear();
    // -1 stands for no Content-Length seen, since 0 is a valid length.
    m_contentLength = -1;
    m_chunked = false;
    m_remaining = 0;
    m_bodyBytes = 0;
    m_problem.clear();
}

// Sets used to the bytes consumed, which can be fewer than size: it stops at the end of the head
// and at the end of the message. After HeadEnded the caller feeds the rest again from data + used;
// after Complete the rest does not belong to this response.
THttpResponseParser::TResult THttpResponseParser::Feed(const char *data, qsizetype size, qsizetype &used)
{
    used = 0;
    if (m_stage == psBroken)
        return Failed;
    while (used < size && m_stage != psDone) {
        if (!inLineStage()) {
            used += takeBody(data + used, size - used);
            continue;
        }
        // A line is counted before it is kept, so one endless line is refused
        // as soon as it passes its limit.
        const char *start = data + used;
        const auto *lf = static_cast<const char *>(std::memchr(start, '\n', size_t(size - used)));
        const qsizetype take = lf != nullptr ? lf - start + 1 : size - used;
        if (m_line.size() + take > lineLimit()) {
            used += take;
            fail(HeadDone() ? QStringLiteral("Linha de enquadramento demasiado longa")
                            : QStringLiteral("Cabeçalho da resposta demasiado longo"));
            return Failed;
        }
        m_line.append(start, take);
        used += take;
        m_framingBytes += take;
        // An unfinished line waits in m_line for the next Feed, so a line may be split anywhere,
        // even between CR and LF.
        if (lf == nullptr)
            break;
        QByteArray line = std::exchange(m_line, QByteArray());
        // A line ended by a bare LF is accepted as well as one ended by CRLF.
        line.chop(line.endsWith("\r\n") ? 2 : 1);
        const bool wasHead = !HeadDone();
        if (!takeLine(line))
            return Failed;
        // Returning here lets the caller look at the status and headers before any body byte
        // reaches the sink.
        if (wasHead && HeadDone())
            return m_stage == psDone ? Complete : HeadEnded;
    }
    return m_stage == psDone ? Complete : NeedMore;
}

THttpResponseParser::TResult THttpResponseParser::PeerClosed()
{
    if (m_stage == psDone)
        return Complete;
    // Without a length or chunks, the close is the regular end of the body. In the other
    // unfinished stages it means the response was cut off.
    if (m_stage == psUntilClose) {
        m_stage = psDone;
        return Complete;
    }
    // A parser already broken keeps its first problem.
    if (m_stage != psBroken) {
        if (!HeadDone())
            fail(QStringLiteral("Ligação fechada antes do fim do cabeçalho"));
        else if (m_stage == psSizedBody)
            fail(QStringLiteral("Ligação fechada a %1 de %2 bytes do corpo").arg(m_bodyBytes).arg(m_contentLength));
        else
            fail(QStringLiteral("Ligação fechada a meio de um bloco (chunked)"));
    }
    return Failed;
}

// Counts the body bytes that come next with no framing among them: with 1000 bytes of a 4096-byte
// chunk taken, 3096. -1 means everything up to the close, and 0 that Feed must read next.
qint64 THttpResponseParser::PlainBodyAhead() const
{
    switch (m_stage) {
    case psSizedBody:
    case psChunkData:
        return m_remaining;
    case psUntilClose:
        return -1;
    default:
        return 0;
    }
}

// Accounts for body bytes the caller took itself; they do not go through the sink. The count must
// not exceed what PlainBodyAhead returned, unless that was -1.
void THttpResponseParser::SkipBody(qint64 count)
{
    if (count <= 0)
        return;
    m_bodyBytes += count;
    if (m_stage == psUntilClose)
        return;
    Q_ASSERT(count <= m_remaining);
    // Where the assertion is compiled out, qMin keeps m_remaining from going below zero.
    m_remaining -= qMin(count, m_remaining);
    if (m_remaining == 0)
        m_stage = m_stage == psChunkData ? psChunkEnd : psDone;
}

QByteArray THttpResponseParser::HeaderValue(const QByteArray &name) const
{
    // With repeated fields the first one wins.
    for (const THeaderField &field : m_headers) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return field.second;
    }
    return QByteArray();
}

bool THttpResponseParser::fail(const QString &problem)
{
    m_stage = psBroken;
    m_problem = problem;
    return false;
}

bool THttpResponseParser::takeLine(const QByteArray &line)
{
    switch (m_stage) {
    case psStatusLine:
        // The 2 puts back the line ending that Feed cut off, and is added for a bare LF too.
        m_headBytes += line.size() + 2;
        return takeStatusLine(line);
    case psHeaderField:
        m_headBytes += line.size() + 2;
        return line.isEmpty() ? endOfHead() : takeHeaderField(line);
    case psChunkSize:
        return takeChunkSize(line);
    case psChunkEnd:
        // The stage moves on first; if the line is not empty, fail replaces it with psBroken.
        m_stage = psChunkSize;
        return line.isEmpty() || fail(QStringLiteral("Bloco (chunked) sem CRLF no fim"));
    case psTrailer:
        m_trailerBytes += line.size() + 2;
        // Trailer fields are read and discarded; the empty line ends the message. A body's closing
        // "0\r\n\r\n" thus passes through this stage with no fields.
        if (line.isEmpty())
            m_stage = psDone;
        return true;
    default:
        return false;
    }
}

bool THttpResponseParser::takeStatusLine(const QByteArray &line)
{
    // "HTTP/1.1 200 Reason"; the reason may be missing.
    const QByteArray code = line.mid(9, 3);
    // In "HTTP/1.1 200 OK" the blank is at index 8, the code at 9 to 11 and the next blank at 12.
    // The size is tested before at(8), which needs the index to exist.
    bool ok = line.startsWith("HTTP/1.") && line.size() >= 12 && line.at(8) == ' '
              && (line.size() == 12 || line.at(12) == ' ');
    for (const char c : code)
        ok = ok && c >= '0' && c <= '9';
    if (!ok)
        return fail(QStringLiteral("Linha de estado inválida: %1").arg(QString::fromLatin1(line.left(80))));
    m_status = code.toInt();
    m_statusLine = line;
    // Whatever an interim response left behind is cleared, so its fields do not mix with those of
    // the final one.
    m_headers.clear();
    m_contentLength = -1;
    m_chunked = false;
    m_stage = psHeaderField;
    return true;
}

bool THttpResponseParser::takeHeaderField(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    // A field name has no blank before its colon; a folded line is refused too.
    if (colon <= 0 || line.at(0) == ' ' || line.at(0) == '\t' || line.at(colon - 1) == ' ')
        return fail(QStringLiteral("Campo de cabeçalho inválido: %1").arg(QString::fromLatin1(line.left(80))));
    const QByteArray name = line.left(colon);
    const QByteArray value = line.mid(colon + 1).trimmed();
    m_headers.append({name, value});
    if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
        // A repeated Content-Length passes if it agrees: 10 and 10 is accepted, 10 and 12 is
        // refused.
        qint64 length = 0;
        // Two different lengths leave the body's end unknown.
        if (!ParseSize(value, 10, length) || (m_contentLength >= 0 && m_contentLength != length))
            return fail(QStringLiteral("Content-Length inválido: %1").arg(QString::fromLatin1(value.left(40))));
        m_contentLength = length;
    } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
        // Only the last coding counts: "gzip, chunked" is chunked, "chunked, gzip" is not. With
        // several such fields the last one decides.
        m_chunked = value.toLower().endsWith("chunked");
    }
    return true;
}

bool THttpResponseParser::endOfHead()
{
    if (m_status >= 100 && m_status <= 199) {
        m_stage = psStatusLine; // an interim response: the real one follows
        return true;
    }
    const bool transferCoded = !HeaderValue("Transfer-Encoding").isEmpty();
    // The order of these tests matters. A reply to HEAD, a 204 and a 304 have no body even when
    // they state a length, and chunked framing overrides a Content-Length sent with it.
    if (m_headRequest || m_status == 204 || m_status == 304) {
        m_stage = psDone;
    } else if (m_chunked) {
        m_stage = psChunkSize;
    } else if (transferCoded) {
        m_stage = psUntilClose; // a coding that does not end in chunked runs to the close
    } else if (m_contentLength >= 0) {
        m_remaining = m_contentLength;
        // A length of 0 is finished at once; psSizedBody would wait for bytes that need not come.
        m_stage = m_remaining == 0 ? psDone : psSizedBody;
    } else {
        m_stage = psUntilClose;
    }
    return true;
}

bool THttpResponseParser::takeChunkSize(const QByteArray &line)
{
    qint64 size = 0;
    const qsizetype extension = line.indexOf(';'); // extensions are ignored
    // "1a;name=x" gives the digits "1a", a chunk of 26 bytes.
    const QByteArray digits = (extension < 0 ? line : line.left(extension)).trimmed();
    if (!ParseSize(digits, 16, size))
        return fail(QStringLiteral("Tamanho de bloco (chunked) inválido: %1").arg(QString::fromLatin1(line.left(40))));
    m_remaining = size;
    // The chunk of size 0 is the last one and carries no data, so the trailer follows it.
    m_stage = size == 0 ? psTrailer : psChunkData;
    return true;
}

qsizetype THttpResponseParser::takeBody(const char *data, qsizetype size)
{
    // Takes no more than the current chunk or sized body has left; the bytes after that go back to
    // Feed as framing or stay unused. The minimum is taken in 64 bits, as m_remaining may not fit
    // a qsizetype.
    const qsizetype used = m_stage == psUntilClose ? size : qsizetype(qMin<qint64>(size, m_remaining));
    // The pointer leads into the caller's own buffer, so a sink that needs the bytes later must
    // copy them. The counters move only after it returns.
    if (m_sink)
        m_sink(data, used);
    m_bodyBytes += used;
    if (m_stage != psUntilClose) {
        m_remaining -= used;
        if (m_remaining == 0)
            m_stage = m_stage == psChunkData ? psChunkEnd : psDone;
    }
    return used;
}

// Shows the response parsed last: after an interim response and a final one, only the final one's
// lines remain.
QStringList HttpResponseLogLines(const THttpResponseParser &Parser)
{
    QStringList Lines{QStringLiteral("< ") + QString::fromLatin1(Parser.StatusLine())};
    for (const THttpResponseParser::THeaderField &Field : Parser.Headers())
        Lines << QStringLiteral("< ") + QString::fromLatin1(Field.first) + QStringLiteral(": ")
                     + QString::fromLatin1(Field.second);
    return Lines;
}
