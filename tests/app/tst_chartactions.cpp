// The chart's context menu through the real window offscreen: the
// per-connection lines (drawn, counted, remembered), the image of the chart
// at the window's size, and the result copied to the clipboard.

#include "app/directionmenu.h"
#include "app/familymenu.h"
#include "app/interfacemenu.h"
#include "app/form1.h"
#include "app/savefiledialog.h"
#include "app/speedchart.h"
#include "app/stoprulemenu.h"
#include "messageboxrecorder.h"
#include "platform/tick.h"
#include "platform/wsocket.h"
#include "probeform.h"
#include "privatesettings.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGraphicsItem>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QSettings>
#include <QPushButton>
#include <QValueAxis>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Starts a test of `Count` probe connections with the tick frozen at 600000.
void Start(TProbeForm &Form, int Count, const QString &Host = QStringLiteral("127.0.0.1"))
{
    Form.Separators = TNumberSeparators();
    SetTickCount(600000, true);
    Form.ComboBox1->setEditText(QStringLiteral("ftp://ana:s3cr3tPw@%1:2121/pub/f.bin").arg(Host));
    Form.SpinEdit1->setValue(Count);
    Form.Button1Click();
}

void Tick(TProbeForm &Form, uint32_t AdvanceMs)
{
    AdvanceTickCount(AdvanceMs);
    Form.Timer1Timer();
}

// The first second (nothing yet), then 100 KB, 200 KB and nothing in the next.
void RunTwoSeconds(TProbeForm &Form)
{
    Start(Form, 3);
    Tick(Form, 1000);
    Form.Probe(1)->SetByteCount(102400);
    Form.Probe(2)->SetByteCount(204800);
    Tick(Form, 1000);
}

int VisibleConnectionLines(const TSpeedChart *Chart)
{
    int Count = 0;
    for (const QGraphicsItem *Item : Chart->scene()->items())
        if (Item->zValue() == 3.5 && Item->isVisible())
            ++Count;
    return Count;
}

} // namespace

class TstChartActions : public QObject
{
    Q_OBJECT

    TPrivateSettings m_privateSettings; // before any QSettings of the test

private:
    TMessageBoxRecorder m_boxes;

private slots:
    void initTestCase()
    {
        // QSettings and data under ~/.qttest, never the user's own.
        QStandardPaths::setTestModeEnabled(true);
        QSettings{QStringLiteral("Quindral"), QStringLiteral("Quindral")}.clear();
    }

    void cleanup()
    {
        ResetTickCount();
        SetSaveFileNameHandler(nullptr);
        TSpeedChart::RememberConnectionLines(false);
        TSpeedChart::RememberLatency(false);
        m_boxes.Boxes.clear();
    }

    void contextMenuOfTheChart()
    {
        TProbeForm Form;
        QCOMPARE(Form.Chart1->contextMenuPolicy(), Qt::ActionsContextMenu);
        QStringList Texts, Keys;
        for (const QAction *A : Form.Chart1->actions()) {
            Texts << A->text();
            Keys << A->shortcut().toString();
        }
        QCOMPARE(Texts, (QStringList{"Mostrar velocidade por ligação", "Fim do teste", "Direção", "Protocolo IP",
                                     "Interface de rede", "Guardar gráfico como imagem…", "Copiar resultado",
                                     "Histórico…", "Medir latência"}));
        QCOMPARE(Keys, (QStringList{"Ctrl+L", "", "", "", "", "Ctrl+S", "Ctrl+Shift+C", "Ctrl+H", "Ctrl+M"}));
        QVERIFY(Form.ConnectionLinesAction->isCheckable());
        QVERIFY(!Form.ConnectionLinesAction->isChecked()); // off by default
        QVERIFY(Form.MeasureLatencyAction->isCheckable());
        QVERIFY(!Form.MeasureLatencyAction->isChecked()); // off by default
    }

    // Each shortcut reaches its action with the address field focused, where
    // the user types.
    void shortcutsWorkFromTheAddressField_data()
    {
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<QString>("action");
        QTest::newRow("Ctrl+L") << QKeySequence(Qt::CTRL | Qt::Key_L) << "Mostrar velocidade por ligação";
        QTest::newRow("Ctrl+S") << QKeySequence(Qt::CTRL | Qt::Key_S) << "Guardar gráfico como imagem…";
        QTest::newRow("Ctrl+Shift+C") << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C) << "Copiar resultado";
        QTest::newRow("Ctrl+H") << QKeySequence(Qt::CTRL | Qt::Key_H) << "Histórico…";
        QTest::newRow("Ctrl+M") << QKeySequence(Qt::CTRL | Qt::Key_M) << "Medir latência";
    }

    void shortcutsWorkFromTheAddressField()
    {
        QFETCH(QKeySequence, keys);
        QFETCH(QString, action);
        SetSaveFileNameHandler([](const QString &, const QString &, const QString &) { return QString(); });
        TProbeForm Form;
        Form.show();
        QApplication::setActiveWindow(&Form);
        QVERIFY(QTest::qWaitForWindowActive(&Form));
        Form.ComboBox1->setEditText(QStringLiteral("ftp://h/f"));
        Form.ComboBox1->setFocus();
        QStringList Triggered;
        for (QAction *A : Form.Chart1->actions())
            if (!A->menu())
                connect(A, &QAction::triggered, this, [&Triggered, A] { Triggered << A->text(); });
        QTest::keySequence(QApplication::focusWidget(), keys);
        QCOMPARE(Triggered, QStringList{action});
        QCOMPARE(Form.ComboBox1->currentText(), QStringLiteral("ftp://h/f")); // nothing typed or deleted
    }

    // One line per connection, each its share of the second's rate in KB/s,
    // shown and hidden by the action, and the choice kept for the next window.
    void connectionLines()
    {
        TProbeForm Form;
        Form.show();
        RunTwoSeconds(Form);
        const QList<QLineSeries *> &Lines = Form.Chart1->ConnectionSeries();
        QCOMPARE(Lines.size(), 3);
        QCOMPARE(Lines[0]->points(), (QList<QPointF>{{0, 0}, {1, 100}}));
        QCOMPARE(Lines[1]->points(), (QList<QPointF>{{0, 0}, {1, 200}}));
        QCOMPARE(Lines[2]->points(), (QList<QPointF>{{0, 0}, {1, 0}}));
        QCOMPARE(Form.Series1->points(), (QList<QPointF>{{0, 0}, {1, 300}}));
        QCOMPARE(VisibleConnectionLines(Form.Chart1), 0);

        Form.ConnectionLinesAction->trigger();
        QCOMPARE(VisibleConnectionLines(Form.Chart1), 3);
        QVERIFY(Lines[0]->pen().color() != Lines[1]->pen().color());
        QVERIFY(Lines[0]->pen().color() != QColor(Qt::red));
        TProbeForm Next;
        QVERIFY(Next.ConnectionLinesAction->isChecked());
        QVERIFY(Next.Chart1->ConnectionLinesVisible());

        Form.ConnectionLinesAction->trigger();
        QCOMPARE(VisibleConnectionLines(Form.Chart1), 0);
        Form.Button1Click(); // stops
    }

    // "Medir latência": remembered, handed to the next test, and the chart's
    // latency line with its axis on the right, which comes with the first point.
    void measureLatency()
    {
        TProbeForm Form;
        Start(Form, 2);
        QVERIFY(!Form.Run.Settings().MeasureLatency);
        Form.Button1Click(); // stops
        Form.MeasureLatencyAction->trigger();
        QVERIFY(Form.Chart1->LatencyVisible());
        QVERIFY(TSpeedChart::LatencyRemembered());
        TProbeForm Next;
        QVERIFY(Next.MeasureLatencyAction->isChecked());
        QVERIFY(Next.Chart1->LatencyVisible());
        Start(Next, 2);
        QVERIFY(Next.Run.Settings().MeasureLatency);
        QVERIFY(!Next.Chart1->AxisLatency()->isVisible());
        Next.Chart1->AppendLatency(1, 72.5);
        QVERIFY(Next.Chart1->AxisLatency()->isVisible());
        QCOMPARE(Next.Chart1->AxisLatency()->alignment(), Qt::AlignRight);
        QCOMPARE(Next.Chart1->AxisLatency()->max(), 72.5);
        QCOMPARE(Next.Chart1->LatencySeries()->points(), (QList<QPointF>{{1, 72.5}}));
        Next.Button1Click(); // stops: these connections never connect, so no probe ran
        Next.CopyResultAction->trigger();
        const QStringList Copied = QGuiApplication::clipboard()->text().split(u'\n');
        QCOMPARE(Copied.mid(Copied.size() - 6),
                 (QStringList{"Latência em repouso: - (0 sondas)",
                              "Latência com carga: - (mín. -, máx. -, jitter -, 0 sondas)",
                              "Aumento com carga: -, nota -, - RPM, confiança baixa", "NOOP com carga: -",
                              "Estimativa do kernel (tcpi_rcv_rtt): -", ""}));
        Next.MeasureLatencyAction->trigger();
        QVERIFY(!Next.Chart1->AxisLatency()->isVisible());
        QVERIFY(!TSpeedChart::LatencyRemembered());
    }

    // The PNG has the window's size and the red total line in it.
    // With "Medir latência" on, a server that never greets holds the
    // window's clock back only until the idle bound: then the seconds run.
    void latencyBoundStartsTheClock()
    {
        QTcpServer Silent; // takes the connections and never says a word
        QVERIFY(Silent.listen(QHostAddress::LocalHost));
        TForm1 Form{QString()};
        Form.MeasureLatencyAction->setChecked(true);
        Form.Run.Latency().IdleBoundMs = 300;
        Form.ComboBox1->setEditText(QStringLiteral("ftp://127.0.0.1:%1/f.bin").arg(Silent.serverPort()));
        Form.SpinEdit1->setValue(2);
        Form.Button1Click();
        QTRY_COMPARE_WITH_TIMEOUT(Form.Label8->text(), QStringLiteral("1 segundos"), 5000);
        QCOMPARE(Form.Run.Latency().Samples().EndedBecause, QStringLiteral("a fase sem carga foi cortada aos 0.3 s"));
        Form.Button1Click();
        QCOMPARE(Form.Button1->text(), QStringLiteral("&Iniciar"));
    }

    void saveImage()
    {
        QTemporaryDir Dir;
        const QString Path = Dir.filePath(QStringLiteral("chart.png"));
        QStringList Asked;
        SetSaveFileNameHandler([&](const QString &Caption, const QString &Suggested, const QString &Filter) {
            Asked << Caption << Suggested.left(9) << Filter;
            return Path;
        });
        TProbeForm Form;
        Form.show();
        RunTwoSeconds(Form);
        Form.SaveImageAction->trigger();
        QCOMPARE(Asked, (QStringList{"Guardar gráfico como imagem", "quindral-", "Imagens PNG (*.png)"}));
        const QImage Image(Path);
        QCOMPARE(Image.size(), QSize(461, 486));
        int Red = 0;
        for (int Y = 0; Y < Image.height(); ++Y)
            for (int X = 0; X < Image.width(); ++X)
                Red += Image.pixelColor(X, Y) == QColor(Qt::red);
        QVERIFY2(Red > 100, qPrintable(QString::number(Red)));
        QCOMPARE(m_boxes.Boxes.size(), 0);

        SetSaveFileNameHandler([&](const QString &, const QString &, const QString &) {
            return Dir.filePath(QStringLiteral("missing/chart.png"));
        });
        Form.SaveImageAction->trigger();
        QCOMPARE(m_boxes.Boxes.size(), 1);
        QCOMPARE(m_boxes.Boxes[0].Text, QStringLiteral("Não foi possível guardar a imagem em %1.")
                                            .arg(Dir.filePath(QStringLiteral("missing/chart.png"))));
        Form.Button1Click();
    }

    void copyResult_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::addColumn<QStringList>("lines");
        const QString Connections = QStringLiteral("Ligação 1: 100.00 KB, connecting, ligação -, primeiro byte -\n"
                                                   "Ligação 2: 200.00 KB, connecting, ligação -, primeiro byte -\n"
                                                   "Ligação 3: 0 B, connecting, ligação -, primeiro byte -");
        QTest::newRow("running") << false
                                 << (QStringList{"Endereço: ftp://ana:***@127.0.0.1:2121/pub/f.bin", "Ligações: 3",
                                                 "Descarregado: 300.00 KB", "Tempo: 1.000 s",
                                                 "Velocidade média: Tempo insuficiente",
                                                 "Velocidade medida: 150.00 KB/s  (1.23 Mbps)",
                                                 "Velocidade máxima: 300.00 KB/s  (2.46 Mbps)", "Fim: em curso",
                                                 "Fim do teste: Após 200 MiB",
                                                 "Estável: não (menos de quatro amostras com dados)"}
                                     + Connections.split(u'\n'));
        QTest::newRow("stopped") << true
                                 << (QStringList{"Endereço: ftp://ana:***@127.0.0.1:2121/pub/f.bin", "Ligações: 3",
                                                 "Descarregado: 300.00 KB", "Tempo: 2.500 s",
                                                 "Velocidade média: Tempo insuficiente",
                                                 "Velocidade medida: 120.00 KB/s  (983.04 Kbps)",
                                                 "Velocidade máxima: 300.00 KB/s  (2.46 Mbps)", "Fim: interrompido",
                                                 "Fim do teste: Após 200 MiB",
                                                 "Estável: não (menos de quatro amostras com dados)"}
                                     + Connections.split(u'\n'));
    }

    void copyResult()
    {
        QFETCH(bool, stop);
        QFETCH(QStringList, lines);
        TProbeForm Form;
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        Form.CopyResultAction->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before")); // no test yet: nothing copied
        RunTwoSeconds(Form);
        if (stop) {
            AdvanceTickCount(500);
            Form.Button1Click();
        }
        Form.CopyResultAction->trigger();
        QStringList Copied = QGuiApplication::clipboard()->text().split(u'\n');
        QCOMPARE(Copied.takeLast(), QString()); // ends with a line break
        QCOMPARE(Copied.takeFirst(), QStringLiteral("Quindral 1.1.0.0"));
        QVERIFY(Copied.takeFirst().startsWith(QStringLiteral("Início: ")));
        QCOMPARE(Copied.takeFirst(), QStringLiteral("Direção: Download"));
        QCOMPARE(Copied.takeFirst(), QStringLiteral("Protocolo IP: Automático"));
        QCOMPARE(Copied, lines);
        if (!stop)
            Form.Button1Click();
    }

    // "Fim do teste": five choices, 200 MiB unless another was chosen; the
    // choice is the next test's rule, named in its result, and kept for the
    // next window.
    void stopRuleMenu()
    {
        {
            TProbeForm Form;
            QStringList Texts;
            for (const QAction *A : Form.StopRuleMenu->Choices())
                Texts << A->text();
            QCOMPARE(Texts, (QStringList{"Após 200 MiB", "Após 2 GiB", "Após 15 segundos", "Após 30 segundos",
                                         "Quando estabilizar"}));
            QVERIFY(Form.StopRuleMenu->Choices()[0]->isChecked());
            QCOMPARE(Form.StopRuleMenu->Rule(), TStopRule());
            Form.StopRuleMenu->Choices()[2]->trigger();
            QVERIFY(!Form.StopRuleMenu->Choices()[0]->isChecked());
        }
        TProbeForm Again; // as after a restart of the program
        QVERIFY(Again.StopRuleMenu->Choices()[2]->isChecked());
        Start(Again, 1);
        QCOMPARE(Again.Run.Settings().Rule.DurationMs, std::optional<uint32_t>(15000));
        QCOMPARE(Again.Run.Settings().Rule.LimitBytes, std::nullopt);
        QVERIFY(Again.ResultText().contains(QStringLiteral("\nFim do teste: Após 15 segundos\n")));
        AdvanceTickCount(15000);
        Again.Run.CheckDeadline();
        QCOMPARE(Again.Run.StopReason(), TStopReason::Duration);
        QCOMPARE(Again.Button1->text(), QStringLiteral("&Iniciar"));
        Again.StopRuleMenu->Choices()[0]->trigger(); // back to the default for the other cases
    }

    // "Protocolo IP": four exclusive choices, the system's unless another
    // was chosen; kept for the next window, named in the copied result, and
    // a test of one family names its phase in the footer and the log.
    void familyMenu_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("footer");
        QTest::newRow("automatic") << 0 << "Automático" << int(TFamilyChoice::Any) << "Quindral 1.1.0.0";
        QTest::newRow("ipv4") << 1 << "Somente IPv4" << int(TFamilyChoice::IPv4)
                              << "Download (IPv4) — Quindral 1.1.0.0";
        QTest::newRow("ipv6") << 2 << "Somente IPv6" << int(TFamilyChoice::IPv6)
                              << "Download (IPv6) — Quindral 1.1.0.0";
        QTest::newRow("both") << 3 << "IPv4 e IPv6" << int(TFamilyChoice::Both)
                              << "Fase 1 de 2: Download (IPv4) — Quindral 1.1.0.0";
    }

    void familyMenu()
    {
        QFETCH(int, index);
        QFETCH(QString, text);
        QFETCH(int, choice);
        QFETCH(QString, footer);
        QSettings{QStringLiteral("Quindral"), QStringLiteral("Quindral")}.remove(QStringLiteral("test/family"));
        {
            TProbeForm Form;
            QStringList Texts;
            for (const QAction *A : Form.FamilyMenu->Choices())
                Texts << A->text();
            QCOMPARE(Texts, (QStringList{"Automático", "Somente IPv4", "Somente IPv6", "IPv4 e IPv6"}));
            QCOMPARE(Form.FamilyMenu->title(), QStringLiteral("Protocolo IP"));
            QCOMPARE(Form.FamilyMenu->Choice(), TFamilyChoice::Any);
            Form.FamilyMenu->Choices()[index]->trigger();
        }
        TProbeForm Again; // as after a restart of the program
        QVERIFY(Again.FamilyMenu->Choices()[index]->isChecked());
        QCOMPARE(int(Again.FamilyMenu->Choice()), choice);
        // A name of both families: a chosen family is looked up first, and
        // an address literal could be tested over its own family only.
        TWSocket::LookupForTests = [](const QString &) {
            return QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("::1")};
        };
        Start(Again, 1, QStringLiteral("dual.quindral.test"));
        QTRY_VERIFY_WITH_TIMEOUT(Again.Run.IsRunning(), 5000);
        TWSocket::LookupForTests = nullptr;
        QCOMPARE(Again.Run.Settings().Family, FamiliesOf(TFamilyChoice(choice)).first());
        QCOMPARE(Again.Label5->text(), footer);
        QVERIFY(Again.ResultText().contains(QStringLiteral("\nProtocolo IP: %1\n").arg(text)));
        Again.Button1Click();
        Again.FamilyMenu->Choices()[0]->trigger(); // back to the default for the other cases
    }

    // "Interface de rede": "Automática", then the machine's interfaces with
    // their addresses (the loopback one is always there); the choice is kept
    // for the next window, ties the test's sockets, and is named in the
    // copied result. "Automática" adds nothing to it.
    void interfaceMenu()
    {
        QSettings{QStringLiteral("Quindral"), QStringLiteral("Quindral")}.remove(QStringLiteral("test/interface"));
        int Loopback = -1;
        {
            TProbeForm Form;
            QCOMPARE(Form.InterfaceMenu->title(), QStringLiteral("Interface de rede"));
            const QList<QAction *> Choices = Form.InterfaceMenu->Choices();
            QCOMPARE(Choices.first()->text(), QStringLiteral("Automática"));
            QVERIFY(Choices.first()->isChecked());
            QCOMPARE(Form.InterfaceMenu->Interface(), QString());
            for (int i = 0; i < Choices.size(); ++i) {
                if (Choices[i]->text().startsWith(QLatin1String("lo (127.0.0.1")))
                    Loopback = i;
            }
            QVERIFY2(Loopback > 0, "no \"lo (127.0.0.1…)\" among the choices");
            Start(Form, 1);
            QVERIFY(Form.Run.Settings().Binding.IsEmpty());
            QVERIFY(!Form.ResultText().contains(QLatin1String("Interface de rede")));
            Form.Button1Click();
            Choices[Loopback]->trigger();
        }
        TProbeForm Again; // as after a restart of the program
        QVERIFY(Again.InterfaceMenu->Choices()[Loopback]->isChecked());
        QCOMPARE(Again.InterfaceMenu->Interface(), QStringLiteral("lo"));
        Start(Again, 1);
        QCOMPARE(Again.Run.Settings().Binding.Interface, QStringLiteral("lo"));
        QVERIFY(Again.ResultText().contains(QStringLiteral("\nInterface de rede: lo\n")));
        Again.Button1Click();
        Again.InterfaceMenu->Choices()[0]->trigger(); // back to the default for the other cases
    }

    // "Direção": three exclusive choices, the download unless another was
    // chosen; the choice is kept for the next window and named in the
    // copied result.
    void directionMenu_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("choice");
        QTest::newRow("download") << 0 << "Download" << int(TDirectionChoice::Download);
        QTest::newRow("upload") << 1 << "Upload" << int(TDirectionChoice::Upload);
        QTest::newRow("both") << 2 << "Download e upload" << int(TDirectionChoice::Both);
    }

    void directionMenu()
    {
        QFETCH(int, index);
        QFETCH(QString, text);
        QFETCH(int, choice);
        QSettings{QStringLiteral("Quindral"), QStringLiteral("Quindral")}.remove(QStringLiteral("test/direction"));
        {
            TProbeForm Form;
            QStringList Texts;
            for (const QAction *A : Form.DirectionMenu->Choices())
                Texts << A->text();
            QCOMPARE(Texts, (QStringList{"Download", "Upload", "Download e upload"}));
            QCOMPARE(Form.DirectionMenu->title(), QStringLiteral("Direção"));
            QVERIFY(Form.DirectionMenu->Choices()[0]->isChecked());
            QCOMPARE(Form.DirectionMenu->Choice(), TDirectionChoice::Download);
            Form.DirectionMenu->Choices()[index]->trigger();
            int Checked = 0;
            for (const QAction *A : Form.DirectionMenu->Choices())
                Checked += A->isChecked();
            QCOMPARE(Checked, 1);
        }
        TProbeForm Again; // as after a restart of the program
        QVERIFY(Again.DirectionMenu->Choices()[index]->isChecked());
        QCOMPARE(int(Again.DirectionMenu->Choice()), choice);
        QCOMPARE(Again.DirectionMenu->ChoiceText(), text);
        Start(Again, 1);
        QCOMPARE(Again.Button1->text(), QStringLiteral("&Parar"));
        QVERIFY(Again.ResultText().contains(QStringLiteral("\nDireção: %1\n").arg(text)));
        Again.Button1Click();
        Again.DirectionMenu->Choices()[0]->trigger(); // back to the default for the other cases
    }
};

QTEST_MAIN(TstChartActions)
#include "tst_chartactions.moc"
