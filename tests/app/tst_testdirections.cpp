// The window's tests in each direction, through the real window offscreen
// over connections that need no server: the address each direction needs,
// both phases in turn (footer, log, button, chart, list colours, the copied
// result, the history), and the user's stop before, between and after them.

#include "app/directionmenu.h"
#include "app/form1.h"
#include "app/speedchart.h"
#include "app/stoprulemenu.h"
#include "messageboxrecorder.h"
#include "scriptedform.h"
#include "platform/tick.h"
#include "history/historywriter.h"
#include "privatesettings.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

const int Download = 0, Upload = 1, Both = 2;

} // namespace

class TstTestDirections : public QObject
{
    Q_OBJECT

    TPrivateSettings m_privateSettings; // before any QSettings of the test

private:
    TMessageBoxRecorder m_boxes;
    std::unique_ptr<QTemporaryDir> m_data;

private slots:
    void initTestCase()
    {
        // QSettings under ~/.qttest, the history in a folder of its own.
        QStandardPaths::setTestModeEnabled(true);
        QSettings{QStringLiteral("Quindral"), QStringLiteral("Quindral")}.clear();
        m_data = std::make_unique<QTemporaryDir>();
        QVERIFY(m_data->isValid());
        qputenv("QUINDRAL_DATA_DIR", m_data->path().toLocal8Bit());
    }

    void cleanup()
    {
        ResetTickCount();
        m_boxes.Boxes.clear();
        QSettings{QStringLiteral("Quindral"), QStringLiteral("Quindral")}.clear();
    }

    // A download needs a file; an upload-only test the address's folder,
    // which a file's address names as well.
    void addressEachDirectionNeeds_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("starts");
        QTest::newRow("download, a file") << Download << "ftp://127.0.0.1/pub/f.bin" << true;
        QTest::newRow("download, a folder") << Download << "ftp://127.0.0.1/pub/" << false;
        QTest::newRow("upload, a folder") << Upload << "ftp://127.0.0.1/pub/" << true;
        QTest::newRow("upload, a file's address") << Upload << "ftp://127.0.0.1/pub/f.bin" << true;
        QTest::newRow("upload, no host") << Upload << "ftp:///pub/" << false;
        QTest::newRow("upload, not an address") << Upload << "pub/" << false;
        QTest::newRow("both, a folder") << Both << "ftp://127.0.0.1/pub/" << false;
        QTest::newRow("both, a file") << Both << "ftp://127.0.0.1/pub/f.bin" << true;
    }

    void addressEachDirectionNeeds()
    {
        QFETCH(int, direction);
        QFETCH(QString, address);
        QFETCH(bool, starts);
        TScriptedForm Form;
        Form.StartTest(direction, address);
        QCOMPARE(Form.Run.IsRunning(), starts);
        QCOMPARE(Form.Button1->text(), starts ? QStringLiteral("&Parar") : QStringLiteral("&Iniciar"));
        QCOMPARE(m_boxes.Boxes.size(), starts ? 0 : 1);
        if (!starts) {
            QCOMPARE(m_boxes.Boxes[0].Text, QStringLiteral("Tem de especificar um endereço de FTP para um ficheiro."));
            QCOMPARE(m_boxes.Boxes[0].Caption, QStringLiteral("Erro"));
            QCOMPARE(Form.Made.size(), 0);
            return;
        }
        QCOMPARE(Form.Made.size(), 2);
        QCOMPARE(Form.Made[0]->Direction,
                 direction == Upload ? TTransferDirection::Upload : TTransferDirection::Download);
        Form.Button1Click();
        QCOMPARE(Form.Button1->text(), QStringLiteral("&Iniciar"));
    }

    // The footer names the phase while one runs, and only then; a test of
    // the download alone shows it as it always did, and logs no phase.
    void footerAndLogName_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<QString>("footer");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("download") << Download << "Quindral 1.1.0.0" << QStringList{};
        QTest::newRow("upload") << Upload << "Upload — Quindral 1.1.0.0" << QStringList{"Upload"};
        QTest::newRow("both") << Both << "Fase 1 de 2: Download — Quindral 1.1.0.0"
                              << QStringList{"Fase 1 de 2: Download"};
    }

    void footerAndLogName()
    {
        QFETCH(int, direction);
        QFETCH(QString, footer);
        QFETCH(QStringList, log);
        TScriptedForm Form;
        QCOMPARE(Form.Label5->text(), QStringLiteral("Quindral 1.1.0.0"));
        Form.StartTest(direction);
        QCOMPARE(Form.Label5->text(), footer);
        QTRY_VERIFY_WITH_TIMEOUT(Form.Transferring(), 5000);
        QCOMPARE(Form.LogLines(), log);
        Form.Button1Click();
        QCOMPARE(Form.Label5->text(), QStringLiteral("Quindral 1.1.0.0"));
        QCOMPARE(Form.Button1->text(), QStringLiteral("&Iniciar"));
    }

    // Download, then upload: the window stays in its running state between
    // them and is idle again the moment the upload ends, while the uploads
    // still wind up. The chart goes on in the upload's own colour; each
    // phase is copied and recorded.
    void bothPhasesInTurn()
    {
        TScriptedForm Form;
        QSignalSpy Saved(Form.History(), &THistoryWriter::Saved);
        Form.StartTest(Both);
        QTRY_VERIFY_WITH_TIMEOUT(Form.Transferring(), 5000);
        Form.Tick(1000); // second 0
        Form.Made[0]->Move(102400);
        Form.Tick(1000); // second 1: 100 KB/s
        QCOMPARE(Form.ListBox1->count(), 2);
        QCOMPARE(Form.ListBox1->item(0)->text(), QStringLiteral("Ligação 1: 100.00 KB"));
        AdvanceTickCount(13000);
        Form.Run.CheckDeadline(); // the download's 15 seconds are up
        QCOMPARE(Form.Run.StopReason(), TStopReason::Duration);
        QCOMPARE(Form.Button1->text(), QStringLiteral("&Parar"));
        QCOMPARE(Form.Label6->text(), QString());

        QTRY_COMPARE_WITH_TIMEOUT(Form.Label5->text(), QStringLiteral("Fase 2 de 2: Upload — Quindral 1.1.0.0"), 5000);
        QCOMPARE(Form.Button1->text(), QStringLiteral("&Parar"));
        QCOMPARE(Form.Made.size(), 4);
        QCOMPARE(Form.Made[2]->Direction, TTransferDirection::Upload);
        QCOMPARE(Form.Label9->text(), QStringLiteral("A Calcular..."));
        QCOMPARE(Form.ListBox1->count(), 0); // the download's connections are gone
        QTRY_VERIFY_WITH_TIMEOUT(Form.Transferring(), 5000);
        Form.Tick(1000);
        Form.Made[3]->Move(51200);
        Form.Tick(1000);
        QCOMPARE(Form.Label7->text(), QStringLiteral("50.00 KB"));
        QCOMPARE(Form.Label8->text(), QStringLiteral("1 segundos"));

        // The download's line in red, then the upload's in its own colour,
        // its seconds after the download's.
        QCOMPARE(Form.Series1->points(), (QList<QPointF>{{0, 0}, {1, 100}, {2, 0}}));
        QCOMPARE(Form.Chart1->UploadSeries()->points(), (QList<QPointF>{{3, 0}, {4, 50}}));
        QCOMPARE(Form.Series1->pen().color(), QColor(Qt::red));
        QCOMPARE(Form.Chart1->UploadSeries()->pen().color(), QColor(0x00, 0x00, 0xff));
        QCOMPARE(Form.Chart1->UploadSeries()->pen().width(), 2);
        QCOMPARE(Form.Chart1->TitleText(), QStringLiteral("Velocidade de download (KB/s)\n"));
        QCOMPARE(Form.Chart1->ConnectionSeries()[1]->points(), (QList<QPointF>{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 50}}));

        const QString Copied = Form.ResultText();
        for (const char *Line : {"\nDireção: Download e upload\nProtocolo IP: Automático\nFase 1 de 2: Download\nEndereço: ",
                                 "\nDescarregado: 100.00 KB\n", "\nFim: duração atingida\n", "\nFase 2 de 2: Upload\nEndereço: ",
                                 "\nEnviado: 50.00 KB\n", "\nFim: em curso\n"})
            QVERIFY2(Copied.contains(QString::fromUtf8(Line)), qPrintable(Copied));

        AdvanceTickCount(13000);
        Form.Run.CheckDeadline(); // the upload's 15 seconds are up
        QCOMPARE(Form.Button1->text(), QStringLiteral("&Iniciar"));
        QCOMPARE(Form.Label5->text(), QStringLiteral("Quindral 1.1.0.0"));
        QVERIFY(Form.Run.IsWindingUp()); // not waited for
        QVERIFY(Form.Made[2]->WindingUp);
        QCOMPARE(Form.LogLines(), (QStringList{"Fase 1 de 2: Download", "Fase 2 de 2: Upload"}));
        QVERIFY(Form.ResultText().contains(QStringLiteral("\nEnviado: 50.00 KB\n")));
        QVERIFY(!Form.ResultText().contains(QStringLiteral("em curso")));

        // The next test starts at once, the uploads still winding up.
        Form.StartTest(Download);
        QCOMPARE(Form.Button1->text(), QStringLiteral("&Parar"));
        QCOMPARE(Form.Chart1->UploadSeries()->count(), 0);
        QCOMPARE(Form.Series1->count(), 0);
        QTest::qWait(20); // what the last test left queued changes nothing
        QVERIFY(Form.Run.IsRunning());
        QCOMPARE(Form.Made.size(), 6);
        QVERIFY(Form.ResultText().contains(QStringLiteral("\nDireção: Download\nProtocolo IP: Automático\nEndereço: ")));
        Form.Button1Click();
        QCOMPARE(Form.Button1->text(), QStringLiteral("&Iniciar"));
        QVERIFY(!Form.Run.IsRunning());
        QTRY_COMPARE_WITH_TIMEOUT(Saved.size(), 2, 5000); // one record a phase, none for a test without data
    }

    // Every download connection has its file: with an upload to come the
    // test moves on to it; a download alone runs on until its rule, as it
    // always has.
    void finishedDownloadMovesOn_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<QString>("footer");
        QTest::newRow("both: the upload starts") << Both << "Fase 2 de 2: Upload — Quindral 1.1.0.0";
        QTest::newRow("download alone: still running") << Download << "Quindral 1.1.0.0";
    }

    void finishedDownloadMovesOn()
    {
        QFETCH(int, direction);
        QFETCH(QString, footer);
        TScriptedForm Form;
        Form.StartTest(direction);
        QTRY_VERIFY_WITH_TIMEOUT(Form.Transferring(), 5000);
        for (TScriptedSession *Session : Form.Made) {
            Session->Move(1000);
            Session->Finish();
        }
        QTest::qWait(50);
        QTRY_COMPARE_WITH_TIMEOUT(Form.Label5->text(), footer, 5000);
        QCOMPARE(Form.Button1->text(), QStringLiteral("&Parar"));
        QVERIFY(Form.Run.IsRunning());
        Form.Button1Click();
    }

    // The user's stop ends the test whichever phase is on, or between them:
    // the upload never starts.
    void stopSkipsTheUpload_data()
    {
        QTest::addColumn<bool>("betweenPhases");
        QTest::newRow("during the download") << false;
        QTest::newRow("between the phases") << true;
    }

    void stopSkipsTheUpload()
    {
        QFETCH(bool, betweenPhases);
        TScriptedForm Form;
        Form.StartTest(Both);
        QTRY_VERIFY_WITH_TIMEOUT(Form.Transferring(), 5000);
        Form.Tick(1000);
        if (betweenPhases) {
            AdvanceTickCount(14000);
            Form.Run.CheckDeadline();
            QCOMPARE(Form.Button1->text(), QStringLiteral("&Parar"));
        }
        Form.Button1Click();
        QCOMPARE(Form.Button1->text(), QStringLiteral("&Iniciar"));
        QCOMPARE(Form.Label5->text(), QStringLiteral("Quindral 1.1.0.0"));
        QTest::qWait(50);
        QVERIFY(!Form.Run.IsRunning());
        QVERIFY(!Form.Phases.IsRunning());
        QCOMPARE(Form.Made.size(), 2);
        const QString Copied = Form.ResultText();
        QVERIFY(Copied.contains(QStringLiteral("\nFase 1 de 2: Download\n")));
        QVERIFY(Copied.contains(betweenPhases ? QStringLiteral("\nFim: duração atingida\n") : QStringLiteral("\nFim: interrompido\n")));
        QVERIFY(!Copied.contains(QStringLiteral("Fase 2")));
        // Another test starts as usual.
        Form.Button1Click();
        QCOMPARE(Form.Button1->text(), QStringLiteral("&Parar"));
        QCOMPARE(Form.Label5->text(), QStringLiteral("Fase 1 de 2: Download — Quindral 1.1.0.0"));
        Form.Button1Click();
    }

    // Each line of the list in the colour of its connection's line.
    void listColoursAreTheLinesColours()
    {
        TScriptedForm Form;
        Form.DirectionMenu->Choices()[Download]->trigger();
        SetTickCount(600000, true);
        Form.ComboBox1->setEditText(QStringLiteral("ftp://127.0.0.1/f.bin"));
        Form.SpinEdit1->setValue(10);
        Form.Button1Click();
        QTRY_VERIFY_WITH_TIMEOUT(Form.Transferring(), 5000);
        Form.Tick(1000);
        QCOMPARE(Form.ListBox1->count(), 10);
        QCOMPARE(Form.Chart1->ConnectionSeries().size(), 10);
        QSet<QRgb> Colours;
        for (int i = 0; i < 10; ++i) {
            const QColor Line = Form.Chart1->ConnectionSeries()[i]->pen().color();
            QCOMPARE(Form.ListBox1->item(i)->foreground().color(), Line);
            Colours << Line.rgb();
        }
        QCOMPARE(Colours.size(), 10);
        QCOMPARE(Form.ListBox1->item(0)->foreground().color(), QColor(0x1f, 0x77, 0xb4));
        QCOMPARE(Form.ListBox1->item(9)->foreground().color(), QColor(0x7f, 0x7f, 0x7f));
        Form.Button1Click();
    }
};

QTEST_MAIN(TstTestDirections)
#include "tst_testdirections.moc"
