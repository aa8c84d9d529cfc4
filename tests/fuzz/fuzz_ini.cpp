// Feeds arbitrary bytes to the directory file reader as an HTTP body and looks
// up every section and key the bytes name, plus the ones the program reads
// ([lobrix] ver and download, [ftps] n0, n1, ...). Each lookup is compared
// with a plain model of the directory's line rules that works by scanning the
// lines, so a reader that drops, merges or misplaces a line is caught, not
// only one that crashes.
#include "directory/meminifile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

struct TModelLine
{
    bool IsHeader = false;
    QString Name; // section name of a header, key of a "key=value" line
    QString Value;
    bool HasKey = false;
};

QString TrimControls(const QString &Text)
{
    qsizetype Begin = 0;
    qsizetype End = Text.size();
    while (Begin < End && Text.at(Begin).unicode() <= 32)
        ++Begin;
    while (End > Begin && Text.at(End - 1).unicode() <= 32)
        --End;
    return Text.mid(Begin, End - Begin);
}

// Rules 1 and 2: bytes up to the first NUL, one character each; lines end at
// CR LF, LF or CR.
QStringList ModelLines(const QByteArray &Body)
{
    QStringList Lines;
    QString Current;
    bool Pending = false;
    for (qsizetype i = 0; i < Body.size() && Body.at(i) != '\0'; ++i) {
        const char c = Body.at(i);
        if (c == '\n' || c == '\r') {
            Lines.append(Current);
            Current.clear();
            Pending = false;
            if (c == '\r' && i + 1 < Body.size() && Body.at(i + 1) == '\n')
                ++i;
            continue;
        }
        Current.append(QChar(static_cast<uchar>(c)));
        Pending = true;
    }
    if (Pending)
        Lines.append(Current);
    return Lines;
}

// Rules 3 to 7.
std::vector<TModelLine> ModelParse(const QByteArray &Body)
{
    std::vector<TModelLine> Parsed;
    for (const QString &Raw : ModelLines(Body)) {
        const QString Line = TrimControls(Raw);
        if (Line.isEmpty() || Line.at(0) == u';')
            continue;
        TModelLine M;
        if (Line.at(0) == u'[' && Line.at(Line.size() - 1) == u']' && Line.size() >= 2) {
            M.IsHeader = true;
            M.Name = TrimControls(Line.mid(1, Line.size() - 2));
        } else if (const qsizetype Eq = Line.indexOf(u'='); Eq >= 0) {
            M.HasKey = true;
            M.Name = TrimControls(Line.left(Eq));
            M.Value = TrimControls(Line.mid(Eq + 1));
        }
        Parsed.push_back(M);
    }
    return Parsed;
}

// Rules 8 to 10, by scanning: the last header of the name, then the last
// occurrence of the key up to the next header.
std::optional<QString> ModelLookup(const std::vector<TModelLine> &Parsed, const QString &Section, const QString &Key)
{
    std::optional<size_t> Header;
    for (size_t i = 0; i < Parsed.size(); ++i)
        if (Parsed[i].IsHeader && Parsed[i].Name.compare(Section, Qt::CaseInsensitive) == 0)
            Header = i;
    if (!Header)
        return std::nullopt;
    std::optional<QString> Found;
    for (size_t i = *Header + 1; i < Parsed.size() && !Parsed[i].IsHeader; ++i)
        if (Parsed[i].HasKey && Parsed[i].Name.compare(Key, Qt::CaseInsensitive) == 0)
            Found = Parsed[i].Value;
    return Found;
}

void Compare(const TMemIniFile &Ini, const std::vector<TModelLine> &Parsed, const QString &Section,
             const QString &Key)
{
    // A default no line can produce (it holds a control character) tells a
    // missing key from an empty value.
    const QString Missing = QStringLiteral("\x01missing");
    const QString Got = Ini.ReadString(Section, Key, Missing);
    const std::optional<QString> Want = ModelLookup(Parsed, Section, Key);
    if (Got == Want.value_or(Missing))
        return;
    std::fprintf(stderr, "directory reader differs from the line rules at [%s] %s: got \"%s\", want \"%s\"\n",
                 qPrintable(Section), qPrintable(Key), qPrintable(Got), qPrintable(Want.value_or(Missing)));
    std::abort();
}

// The worker's loop over [ftps] n0, n1, ...: it must end, and it cannot find
// more entries than the body has lines.
void CheckEntryLoop(const TMemIniFile &Ini, const std::vector<TModelLine> &Parsed)
{
    size_t n = 0;
    while (!Ini.ReadString(QStringLiteral("ftps"), QStringLiteral("n%1").arg(n)).isEmpty()) {
        ++n;
        if (n > Parsed.size()) {
            std::fprintf(stderr, "more [ftps] entries (%zu) than lines (%zu)\n", n, Parsed.size());
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QByteArray Body(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size));
    TMemIniFile Ini;
    Ini.SetText(Body);
    const std::vector<TModelLine> Parsed = ModelParse(Body);

    QStringList Sections{QStringLiteral("lobrix"), QStringLiteral("ftps")};
    QStringList Keys{QStringLiteral("ver"), QStringLiteral("download"), QStringLiteral("n0"), QStringLiteral("n1")};
    for (const TModelLine &Line : Parsed) {
        if (Line.IsHeader)
            Sections.append(Line.Name);
        else if (Line.HasKey)
            Keys.append(Line.Name);
    }
    // Bounded: a body of many short lines would otherwise make this quadratic.
    for (qsizetype s = 0; s < Sections.size() && s < 24; ++s)
        for (qsizetype k = 0; k < Keys.size() && k < 24; ++k)
            Compare(Ini, Parsed, Sections.at(s), Keys.at(k));
    CheckEntryLoop(Ini, Parsed);
    return 0;
}
