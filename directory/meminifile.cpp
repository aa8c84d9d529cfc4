/*
 * Turns raw text into lines and the lines into a hash of sections, each a hash of keys, then
 * answers lookups from it. Names pass through NameKey both when stored and when read, which is
 * what makes case irrelevant. SetStrings empties the hash first, so nothing of an earlier text
 * remains.
 */
#include "directory/meminifile.h"

QStringList TMemIniFile::TextToLines(const QByteArray &text)
{
    const qsizetype nul = text.indexOf('\0');
    const QString body = QString::fromLatin1(nul < 0 ? text : text.left(nul));

    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(body.mid(start, i - start));
        // Skips the LF of a CR LF pair; otherwise "a", CR, LF, "b" would give an empty line
        // between the two.
        if (c == u'\r' && i + 1 < body.size() && body.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    // The last line needs no line end.
    if (start < body.size())
        lines.append(body.mid(start));
    return lines;
}

void TMemIniFile::SetStrings(const QStringList &lines)
{
    m_sections.clear();
    // Points into m_sections, whose values may move when a section is added; the one place that
    // adds a section also sets this again.
    TSection *current = nullptr;
    for (const QString &raw : lines) {
        const QString line = TrimControls(raw);
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            // A repeated header starts the section afresh, so lookups see only
            // the keys under its last header.
            const QString name = NameKey(TrimControls(QStringView(line).mid(1, line.size() - 2)));
            current = &m_sections[name];
            current->clear();
            continue;
        }
        // The first "=" splits the line: "a=b=c" stores "b=c" under "a".
        const qsizetype eq = line.indexOf(u'=');
        if (current == nullptr || eq < 0)
            continue;
        current->insert(NameKey(TrimControls(QStringView(line).left(eq))),
                        TrimControls(QStringView(line).mid(eq + 1)));
    }
}

QString TMemIniFile::ReadString(const QString &section, const QString &ident, const QString &defaultValue) const
{
    const auto s = m_sections.constFind(NameKey(section));
    if (s == m_sections.constEnd())
        return defaultValue;
    const auto v = s->constFind(NameKey(ident));
    // A key stored with an empty value gives that empty value, not the default.
    return v == s->constEnd() ? defaultValue : *v;
}

QString TMemIniFile::TrimControls(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin).toString();
}

QString TMemIniFile::NameKey(QStringView name)
{
    return name.toString().toLower();
}
