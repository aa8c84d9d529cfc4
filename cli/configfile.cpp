/*
 * Turns the text of an options file into entries that carry their line number. Read loads a
 * bounded number of bytes and hands them to Parse, which works line by line and gives up at the
 * first malformed one. Failures come back in Problem with Entries empty, so check Problem first:
 * an empty file also yields no entries.
 */
#include "cli/configfile.h"

#include <QFile>
#include <QRegularExpression>

TConfigFile TConfigFile::Read(const QString &Path)
{
    TConfigFile Result;
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly)) {
        Result.Problem = QStringLiteral("Não foi possível ler o ficheiro de configuração %1: %2")
                             .arg(Path, File.errorString());
        return Result;
    }
    // One byte past the bound tells a file that is too large from one that just fits.
    const QByteArray Text = File.read(MaxBytes + 1);
    if (Text.size() > MaxBytes) {
        Result.Problem = QStringLiteral("O ficheiro de configuração %1 passa de %2 bytes.").arg(Path).arg(MaxBytes);
        return Result;
    }
    return Parse(Text, Path);
}

TConfigFile TConfigFile::Parse(const QByteArray &Text, const QString &Path)
{
    // A name, then nothing, or "=" and a value, or blanks and a value.
    static const QRegularExpression LinePattern(
        QStringLiteral("^(?:--)?([a-z][a-z0-9-]*)(?:\\s*=\\s*(.*)|\\s+(.+))?$"));
    TConfigFile Result;
    const QList<QByteArray> Lines = Text.split('\n');
    for (int Index = 0; Index < Lines.size(); ++Index) {
        // Trimming also drops the carriage return that a CRLF file leaves before each split.
        const QString Line = QString::fromUtf8(Lines[Index]).trimmed();
        if (Line.isEmpty() || Line.startsWith(u'#'))
            continue;
        const QRegularExpressionMatch Match = LinePattern.match(Line);
        if (!Match.hasMatch()) {
            Result.Problem = At(Path, Index + 1, QStringLiteral("linha inválida: %1").arg(Line));
            // Drops the entries already read, so that a broken file is never half applied.
            Result.Entries.clear();
            return Result;
        }
        TConfigEntry Entry{Index + 1, Match.captured(1), std::nullopt};
        // "name=" captures an empty group 2 and gets an empty value, while "name" alone captures
        // neither group and keeps none.
        if (Match.hasCaptured(2))
            Entry.Value = Match.captured(2);
        else if (Match.hasCaptured(3))
            Entry.Value = Match.captured(3);
        Result.Entries << Entry;
    }
    return Result;
}

QString TConfigFile::At(const QString &Path, int Line, const QString &Text)
{
    return QStringLiteral("%1:%2: %3").arg(Path).arg(Line).arg(Text);
}
