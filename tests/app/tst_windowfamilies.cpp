// The window's tests of chosen address families, through the real window
// offscreen over scripted connections: the host name is looked up first, as
// the command line does, a family it has no address of is said in the log
// and left out, and an address literal gets a line of its own instead of a
// phase that could only fail. The names' addresses are the test's own
// (TWSocket::LookupForTests), answered through the event loop as a real
// lookup is.

#include "app/familymenu.h"
#include "app/form1.h"
#include "messageboxrecorder.h"
#include "platform/wsocket.h"
#include "privatesettings.h"
#include "scriptedform.h"

#include <QAction>
#include <QPushButton>
#include <QTest>

namespace {

const int Automatic = 0, OnlyIPv4 = 1, OnlyIPv6 = 2, BothFamilies = 3;

QStringList TestLookup(const QString &Name)
{
    if (Name == QLatin1String("dual.quindral.test"))
        return {QStringLiteral("127.0.0.1"), QStringLiteral("::1")};
    if (Name == QLatin1String("v4.quindral.test"))
        return {QStringLiteral("127.0.0.1")};
    if (Name == QLatin1String("v6.quindral.test"))
        return {QStringLiteral("::1")};
    return {};
}

} // namespace

class TstWindowFamilies : public QObject
{
    Q_OBJECT

    TPrivateSettings m_privateSettings; // before any QSettings of the test
    TMessageBoxRecorder m_boxes;

private slots:
    void initTestCase()
    {
        TWSocket::LookupForTests = TestLookup;
    }

    void cleanupTestCase()
    {
        TWSocket::LookupForTests = nullptr;
    }

    void cleanup()
    {
        ResetTickCount();
        m_boxes.Boxes.clear();
    }

    // Which phases run, and the log's first lines: why a family is left
    // out, then the first phase's name.
    void phasesOfTheHost_data()
    {
        QTest::addColumn<int>("family");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("phases");      // how many run; 0: none
        QTest::addColumn<QStringList>("log"); // its first lines
        QTest::newRow("both, a name of both")
            << BothFamilies << "dual.quindral.test" << 2 << QStringList{"Fase 1 de 2: Download (IPv4)"};
        QTest::newRow("both, a name without IPv6")
            << BothFamilies << "v4.quindral.test" << 1
            << QStringList{"v4.quindral.test: sem endereço IPv6", "Download (IPv4)"};
        QTest::newRow("both, a name without IPv4")
            << BothFamilies << "v6.quindral.test" << 1
            << QStringList{"v6.quindral.test: sem endereço IPv4", "Download (IPv6)"};
        QTest::newRow("only IPv6, a name without it")
            << OnlyIPv6 << "v4.quindral.test" << 0 << QStringList{"v4.quindral.test: sem endereço IPv6"};
        QTest::newRow("only IPv4, a name of both") << OnlyIPv4 << "dual.quindral.test" << 1
                                                   << QStringList{"Download (IPv4)"};
        QTest::newRow("both, an IPv4 address")
            << BothFamilies << "127.0.0.1" << 1
            << QStringList{"127.0.0.1 é um endereço IPv4: só o nome de um servidor pode ser testado nas duas "
                           "famílias; o teste é feito só em IPv4.",
                           "Download (IPv4)"};
        QTest::newRow("both, an IPv6 address")
            << BothFamilies << "[::1]" << 1
            << QStringList{"::1 é um endereço IPv6: só o nome de um servidor pode ser testado nas duas "
                           "famílias; o teste é feito só em IPv6.",
                           "Download (IPv6)"};
        QTest::newRow("only IPv6, an IPv4 address")
            << OnlyIPv6 << "127.0.0.1" << 0
            << QStringList{"127.0.0.1 é um endereço IPv4: não pode ser testado em IPv6."};
        // The system's choice needs no lookup, and a test of one download
        // names no phase, as it always did.
        QTest::newRow("automatic, a name without IPv6") << Automatic << "v4.quindral.test" << 1 << QStringList{};
    }

    void phasesOfTheHost()
    {
        QFETCH(int, family);
        QFETCH(QString, host);
        QFETCH(int, phases);
        QFETCH(QStringList, log);
        TScriptedForm Form;
        Form.FamilyMenu->Choices()[family]->trigger();
        Form.StartTest(0, QStringLiteral("ftp://%1:2121/pub/f.bin").arg(host));
        if (phases == 0) {
            // Nothing to run: the window is ready again, and nothing was made.
            QTRY_COMPARE_WITH_TIMEOUT(Form.Button1->text(), QStringLiteral("&Iniciar"), 5000);
            QCOMPARE(Form.Made.size(), 0);
            QCOMPARE(Form.LogLines(), log);
            QCOMPARE(m_boxes.Boxes.size(), 0);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(Form.Phases.IsRunning(), 5000);
        QCOMPARE(Form.Phases.PhaseCount(), phases);
        QCOMPARE(Form.LogLines().mid(0, log.size()), log);
        QCOMPARE(m_boxes.Boxes.size(), 0);
        Form.Button1Click();
        QCOMPARE(Form.Button1->text(), QStringLiteral("&Iniciar"));
    }

    // Stopped while the name is looked up: the lookup's answer starts nothing.
    void stopDuringLookup()
    {
        TScriptedForm Form;
        Form.FamilyMenu->Choices()[BothFamilies]->trigger();
        Form.StartTest(0, QStringLiteral("ftp://dual.quindral.test:2121/pub/f.bin"));
        QCOMPARE(Form.Button1->text(), QStringLiteral("&Parar"));
        Form.Button1Click();
        QCOMPARE(Form.Button1->text(), QStringLiteral("&Iniciar"));
        QTest::qWait(300); // the lookup has answered by now
        QVERIFY(!Form.Phases.IsRunning());
        QCOMPARE(Form.Made.size(), 0);
    }
};

QTEST_MAIN(TstWindowFamilies)
#include "tst_windowfamilies.moc"
