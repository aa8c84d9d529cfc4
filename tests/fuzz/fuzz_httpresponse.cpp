// Feeds arbitrary bytes to the HTTP response parser three ways: whole, in
// pieces whose sizes the input's first byte chooses, and in pieces while the
// caller takes plain body runs itself (as a download discarding in the
// kernel does). All three must agree on the outcome, the status, the body's
// length and where the response ended; every byte taken must be counted as
// body or framing, and a sized body that completed must be exactly its length.
#include "http/httpresponseparser.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

struct TRun
{
    THttpResponseParser::TResult Last = THttpResponseParser::NeedMore;
    int Status = 0;
    qint64 Taken = 0;
    qint64 SinkBytes = 0;
    qint64 BodyBytes = 0;
    qint64 FramingBytes = 0;
    qint64 ContentLength = -1;
    bool Chunked = false;
};

[[noreturn]] void Broken(const char *What)
{
    std::fprintf(stderr, "fuzz_httpresponse: %s\n", What);
    std::abort();
}

bool Ended(THttpResponseParser::TResult Result)
{
    return Result == THttpResponseParser::Complete || Result == THttpResponseParser::Failed;
}

TRun Run(const QByteArray &Input, qsizetype Piece, bool TakePlainBody, bool Head)
{
    THttpResponseParser Parser;
    Parser.SetHeadRequest(Head);
    TRun R;
    Parser.SetBodySink([&](const char *, qsizetype Size) { R.SinkBytes += Size; });
    qsizetype Pos = 0;
    while (Pos < Input.size() && !Ended(R.Last)) {
        const qint64 Plain = Parser.PlainBodyAhead();
        if (TakePlainBody && Plain != 0) {
            const qint64 Take = Plain < 0 ? Input.size() - Pos : qMin<qint64>(Plain, Input.size() - Pos);
            Parser.SkipBody(qMin<qint64>(Take, Piece));
            Pos += qsizetype(qMin<qint64>(Take, Piece));
            R.SinkBytes += qMin<qint64>(Take, Piece);
            R.Last = Parser.Ended() ? THttpResponseParser::Complete : THttpResponseParser::NeedMore;
            continue;
        }
        qsizetype Used = 0;
        const qsizetype Size = qMin(Piece, Input.size() - Pos);
        R.Last = Parser.Feed(Input.constData() + Pos, Size, Used);
        if (Used < 0 || Used > Size)
            Broken("used outside the piece");
        if (Used == 0 && !Ended(R.Last) && R.Last != THttpResponseParser::HeadEnded)
            Broken("no progress on a non-empty piece");
        Pos += Used;
    }
    if (!Ended(R.Last))
        R.Last = Parser.PeerClosed();
    R.Status = Parser.Status();
    R.Taken = Pos;
    R.BodyBytes = Parser.BodyBytes();
    R.FramingBytes = Parser.FramingBytes();
    R.ContentLength = Parser.ContentLength();
    R.Chunked = Parser.Chunked();
    if (R.BodyBytes + R.FramingBytes != R.Taken)
        Broken("a byte taken was neither body nor framing");
    if (R.SinkBytes != R.BodyBytes)
        Broken("the sink saw a different body length");
    if (R.Last == THttpResponseParser::Failed && Parser.Problem().isEmpty())
        Broken("a failure without a reason");
    if (R.Last == THttpResponseParser::Complete && !R.Chunked && R.ContentLength >= 0 && !Head && R.Status != 204
        && R.Status != 304 && Parser.HeaderValue("Transfer-Encoding").isEmpty() && R.BodyBytes != R.ContentLength)
        Broken("a sized body completed at another length");
    return R;
}

void Same(const TRun &A, const TRun &B)
{
    if (A.Last != B.Last || A.Status != B.Status || A.BodyBytes != B.BodyBytes)
        Broken("the outcome depends on how the bytes were cut");
    if (A.Last == THttpResponseParser::Complete && A.Taken != B.Taken)
        Broken("the response ends at a different byte depending on the cuts");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size < 1)
        return 0;
    const qsizetype Piece = 1 + (Data[0] & 0x3f);
    const bool Head = (Data[0] & 0x80) != 0;
    const QByteArray Input(reinterpret_cast<const char *>(Data) + 1, qsizetype(Size - 1));
    const TRun Whole = Run(Input, Input.size() + 1, false, Head);
    Same(Whole, Run(Input, Piece, false, Head));
    Same(Whole, Run(Input, Piece, true, Head));
    return 0;
}
