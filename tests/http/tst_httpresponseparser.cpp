// The shared response parser over literal responses, fed whole, at every
// split point and byte by byte, and the directory's stricter reading on top.
#include "directory/httpresponse.h"
#include "http/httpresponseparser.h"

#include <QTest>

namespace {

// Feeds literal HTTP responses to THttpResponseParser and checks the verdict, the status, the body
// and the bytes left over, which must not depend on how the input is cut. Parse does the feeding
// for the table tests and gathers what came out in a TParsed. Other tests call Feed by hand,
// because they stop between head and body, repeat input until it is refused, or skip body bytes.
// Feed reports through its last argument how much it took, and the caller goes on from there. The
// directory tests use THttpResponseReader, which is given limits for head and body.
struct TParsed
{
    QString Outcome; // "complete", "failed", "more"
    int Status = 0;
    QByteArray Body;
    QByteArray Rest; // bytes fed but never taken
};

// Feeds raw in pieces of the given sizes (the last one repeats), then the
// close when asked.
TParsed Parse(const QByteArray &raw, QList<qsizetype> pieces, bool close)
{
    THttpResponseParser parser;
    TParsed result;
    parser.SetBodySink([&](const char *data, qsizetype size) { result.Body.append(data, size); });
    // Starting at NeedMore lets an empty input still reach PeerClosed when close is asked for.
    THttpResponseParser::TResult last = THttpResponseParser::NeedMore;
    qsizetype pos = 0;
    int piece = 0;
    while (pos < raw.size() && last != THttpResponseParser::Failed && last != THttpResponseParser::Complete) {
        // The size is trimmed to what is left: with {7}, an input of 20 bytes goes in as 7, 7 and
        // 6.
        const qsizetype size = qMin(pieces.at(qMin(piece++, int(pieces.size()) - 1)), raw.size() - pos);
        qsizetype offset = 0;
        // Feed may return before the piece is used up, as it does with HeadEnded, so the remainder
        // is offered again until it is taken or a final verdict falls.
        while (offset < size) {
            qsizetype used = 0;
            last = parser.Feed(raw.constData() + pos + offset, size - offset, used);
            offset += used;
            if (last == THttpResponseParser::Failed || last == THttpResponseParser::Complete)
                break;
        }
        // After a final verdict offset can be short of size, so pos marks the first byte not taken
        // and Rest begins there.
        pos += offset;
    }
    result.Rest = raw.mid(pos);
    // The close counts only while the verdict is open; it must not turn a finished response into a
    // failed one.
    if (close && last != THttpResponseParser::Failed && last != THttpResponseParser::Complete)
        last = parser.PeerClosed();
    // HeadEnded falls under "more" too, as the body has not been judged yet.
    result.Outcome = last == THttpResponseParser::Complete ? QStringLiteral("complete")
                   : last == THttpResponseParser::Failed   ? QStringLiteral("failed")
                                                           : QStringLiteral("more");
    result.Status = parser.Status();
    return result;
}

} // namespace

class TstHttpResponseParser : public QObject
{
    Q_OBJECT

private slots:
    void responses_data();
    void responses();
    void splitAtEveryByte_data();
    void splitAtEveryByte();
    void headStopsBeforeBody();
    void boundedHead();
    void discardedBodyIsCounted();
    void directoryReader_data();
    void directoryReader();
};

void TstHttpResponseParser::responses_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("close");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("rest");

    // Five bytes complete the body, and EXTRA stays untouched for the caller.
    QTest::newRow("sized") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA") << false
                           << "complete" << 200 << QByteArray("hello") << QByteArray("EXTRA");
    // Nine bytes are announced and five arrive: the close makes it a failure, although the sink
    // has already had those five.
    QTest::newRow("sized-short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello") << true
                                 << "failed" << 200 << QByteArray("hello") << QByteArray();
    // The extension after 3 is ignored and A is hexadecimal for 10. The zero chunk ends the body,
    // the trailer X-T is still consumed, and NEXT is left over.
    QTest::newRow("chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                           "3;ext=1\r\nabc\r\nA\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\nNEXT")
                             << false << "complete" << 200 << QByteArray("abc0123456789") << QByteArray("NEXT");
    QTest::newRow("chunked-cut") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab")
                                 << true << "failed" << 200 << QByteArray("ab") << QByteArray();
    QTest::newRow("chunk-bad-size") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab")
                                    << false << "failed" << 200 << QByteArray() << QByteArray("ab");
    // A conversion that accepts signs would read this as -1, so the sign itself must be refused.
    QTest::newRow("chunk-negative") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-1\r\n")
                                    << false << "failed" << 200 << QByteArray() << QByteArray();
    QTest::newRow("chunk-no-crlf") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabX\r\n")
                                   << false << "failed" << 200 << QByteArray("ab") << QByteArray();
    // The size is larger than a signed 64-bit number can hold and must fail instead of wrapping
    // round.
    QTest::newRow("chunk-overflow") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                  "fffffffffffffffff\r\n")
                                    << false << "failed" << 200 << QByteArray() << QByteArray();
    // With neither a length nor chunks the close is what ends the body, so here it means complete,
    // unlike in chunked-cut.
    QTest::newRow("until-close") << QByteArray("HTTP/1.0 200 OK\r\n\r\nall of it") << true << "complete" << 200
                                 << QByteArray("all of it") << QByteArray();
    // The 100 response is passed over; status and body come from the 201 that follows.
    QTest::newRow("interim") << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nx")
                             << false << "complete" << 201 << QByteArray("x") << QByteArray();
    // A 204 has no body whatever Content-Length says, so abc is left over.
    QTest::newRow("no-content") << QByteArray("HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\nabc") << false
                                << "complete" << 204 << QByteArray() << QByteArray("abc");
    // Two different lengths leave the end of the body undecided, so the response is refused. The
    // status is 200 all the same, because the status line had been read.
    QTest::newRow("two-lengths") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd")
                                 << false << "failed" << 200 << QByteArray() << QByteArray("abcd");
    QTest::newRow("length-sign") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: +3\r\n\r\nabc") << false
                                 << "failed" << 200 << QByteArray() << QByteArray("abc");
    // The status stays 0 when the status line itself is bad.
    QTest::newRow("bad-status") << QByteArray("HTTP/1.1 2x0 OK\r\n\r\n") << false << "failed" << 0 << QByteArray()
                                << QByteArray();
    QTest::newRow("not-http") << QByteArray("SSH-2.0-OpenSSH\r\n") << false << "failed" << 0 << QByteArray()
                              << QByteArray();
    // A line beginning with a space would continue the field before it; this old form is refused.
    QTest::newRow("folded-field") << QByteArray("HTTP/1.1 200 OK\r\nA: 1\r\n  2\r\n\r\n") << false << "failed" << 200
                                  << QByteArray() << QByteArray();
    QTest::newRow("not-found") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno") << false
                               << "complete" << 404 << QByteArray("no") << QByteArray();
    // A lone LF is accepted as a line end, in the head and before the body.
    QTest::newRow("bare-lf") << QByteArray("HTTP/1.1 200 OK\nContent-Length: 2\n\nok") << false << "complete" << 200
                             << QByteArray("ok") << QByteArray();
    QTest::newRow("head-cut") << QByteArray("HTTP/1.1 200 OK\r\nContent-Le") << true << "failed" << 200 << QByteArray()
                              << QByteArray();
}

void TstHttpResponseParser::responses()
{
    QFETCH(QByteArray, raw);
    QFETCH(bool, close);
    QFETCH(QString, outcome);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, rest);
    // Whole, byte by byte, and in pieces that fall across every kind of line.
    for (const qsizetype piece : {qsizetype(1 << 20), qsizetype(1), qsizetype(7)}) {
        const TParsed parsed = Parse(raw, {piece}, close);
        QCOMPARE(parsed.Outcome, outcome);
        QCOMPARE(parsed.Status, status);
        QCOMPARE(parsed.Body, body);
        // The rest column is not compared for failed rows, so its values there have no effect.
        if (outcome == QLatin1String("complete"))
            QCOMPARE(parsed.Rest, rest);
    }
}

// A chunked body cut into two pieces at every byte, and into three at every
// pair of bytes: the same body, whatever falls where.
void TstHttpResponseParser::splitAtEveryByte_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("body");
    // E is 14: three bytes for " in", four for the two line ends and seven for "chunks.". Line
    // ends inside a chunk are body and must not be taken for framing.
    QTest::newRow("chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                           "4\r\nWiki\r\n5;a=b\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nT: x\r\n\r\n")
                             << QByteArray("Wikipedia in\r\n\r\nchunks.");
    QTest::newRow("sized") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789")
                           << QByteArray("0123456789");
}

void TstHttpResponseParser::splitAtEveryByte()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, body);
    for (qsizetype first = 1; first < raw.size(); ++first) {
        // The second cut moves in steps of three to keep the quadratic number of runs down. For 10
        // bytes and first at 1, second takes 1, 4 and 7.
        for (qsizetype second = 1; first + second < raw.size(); second += 3) {
            // No close is sent, so the framing alone has to complete the response. The third size
            // is trimmed by Parse to whatever is left.
            const TParsed parsed = Parse(raw, {first, second, raw.size()}, false);
            QCOMPARE(parsed.Outcome, QStringLiteral("complete"));
            QCOMPARE(parsed.Body, body);
        }
    }
}

// The caller judges the head before the first body byte is read.
void TstHttpResponseParser::headStopsBeforeBody()
{
    THttpResponseParser parser;
    const QByteArray raw("HTTP/1.1 301 Moved\r\nLocation: /b\r\ncontent-length: 3\r\n\r\nabc");
    qsizetype used = 0;
    QCOMPARE(parser.Feed(raw.constData(), raw.size(), used), THttpResponseParser::HeadEnded);
    // The head is 20 + 14 + 19 + 2 = 55 bytes, so abc has not been taken.
    QCOMPARE(used, 55);
    QCOMPARE(parser.StatusLine(), QByteArray("HTTP/1.1 301 Moved"));
    // Field names match whatever their case: LOCATION finds Location, and the lower-case
    // content-length yields the 3 below.
    QCOMPARE(parser.HeaderValue("LOCATION"), QByteArray("/b"));
    QCOMPARE(parser.Headers().size(), 2);
    QCOMPARE(parser.PlainBodyAhead(), 3);

    THttpResponseParser head;
    // Set before Feed: the answer to a HEAD request ends with its head, so Content-Length: 3
    // announces bytes that will not come.
    head.SetHeadRequest(true);
    QCOMPARE(head.Feed(raw.constData(), raw.size(), used), THttpResponseParser::Complete);
    QCOMPARE(used, 55);
}

// Endless fields, one endless field, an endless chunk line and endless
// trailers are all refused after a bounded number of bytes.
void TstHttpResponseParser::boundedHead()
{
    // One field line is 10 + 90 + 2 = 102 bytes.
    const QByteArray field = "X-Filler: " + QByteArray(90, 'a') + "\r\n";
    struct TCase
    {
        QByteArray Start;
        QByteArray Repeated;
        qint64 Limit; // bytes the parser may take before it refuses
    };
    // In the chunked cases the extra 60 leaves room for the 47 bytes of response head, which count
    // in fed as well.
    const QList<TCase> cases{
        {"HTTP/1.1 200 OK\r\n", field, 64 * 1024},
        {"HTTP/1.1 200 OK\r\nX-Long: ", QByteArray(1000, 'b'), 64 * 1024},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1", QByteArray(100, '0'), 4096 + 60},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n", field, 64 * 1024 + 60},
    };
    for (const TCase &c : cases) {
        THttpResponseParser parser;
        qsizetype used = 0;
        THttpResponseParser::TResult result = parser.Feed(c.Start.constData(), c.Start.size(), used);
        qint64 fed = used;
        // The stop at 1 MiB ends the loop for a parser that goes on taking bytes, and the
        // comparison after it then fails.
        while (result != THttpResponseParser::Failed && fed < 1024 * 1024) {
            result = parser.Feed(c.Repeated.constData(), c.Repeated.size(), used);
            fed += used;
        }
        QCOMPARE(result, THttpResponseParser::Failed);
        // A refusal may come after the whole piece that crosses the limit was taken, so one piece
        // more is allowed: 65536 + 102 bytes in the first case.
        QVERIFY2(fed <= c.Limit + c.Repeated.size(), qPrintable(QString::number(fed)));
        QVERIFY(!parser.Problem().isEmpty());
    }
}

// Body bytes the caller discards itself move the framing on exactly as fed ones.
void TstHttpResponseParser::discardedBodyIsCounted()
{
    THttpResponseParser parser;
    QByteArray seen;
    parser.SetBodySink([&](const char *data, qsizetype size) { seen.append(data, size); });
    const QByteArray head("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n");
    qsizetype used = 0;
    QCOMPARE(parser.Feed(head.constData(), head.size(), used), THttpResponseParser::HeadEnded);
    // The first call stopped at HeadEnded, so this one hands over the chunk line "6" that follows.
    // The old value of used is read for both arguments before Feed stores a new one.
    QCOMPARE(parser.Feed(head.constData() + used, head.size() - used, used), THttpResponseParser::NeedMore);
    QCOMPARE(parser.PlainBodyAhead(), 6);
    // These four bytes never pass through Feed; SkipBody tells the parser they are gone, leaving 6
    // - 4 = 2 of the chunk.
    parser.SkipBody(4);
    QCOMPARE(parser.PlainBodyAhead(), 2);
    const QByteArray rest("ef\r\n0\r\n\r\n");
    QCOMPARE(parser.Feed(rest.constData(), rest.size(), used), THttpResponseParser::Complete);
    QCOMPARE(seen, QByteArray("ef"));
    // The count covers skipped and fed bytes, 4 + 2, while the sink saw just the two that were
    // fed.
    QCOMPARE(parser.BodyBytes(), 6);
}

void TstHttpResponseParser::directoryReader_data()
{
    QTest::addColumn<QByteArray>("raw");
    // The verdict travels as int, so the enum needs no metatype declaration.
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("ok") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab") << int(THttpResponseReader::Complete)
                        << QByteArray("ab");
    // The shared parser would report a redirect as a status for its caller to judge; this reader
    // fails it.
    QTest::newRow("redirect") << QByteArray("HTTP/1.1 302 Found\r\nLocation: http://x/\r\n\r\n")
                              << int(THttpResponseReader::Failed) << QByteArray();
    // The announced 11 is over the limit of 10, so it fails before a body byte arrives.
    QTest::newRow("body-too-long") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n")
                                   << int(THttpResponseReader::Failed) << QByteArray();
    // Each chunk fits within 10 bytes, but together they make 12: the limit holds for the sum.
    QTest::newRow("chunks-too-long") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n123456\r\n"
                                                   "6\r\n123456\r\n")
                                     << int(THttpResponseReader::Failed) << QByteArray();
    // Framing counts against the head's budget of 64 bytes here.
    QTest::newRow("framing-budget") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;aaaaaaaaaaaaaaaaa\r\nx\r\n")
                                    << int(THttpResponseReader::Failed) << QByteArray();
}

void TstHttpResponseParser::directoryReader()
{
    QFETCH(QByteArray, raw);
    QFETCH(int, result);
    QFETCH(QByteArray, body);
    // 64 bytes for head and framing, 10 for the body. In framing-budget the head takes 47, and the
    // chunk line with its extension is longer than the 17 left.
    THttpResponseReader reader(64, 10);
    QCOMPARE(int(reader.Feed(raw.constData(), raw.size())), result);
    if (result == THttpResponseReader::Complete) // a failed fetch's body is never used
        QCOMPARE(reader.Body(), body);
}

// No application object is created: the parser works on bytes in memory and needs no event loop.
QTEST_APPLESS_MAIN(TstHttpResponseParser)
#include "tst_httpresponseparser.moc"
