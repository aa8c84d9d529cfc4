/*
 * Checks the in-memory INI reader in two steps: how raw bytes are split into lines, and what a
 * lookup by section and key returns. Both tests are table-driven, and each lookup row fills a new
 * TMemIniFile, so no text carries over between rows. The rows describe a tolerant parser: text
 * that is not INI, missing names and empty values all give an empty string, so a caller can't tell
 * these cases apart.
 */
#include "directory/meminifile.h"

#include <QTest>

namespace {

// A byte literal that may hold NUL bytes.
template <qsizetype N>
QByteArray Bytes(const char (&text)[N])
{
    // N counts the literal's closing NUL, so N - 1 drops it. Passing the length keeps NUL bytes
    // inside the text, where QByteArray(text) alone would stop at the first one.
    return QByteArray(text, N - 1);
}

} // namespace

class TestMemIniFile : public QObject
{
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void lookup_data();
    void lookup();
};

void TestMemIniFile::lines_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("empty") << QByteArray() << QStringList();
    // A line end at the end of the text adds no empty last line.
    QTest::newRow("crlf") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
    QTest::newRow("lf") << QByteArray("a\nb") << QStringList{"a", "b"};
    QTest::newRow("cr only") << QByteArray("a\rb\r") << QStringList{"a", "b"};
    // CR then LF is one line end, but not the reverse: here LF ends "a" and CR ends an empty line.
    QTest::newRow("lf cr is two ends") << QByteArray("a\n\rb") << QStringList{"a", "", "b"};
    QTest::newRow("blank lines kept") << QByteArray("\n\na") << QStringList{"", "", "a"};
    QTest::newRow("nul ends the text") << Bytes("a\nb\0c\nd") << QStringList{"a", "b"};
    QTest::newRow("bytes are latin-1") << QByteArray("\xEF\xBB\xBFx\xE9") << QStringList{QStringLiteral("ï»¿xé")};
}

void TestMemIniFile::lines()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, lines);
    QCOMPARE(TMemIniFile::TextToLines(text), lines);
}

void TestMemIniFile::lookup_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    const QByteArray ftps = "[ftps]\r\nn0=ftp://a/x\r\nn1=ftp://b/y\r\nn3=ftp://d/z\r\n";
    QTest::newRow("plain key") << ftps << "ftps" << "n1" << "ftp://b/y";
    QTest::newRow("missing key") << ftps << "ftps" << "n2" << "";
    QTest::newRow("missing section") << ftps << "lobrix" << "n0" << "";
    QTest::newRow("empty value") << QByteArray("[ftps]\nn1=\n") << "ftps" << "n1" << "";
    QTest::newRow("capitals") << QByteArray("[FTPS]\nN0=ftp://a/x\n") << "ftps" << "n0" << "ftp://a/x";
    QTest::newRow("spaces around equals") << QByteArray("[ftps]\n  n0 \t=  ftp://a/x \t\n") << "ftps" << "n0"
                                          << "ftp://a/x";
    QTest::newRow("spaces in header") << QByteArray(" [ ftps ] \nn0=x\n") << "ftps" << "n0" << "x";
    QTest::newRow("value keeps equals and quotes") << QByteArray("[s]\nk= \"a=b\"=c\n") << "s" << "k" << "\"a=b\"=c";
    // Trimming takes 0x01, 0x1f and 0x02 off the ends, but 0x7f is not trimmed and stays in the
    // value.
    QTest::newRow("control characters trimmed") << QByteArray("[s]\n\x01\x1fk=v\x7f\x02\n") << "s" << "k"
                                                 << "v\x7f";
    // The three mark bytes are read as ordinary characters in front of the bracket, so the line is
    // no header and n0 belongs to no section.
    QTest::newRow("bom hides the first header") << QByteArray("\xEF\xBB\xBF[ftps]\nn0=ftp://a/x\n") << "ftps"
                                                << "n0" << "";
    QTest::newRow("bom: next header is read") << QByteArray("\xEF\xBB\xBF[x]\n[ftps]\nn0=ftp://a/x\n") << "ftps"
                                              << "n0" << "ftp://a/x";
    QTest::newRow("last section wins") << QByteArray("[ftps]\nn0=a\nn1=b\n[other]\n[FTPS]\nn0=c\n") << "ftps"
                                       << "n0" << "c";
    // A repeated section replaces the earlier one and is not merged with it, so n1 from the first
    // [ftps] is gone.
    QTest::newRow("earlier section forgotten") << QByteArray("[ftps]\nn0=a\nn1=b\n[ftps]\nn0=c\n") << "ftps"
                                               << "n1" << "";
    QTest::newRow("last key wins") << QByteArray("[s]\nk=1\nK=2\n") << "s" << "k" << "2";
    QTest::newRow("before first header ignored") << QByteArray("n0=a\n[ftps]\n") << "ftps" << "n0" << "";
    QTest::newRow("comment skipped") << QByteArray("[ftps]\n;n0=a\n  ; n1=b\n") << "ftps" << "n1" << "";
    QTest::newRow("comment does not end section") << QByteArray("[ftps]\n; note\nn0=a\n") << "ftps" << "n0" << "a";
    QTest::newRow("line without equals has no key") << QByteArray("[s]\nk\n") << "s" << "k" << "";
    // The bracket is not the first character of its line, so no section is opened here.
    QTest::newRow("html page") << QByteArray("<html>\n<body>[ftps]</body>\nn0=a\n</html>") << "ftps" << "n0"
                               << "";
    QTest::newRow("nul cuts the rest") << Bytes("[s]\nk=ab\0cd\nm=1\n") << "s" << "m" << "";
    QTest::newRow("cr only ends") << QByteArray("[lobrix]\rver=1.2\rdownload=http://d") << "lobrix" << "download"
                                  << "http://d";
    QTest::newRow("latin-1 value") << QByteArray("[s]\nk=\xE7\xE3o\n") << "s" << "k" << QStringLiteral("ção");
}

void TestMemIniFile::lookup()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);

    TMemIniFile ini;
    ini.SetText(text);
    QCOMPARE(ini.ReadString(section, key), value);
}

QTEST_APPLESS_MAIN(TestMemIniFile)
#include "tst_meminifile.moc"
