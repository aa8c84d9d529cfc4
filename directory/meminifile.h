#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// An INI reader held in memory, for the directory file. It is deliberately
// forgiving and byte-oriented, the way the directory has always been read:
// - the text is taken one character per byte (Latin-1), a byte-order mark is
//   not recognised, and the text ends at the first NUL byte;
// - lines end at CR LF, LF or CR;
// - every line, section name, key and value loses leading and trailing
//   characters with codes 0 to 32; empty lines and ";" lines are skipped;
// - lines before the first "[section]" header are ignored, a line without "="
//   has no key;
// - names and keys match without regard to case; the last section of a name
//   wins (earlier headers of that name are forgotten), and within a section the
//   last occurrence of a key wins;
// - anything missing reads as the default.
class TMemIniFile
{
public:
    // Splits a raw body into lines (the first two rules above).
    static QStringList TextToLines(const QByteArray &text);

    void SetText(const QByteArray &text) { SetStrings(TextToLines(text)); }
    void SetStrings(const QStringList &lines);

    QString ReadString(const QString &section, const QString &ident, const QString &defaultValue = QString()) const;

private:
    using TSection = QHash<QString, QString>;

    static QString TrimControls(QStringView text);
    static QString NameKey(QStringView name);

    QHash<QString, TSection> m_sections;
};
