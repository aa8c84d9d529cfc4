/*
 * Checks the version helpers: the build's own version string, picking the n-th field of a
 * separated string, turning text into an int with a fallback, and comparing two versions. The last
 * three are table-driven: each _data slot fills rows that the slot it is named after reads back
 * with QFETCH, so column names and types must match in both. Many rows fix the lenient cases, such
 * as missing fields and unreadable numbers, which give a result and not an error.
 */
#include "directory/filever.h"
#include "platform/version.h"

#include <QTest>

class TestFileVer : public QObject
{
    Q_OBJECT

private slots:
    void exeVersion();
    void extractField_data();
    void extractField();
    void strToIntDef_data();
    void strToIntDef();
    void newerVersion_data();
    void newerVersion();
};

void TestFileVer::exeVersion()
{
    // The build's project version, four numbers without leading zeros.
    QCOMPARE(GetExeVersion(), QStringLiteral(QUINDRAL_VERSION));
    QCOMPARE(GetExeVersion().split(u'.').size(), 4);
}

void TestFileVer::extractField_data()
{
    QTest::addColumn<QString>("s");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("field");

    QTest::newRow("first") << "1.2.3.4" << 1 << "1";
    QTest::newRow("second") << "1.2.3.4" << 2 << "2";
    QTest::newRow("fourth") << "1.2.3.4" << 4 << "4";
    // Fields are numbered from 1. A number outside the range gives an empty string, the same as a
    // field that is present but empty.
    QTest::newRow("past the last") << "1.2.3.4" << 5 << "";
    QTest::newRow("empty middle field") << "1..3" << 2 << "";
    QTest::newRow("after empty field") << "1..3" << 3 << "3";
    QTest::newRow("short third") << "1.2" << 3 << "";
    QTest::newRow("short fourth") << "1.2" << 4 << "";
    QTest::newRow("trailing separator") << "1.2." << 2 << "2";
    QTest::newRow("leading separator") << ".5" << 2 << "5";
    QTest::newRow("empty string") << "" << 1 << "";
    QTest::newRow("n zero") << "1.2" << 0 << "";
    QTest::newRow("n negative") << "1.2" << -1 << "";
    QTest::newRow("multi-digit") << "10.200.3000.4" << 3 << "3000";
}

void TestFileVer::extractField()
{
    QFETCH(QString, s);
    QFETCH(int, n);
    QFETCH(QString, field);
    QCOMPARE(ExtractField(s, u'.', n), field);
}

void TestFileVer::strToIntDef_data()
{
    QTest::addColumn<QString>("s");
    QTest::addColumn<int>("value");

    QTest::newRow("plain") << "42" << 42;
    QTest::newRow("leading spaces") << "  7" << 7;
    QTest::newRow("plus") << "+3" << 3;
    QTest::newRow("minus") << "-2" << -2;
    QTest::newRow("empty") << "" << -99;
    QTest::newRow("sign only") << "-" << -99;
    // Spaces are accepted in front of the number but not behind it.
    QTest::newRow("trailing space") << "7 " << -99;
    QTest::newRow("letters") << "1a" << -99;
    QTest::newRow("largest") << "2147483647" << 2147483647;
    // The literal 2147483648 does not fit in int, so the minimum is written as a subtraction.
    QTest::newRow("smallest") << "-2147483648" << int(-2147483647 - 1);
    QTest::newRow("overflow") << "2147483648" << -99;
    QTest::newRow("long overflow") << "99999999999999999999" << -99;
    QTest::newRow("leading zeros") << "007" << 7;
}

void TestFileVer::strToIntDef()
{
    QFETCH(QString, s);
    QFETCH(int, value);
    // No row expects -99 from a number that converts, so this result means the text was refused.
    QCOMPARE(StrToIntDef(s, -99), value);
}

void TestFileVer::newerVersion_data()
{
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("local");
    QTest::addColumn<bool>("newer");

    QTest::newRow("build newer") << "1.1.0.1" << "1.1.0.0" << true;
    QTest::newRow("equal") << "1.1.0.0" << "1.1.0.0" << false;
    QTest::newRow("minor decides") << "1.0.5.0" << "1.1.0.0" << false;
    QTest::newRow("one field, bigger") << "2" << "1.1.0.0" << true;
    QTest::newRow("two fields, equal start") << "1.1" << "1.1.0.0" << false;
    QTest::newRow("numbers, not text") << "1.10.0.0" << "1.9.0.0" << true;
    QTest::newRow("text would say newer") << "1.9.0.0" << "1.10.0.0" << false;
    QTest::newRow("no local version") << "0.0.0.1" << "" << true;
    QTest::newRow("no remote version") << "" << "1.1.0.0" << false;
    QTest::newRow("both empty") << "" << "" << false;
    // The x reads as 0 and ties with the local 0, the third fields tie too, and 9 against 1
    // decides.
    QTest::newRow("invalid field counts 0") << "1.x.0.9" << "1.0.0.1" << true;
    // The second field decides, -1 being below 0, so the larger third field has no say.
    QTest::newRow("negative field") << "1.-1.5.0" << "1.0.0.0" << false;
    QTest::newRow("leading space field") << "1. 2" << "1.1.9.9" << true;
    QTest::newRow("fifth field ignored") << "1.1.0.0.9" << "1.1.0.0" << false;
}

void TestFileVer::newerVersion()
{
    QFETCH(QString, remote);
    QFETCH(QString, local);
    QFETCH(bool, newer);
    QCOMPARE(IsNewerVersion(remote, local), newer);
}

QTEST_APPLESS_MAIN(TestFileVer)
#include "tst_filever.moc"
