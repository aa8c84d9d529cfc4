// Reads 227 replies with the data path's parser. Two kinds of input, chosen by
// the first byte:
// - even: the rest is a reply line as a server may send it, any bytes. The
//   parser must not crash, and what it accepts must hold six comma-separated
//   fields in parentheses with readable port fields;
// - odd: six numbers and some noise are taken from the bytes and written as a
//   well-formed reply; the parser must accept it and give back exactly the
//   address as written and the port (p1 * 256 + p2) mod 65536.
#include "ftp/customftpcli.h"

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Require(bool Condition, const char *What, const QString &Reply)
{
    if (Condition)
        return;
    std::fprintf(stderr, "227 parser invariant broken: %s\n  reply: %s\n", What, qPrintable(Reply));
    std::abort();
}

class TBytes
{
public:
    TBytes(const uint8_t *Data, size_t Size) : Data(Data), Size(Size) {}
    uint8_t Next() { return Pos < Size ? Data[Pos++] : 0; }
    uint32_t Next32()
    {
        uint32_t V = 0;
        for (int i = 0; i < 4; ++i)
            V = V << 8 | Next();
        return V;
    }
    // Printable text without the characters that structure the reply.
    QString Noise()
    {
        QString Text;
        for (int n = Next() % 12; n > 0; --n) {
            const char c = char(' ' + Next() % 95);
            if (c != '(' && c != ')' && c != ',')
                Text += QLatin1Char(c);
        }
        return Text;
    }

private:
    const uint8_t *Data;
    size_t Size;
    size_t Pos = 0;
};

void CheckArbitrary(const QString &Reply)
{
    QString Addr = QStringLiteral("unchanged");
    uint16_t Port = 7;
    if (!TCustomFtpCli::ParsePassiveReply(Reply, Addr, Port))
        return;
    const qsizetype Open = Reply.indexOf(u'(');
    const qsizetype Close = Reply.indexOf(u')', Open + 1);
    Require(Open >= 0 && Close > Open, "accepted without \"(...)\"", Reply);
    const QStringList Fields = Reply.mid(Open + 1, Close - Open - 1).split(u',');
    Require(Fields.size() == 6, "accepted without six fields", Reply);
    Require(Addr == Fields.mid(0, 4).join(u'.'), "address is not the four fields as written", Reply);
    bool Ok1 = false;
    bool Ok2 = false;
    const qlonglong P1 = Fields[4].trimmed().toLongLong(&Ok1);
    const qlonglong P2 = Fields[5].trimmed().toLongLong(&Ok2);
    Require(Ok1 && Ok2 && P1 >= 0 && P2 >= 0, "accepted port fields that are not numbers", Reply);
    Require(Port == uint16_t((P1 * 256 + P2) % 65536), "port is not p1 * 256 + p2", Reply);
}

void CheckWellFormed(TBytes &In)
{
    const QString H[4] = {QString::number(In.Next()), QString::number(In.Next()), QString::number(In.Next()),
                          QString::number(In.Next())};
    const uint32_t P1 = In.Next32() % 1000000;
    const uint32_t P2 = In.Next32() % 1000000;
    const QString Address = QStringList{H[0], H[1], H[2], H[3]}.join(u'.');
    const QString Reply = QStringLiteral("227 %1(%2,%3,%4,%5,%6,%7)%8")
                              .arg(In.Noise(), H[0], H[1], H[2], H[3], QString::number(P1), QString::number(P2))
                              .arg(In.Noise());
    QString Addr;
    uint16_t Port = 0;
    Require(TCustomFtpCli::ParsePassiveReply(Reply, Addr, Port), "a well-formed reply is refused", Reply);
    Require(Addr == Address, "wrong address from a well-formed reply", Reply);
    Require(Port == uint16_t((uint64_t(P1) * 256 + P2) % 65536), "wrong port from a well-formed reply", Reply);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size == 0)
        return 0;
    if (Data[0] & 1) {
        TBytes In(Data + 1, Size - 1);
        CheckWellFormed(In);
        return 0;
    }
    // Reply lines reach the parser one character per byte.
    CheckArbitrary(QString::fromLatin1(reinterpret_cast<const char *>(Data) + 1, qsizetype(Size - 1)));
    return 0;
}
