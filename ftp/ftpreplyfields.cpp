/*
 * Walks a caller's pointer through reply text field by field: each reader skips blanks, takes its
 * field and returns where the next one starts. A null pointer passes through, leaving the output
 * zero or empty. ReplyCode and IsDigitLed look at a whole QString instead.
 */
#include "ftp/ftpreplyfields.h"

namespace {

bool isBlank(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Both integer readers share this: unsigned arithmetic gives the wrap-around
// the reply codes are defined with, without undefined overflow.
template<typename Unsigned>
const char *readNumber(const char *p, Unsigned &Value)
{
    Value = 0;
    p = SkipBlanks(p);
    if (!p)
        return p;
    if (*p == '+' || *p == '-')
        ++p;
    while (isDigit(*p)) {
        // Wraps modulo the type's width: in 32 bits 4294967297 ends as 1.
        Value = Unsigned(Value * 10u + Unsigned(*p - '0'));
        ++p;
    }
    // "12-" yields 4294967284 in 32 bits, which the caller's signed cast turns into -12. The
    // returned position stays on the '-'.
    if (*p == '-')
        Value = Unsigned(0u - Value);
    return p;
}

} // namespace

const char *SkipBlanks(const char *p)
{
    if (!p)
        return p;
    while (isBlank(*p))
        ++p;
    return p;
}

const char *ReadInteger(const char *p, int32_t &Value)
{
    uint32_t v = 0;
    p = readNumber(p, v);
    Value = int32_t(v);
    return p;
}

const char *ReadInt64(const char *p, int64_t &Value)
{
    uint64_t v = 0;
    p = readNumber(p, v);
    Value = int64_t(v);
    return p;
}

const char *ReadWord(const char *p, QString &Text)
{
    Text.clear();
    p = SkipBlanks(p);
    if (!p)
        return p;
    while (*p == ' ')
        ++p;
    const char *start = p;
    while (*p && *p != ' ')
        ++p;
    Text = QString::fromLatin1(start, p - start);
    return p;
}

const char *ReadQuoted(const char *p, QString &Text)
{
    Text.clear();
    p = SkipBlanks(p);
    if (!p || *p != '"')
        return p;
    ++p;
    QByteArray bytes;
    while (*p) {
        // Looking at p[1] stays within the text, since *p is not the terminator. `"a""b"` gives
        // a"b; without a closing quote the text runs to the end.
        if (*p == '"' && p[1] != '"') {
            ++p; // the closing quote
            break;
        }
        if (*p == '"')
            ++p; // a doubled quote stands for one
        bytes.append(*p++);
    }
    Text = QString::fromLatin1(bytes);
    return p;
}

bool IsDigitLed(const QString &Line)
{
    return !Line.isEmpty() && Line.at(0) >= QLatin1Char('0') && Line.at(0) <= QLatin1Char('9');
}

int32_t ReplyCode(const QString &Line, bool *Continuation)
{
    uint32_t Code = 0;
    qsizetype i = 0;
    for (; i < Line.size() && Line.at(i) >= QLatin1Char('0') && Line.at(i) <= QLatin1Char('9'); ++i)
        Code = Code * 10u + uint32_t(Line.at(i).unicode() - '0');
    // "220-Hi" sets it, "220 Hi" and "-220" do not.
    if (Continuation)
        *Continuation = i > 0 && i < Line.size() && Line.at(i) == QLatin1Char('-');
    return int32_t(Code);
}
