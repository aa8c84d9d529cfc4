#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// One option line of a --config file.
struct TConfigEntry
{
    int Line = 0;                 // from 1, for the texts that name it
    QString Name;                 // without its dashes
    std::optional<QString> Value; // none: a flag's line, the name alone
};

// An options file for quindral-cli --config: the long options, one per line,
// written "name value" or "name=value" (the dashes in front may stay), a flag
// as its name alone; blank lines and lines that start with # are skipped. A
// value is the rest of the line, trimmed, so it may hold blanks and #.
// Which names exist, and what their values mean, is the command's business:
// here only the shape of each line is read.
struct TConfigFile
{
    // Generous for a hand-written file, small enough to read at once.
    static constexpr qint64 MaxBytes = 64 * 1024;

    QList<TConfigEntry> Entries;
    QString Problem; // empty: read; else "FILE:LINE: why" or why the file could not be read

    static TConfigFile Read(const QString &Path);
    // Path only names the file in the texts.
    static TConfigFile Parse(const QByteArray &Text, const QString &Path);

    // "FILE:LINE: Text", the usual form of an error in a file.
    static QString At(const QString &Path, int Line, const QString &Text);
};
