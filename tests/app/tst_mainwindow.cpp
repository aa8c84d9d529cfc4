#include "app/form1.h"
#include "app/openurl.h"
#include "app/serversdialog.h"
#include "directory/directoryoutcome.h"
#include "messageboxrecorder.h"
#include "probeform.h"
#include "app/speedchart.h"
#include "platform/testlock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QMenu>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTcpServer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QThread>
#include <QLocale>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QValueAxis>

// The main window: its layout and the handlers that run a test, with
// connections that go nowhere (their starters only record the call).
class TstMainWindow : public QObject
{
    Q_OBJECT

private:
    TMessageBoxRecorder m_recorder;
    QList<TMessageBoxRequest> &m_boxes = m_recorder.Boxes;

    // The log (Memo1).
    static QString Log(const TForm1 &Form) { return Form.Memo1->toPlainText(); }

    // The address into ComboBox1, the count into SpinEdit1, then Button1.
    static void Start(TProbeForm &Form, const QString &Address, int Count)
    {
        Form.ComboBox1->setEditText(Address);
        Form.SpinEdit1->setValue(Count);
        Form.Button1Click();
    }

private slots:
    void init() { m_recorder.Boxes.clear(); }

    // ---- Layout ----------------------------------------------------------------

    void window()
    {
        TProbeForm Form;
        QCOMPARE(Form.windowTitle(), QStringLiteral("Quindral"));
        QCOMPARE(Form.size(), QSize(461, 486));
        QCOMPARE(Form.minimumSize(), Form.maximumSize()); // not resizable
        QVERIFY(!(Form.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(Form.windowFlags() & Qt::WindowMinimizeButtonHint);
        QCOMPARE(Form.font().pixelSize(), 11);
        QCOMPARE(Form.Timer1->interval(), 1000);
        QVERIFY(Form.Timer1->isActive());
    }

    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry"); // width 0: only the place is fixed
        QTest::addColumn<QString>("text");
        QTest::newRow("Chart1") << "Chart1" << QRect(4, 6, 453, 250) << QString();
        QTest::newRow("Memo1") << "Memo1" << QRect(4, 6, 453, 251) << QString();
        QTest::newRow("Panel1") << "Panel1" << QRect(4, 264, 309, 109) << QString();
        QTest::newRow("Label3") << "Label3" << QRect(12, 12, 0, 0) << QStringLiteral("Velocidade actual:");
        QTest::newRow("Label6") << "Label6" << QRect(108, 12, 0, 0) << QString();
        QTest::newRow("Label4") << "Label4" << QRect(12, 36, 0, 0) << QStringLiteral("Descarregado:");
        QTest::newRow("Label7") << "Label7" << QRect(108, 36, 0, 0) << QString();
        QTest::newRow("Label12") << "Label12" << QRect(12, 60, 0, 0) << QStringLiteral("Tempo:");
        QTest::newRow("Label8") << "Label8" << QRect(108, 60, 0, 0) << QString();
        QTest::newRow("Label10") << "Label10" << QRect(12, 84, 0, 0) << QStringLiteral("Velocidade média:");
        QTest::newRow("Label9") << "Label9" << QRect(108, 84, 0, 0) << QString();
        QTest::newRow("ListBox1") << "ListBox1" << QRect(320, 264, 137, 109) << QString();
        QTest::newRow("Label2") << "Label2" << QRect(12, 396, 23, 13) << QStringLiteral("&FTP:");
        QTest::newRow("ComboBox1") << "ComboBox1" << QRect(44, 392, 405, 21) << QString();
        QTest::newRow("Label1") << "Label1" << QRect(12, 428, 155, 13)
                                << QStringLiteral("&Número de ligações simultâneas:");
        QTest::newRow("SpinEdit1") << "SpinEdit1" << QRect(176, 424, 37, 22) << QStringLiteral("4");
        QTest::newRow("CheckBox1") << "CheckBox1" << QRect(260, 426, 57, 17) << QStringLiteral("&Ver log");
        QTest::newRow("Button1") << "Button1" << QRect(372, 424, 75, 25) << QStringLiteral("&Iniciar");
        QTest::newRow("Bevel1") << "Bevel1" << QRect(0, 464, 461, 5) << QString();
        QTest::newRow("Label5") << "Label5" << QRect(0, 469, 461, 17) << QStringLiteral("Quindral 1.1.0.0");
        QTest::newRow("Panel2") << "Panel2" << QRect(116, 213, 229, 61) << QString();
        QTest::newRow("Panel2 notice") << "Panel2Notice" << QRect(1, 1, 227, 59)
                                       << QStringLiteral("A obter lista de ftps para teste...");
    }

    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        TProbeForm Form;
        const QHash<QString, QWidget *> Widgets{
            {"Chart1", Form.Chart1},     {"Memo1", Form.Memo1},         {"Panel1", Form.Panel1},
            {"Label3", Form.Label3},     {"Label6", Form.Label6},       {"Label4", Form.Label4},
            {"Label7", Form.Label7},     {"Label12", Form.Label12},     {"Label8", Form.Label8},
            {"Label10", Form.Label10},   {"Label9", Form.Label9},       {"ListBox1", Form.ListBox1},
            {"Label2", Form.Label2},     {"ComboBox1", Form.ComboBox1}, {"Label1", Form.Label1},
            {"SpinEdit1", Form.SpinEdit1}, {"CheckBox1", Form.CheckBox1}, {"Button1", Form.Button1},
            {"Bevel1", Form.Bevel1},     {"Label5", Form.Label5},       {"Panel2", Form.Panel2},
            {"Panel2Notice", Form.Panel2Notice},
        };
        QWidget *W = Widgets.value(name);
        QVERIFY(W);
        if (geometry.width() == 0)
            QCOMPARE(W->pos(), geometry.topLeft());
        else
            QCOMPARE(W->geometry(), geometry);
        if (auto *Label = qobject_cast<QLabel *>(W))
            QCOMPARE(Label->text(), text);
        else if (auto *Button = qobject_cast<QAbstractButton *>(W))
            QCOMPARE(Button->text(), text);
        else if (auto *Spin = qobject_cast<QSpinBox *>(W))
            QCOMPARE(Spin->text(), text);
        if (W->parentWidget() == Form.Panel1)
            QCOMPARE(qobject_cast<QFrame *>(Form.Panel1)->frameShadow(), QFrame::Sunken);
        // Every label of the window fits its text (no clipped caption).
        if (auto *Label = qobject_cast<QLabel *>(W); Label && !text.isEmpty())
            QVERIFY2(Label->fontMetrics().horizontalAdvance(QString(text).remove(u'&')) <= Label->width(),
                     qPrintable(name));
    }

    void controlSettings()
    {
        TProbeForm Form;
        QCOMPARE(Form.SpinEdit1->minimum(), 1);
        QCOMPARE(Form.SpinEdit1->maximum(), 10);
        QCOMPARE(Form.SpinEdit1->value(), 4);
        QVERIFY(Form.ComboBox1->isEditable());
        QVERIFY(Form.ComboBox1->completer());
        QCOMPARE(Form.ComboBox1->completer()->model(), Form.ComboBox1->model());
        QCOMPARE(Form.ComboBox1->count(), 0);
        QCOMPARE(Form.ComboBox1->currentText(), QString());
        QCOMPARE(Form.Label2->buddy(), Form.ComboBox1);
        QCOMPARE(Form.Label1->buddy(), Form.SpinEdit1);
        QVERIFY(!Form.CheckBox1->isChecked());
        QVERIFY(Form.Memo1->isHidden());
        QVERIFY(Form.Memo1->isReadOnly());
        QCOMPARE(Form.Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(Form.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QVERIFY(Form.Label5->alignment() & Qt::AlignRight);
        QVERIFY(!Form.Panel2->isHidden());
    }

    void chart()
    {
        TProbeForm Form;
        QCOMPARE(Form.Chart1->TitleText(), QStringLiteral("Velocidade de download (KB/s)\n"));
        QVERIFY(!Form.Chart1->chart()->legend()->isVisible());
        QCOMPARE(Form.Chart1->rubberBand(), QChartView::NoRubberBand);
        QCOMPARE(Form.Series1->pen().color(), QColor(Qt::red));
        QCOMPARE(Form.Series1->pen().width(), 2);
        QCOMPARE(Form.Chart1->AxisY()->min(), 0.0);
        QCOMPARE(Form.Chart1->AxisX()->minorTickCount(), 0);

        // The left axis follows the largest value and stays at 0 below.
        Form.Chart1->Append(0, 0);
        Form.Chart1->Append(1, 1500);
        Form.Chart1->Append(2, 700);
        QCOMPARE(Form.Chart1->AxisY()->min(), 0.0);
        QCOMPARE(Form.Chart1->AxisY()->max(), 1500.0);
        QCOMPARE(Form.Chart1->AxisX()->min(), 0.0);
        QCOMPARE(Form.Chart1->AxisX()->max(), 2.0);
        QCOMPARE(Form.Series1->count(), 3);
        Form.Chart1->Clear();
        QCOMPARE(Form.Series1->count(), 0);
        Form.Chart1->Append(0, 20);
        QCOMPARE(Form.Chart1->AxisY()->max(), 20.0);
    }

    // The labels as drawn: the number locale's decimal mark (the user's
    // regional settings in the program), no grouping, at most three decimals.
    void axisLabels_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<double>("maxY");
        QTest::addColumn<QStringList>("expected"); // among the labels drawn
        const QLocale English(QLocale::English, QLocale::UnitedStates);
        const QLocale Portuguese(QLocale::Portuguese, QLocale::Portugal);
        QTest::newRow("0 to 1, English") << English << 0.0 << QStringList{"0", "0.2", "0.6", "1"};
        QTest::newRow("0 to 1, Portuguese") << Portuguese << 0.0 << QStringList{"0", "0,2", "0,6", "1"};
        QTest::newRow("0 to 0.01, Portuguese") << Portuguese << 0.01 << QStringList{"0,002", "0,01"};
        QTest::newRow("to 4194303, English") << English << 4194303.0 << QStringList{"1000000", "4000000"};
        QTest::newRow("to 4194303, Portuguese") << Portuguese << 4194303.0 << QStringList{"1000000", "4000000"};
    }

    void axisLabels()
    {
        QFETCH(QLocale, locale);
        QFETCH(double, maxY);
        QFETCH(QStringList, expected);
        TProbeForm Form;
        Form.Chart1->SetNumberLocale(locale);
        Form.Chart1->Append(0, maxY);
        Form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Form));
        QStringList Labels;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                Labels.clear();
                for (const QGraphicsItem *Item : Form.Chart1->scene()->items()) {
                    if (const auto *Text = dynamic_cast<const QGraphicsTextItem *>(Item))
                        Labels << Text->toPlainText();
                }
                return std::all_of(expected.cbegin(), expected.cend(),
                                   [&Labels](const QString &E) { return Labels.contains(E); });
            }(),
            5000);
        for (const QString &Label : std::as_const(Labels))
            QVERIFY2(!Label.contains(u' ') && Label.count(locale.decimalPoint()) <= 1, qPrintable(Label));
    }

    void windowUsesTheUsersNumberLocale()
    {
        TProbeForm Form;
        QCOMPARE(Form.Chart1->chart()->locale().decimalPoint(), QLocale::system().decimalPoint());
        QVERIFY(Form.Chart1->chart()->localizeNumbers());
    }

    void notice()
    {
        TProbeForm Form;
        QVERIFY(!Form.Panel2->isHidden());
        QCOMPARE(Form.Panel2->pos(), QPoint(116, 213));
        Form.HideNotice();
        QVERIFY(Form.Panel2->isHidden());
    }

    void focusOrder()
    {
        TProbeForm Form;
        Form.show();
        QVERIFY(QTest::qWaitForWindowActive(&Form));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(Form.Button1));
        Form.CheckBox1->click(); // the memo takes part in the order while shown
        QList<QWidget *> Order;
        QWidget *W = Form.Button1;
        for (int i = 0; i < 6; ++i) {
            Order << W;
            W = W->nextInFocusChain();
            while (!(W->focusPolicy() & Qt::TabFocus) || !W->isVisible() || W->focusProxy())
                W = W->nextInFocusChain();
        }
        const QList<QWidget *> Expected{Form.Button1, Form.ComboBox1, Form.SpinEdit1,
                                        Form.ListBox1, Form.Memo1,    Form.CheckBox1};
        QCOMPARE(Order, Expected);
    }

    void checkBoxShowsLogOverChart()
    {
        TProbeForm Form;
        Form.show();
        Form.Chart1->Append(0, 5);
        Form.Memo1->appendPlainText(QStringLiteral("line"));
        QTest::mouseClick(Form.CheckBox1, Qt::LeftButton);
        QVERIFY(Form.Memo1->isVisible());
        QCOMPARE(Form.Memo1->geometry().intersected(Form.Chart1->geometry()), Form.Chart1->geometry());
        QVERIFY(Form.childAt(Form.Chart1->geometry().center()) != Form.Chart1->viewport());
        QTest::mouseClick(Form.CheckBox1, Qt::LeftButton);
        QVERIFY(!Form.Memo1->isVisible());
        QCOMPARE(Form.Series1->count(), 1);
        QCOMPARE(Log(Form), QStringLiteral("line"));
    }

    void directoryEntriesKeepTypedTextUntilSelection()
    {
        TProbeForm Form;
        Form.ComboBox1->setEditText(QStringLiteral("ftp://typed/x"));
        Form.AddServerEntry(QStringLiteral("ftp://a/1"));
        Form.AddServerEntry(QStringLiteral("ftp://b/2"));
        Form.AddServerEntry(QStringLiteral("ftp://a/1"));
        QCOMPARE(Form.EntryCount(), 3);
        QCOMPARE(Form.ComboBox1->currentText(), QStringLiteral("ftp://typed/x"));
        QCOMPARE(Form.ComboBox1->itemText(2), QStringLiteral("ftp://a/1"));
        Form.SelectEntry(1);
        QCOMPARE(Form.ComboBox1->currentText(), QStringLiteral("ftp://b/2"));
        Form.ComboBox1->setEditText(QStringLiteral("ftp://typed/y"));
        Form.SelectEntry(1); // the same entry again still replaces the typed text
        QCOMPARE(Form.ComboBox1->currentText(), QStringLiteral("ftp://b/2"));
        for (int i = 0; i < 50; ++i) {
            const int Index = Form.RandomIndex(3);
            QVERIFY(Index >= 0 && Index < 3);
        }
    }

    // "Servidores…" from the address box's menu: the list by connect time,
    // filled as the probes answer; a double-click puts the address in the box.
    void serversDialog()
    {
        QTcpServer Listener;
        QVERIFY(Listener.listen(QHostAddress::LocalHost));
        QTcpServer Taken;
        QVERIFY(Taken.listen(QHostAddress::LocalHost));
        const QString Refused = QStringLiteral("ftp://127.0.0.1:%1/pub/f.bin").arg(Taken.serverPort());
        Taken.close();
        const QString Answers = QStringLiteral("ftp://u:secret@127.0.0.1:%1/pub/f.bin").arg(Listener.serverPort());
        TProbeForm Form;
        Form.AddServerEntry(Refused);
        Form.AddServerEntry(Answers);
        Form.ComboBox1->setEditText(QStringLiteral("ftp://typed/x"));

        std::unique_ptr<QMenu> Menu(Form.NewAddressMenu());
        QAction *Servers = Menu->actions().last();
        QCOMPARE(Servers->text(), QStringLiteral("Servidores…"));
        QVERIFY(Menu->actions().size() > 2); // the editor's own actions stay
        Servers->trigger();
        TServersDialog *Dialog = Form.findChild<TServersDialog *>();
        QVERIFY(Dialog);
        QCOMPARE(Dialog->windowTitle(), QStringLiteral("Servidores"));
        QCOMPARE(Dialog->Table->rowCount(), 2);
        QCOMPARE(Dialog->Table->item(0, 1)->text(), QStringLiteral("a medir…"));
        QVERIFY(Dialog->Status->text().startsWith(QStringLiteral("A medir o tempo de ligação a 2 servidores")));
        // A window busy painting in 40 ms strokes while the probes run: a
        // connect on loopback still takes well under a millisecond, and says so.
        QTimer Busy;
        connect(&Busy, &QTimer::timeout, [] { QThread::msleep(40); });
        Busy.start(0);
        QTRY_VERIFY_WITH_TIMEOUT(!Dialog->Ranking().IsRunning(), 5000);
        Busy.stop();
        QCOMPARE(Dialog->Table->item(0, 0)->text(),
                 QStringLiteral("ftp://u:***@127.0.0.1:%1/pub/f.bin").arg(Listener.serverPort()));
        const QString Ms = Dialog->Table->item(0, 1)->text();
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9]+[.,][0-9]+$")).match(Ms).hasMatch(), qPrintable(Ms));
        QVERIFY2(QString(Ms).replace(u',', u'.').toDouble() < 15, qPrintable(Ms));
        QCOMPARE(Dialog->Table->item(1, 0)->text(), Refused);
        QCOMPARE(Dialog->Table->item(1, 1)->text(), QStringLiteral("inacessível"));
        QCOMPARE(Dialog->Status->text(), QStringLiteral("Responderam 1 de 2 servidores."));
        QVERIFY(Dialog->AgainButton->isEnabled());

        QCOMPARE(Form.ComboBox1->currentText(), QStringLiteral("ftp://typed/x"));
        emit Dialog->Table->cellDoubleClicked(0, 0);
        QCOMPARE(Form.ComboBox1->currentText(), Answers);
        QVERIFY(!Dialog->isVisible());
    }

    // How the directory fetch ended, as the window tells the user: the boxes
    // it shows (icon, buttons, caption, text) and what the desktop opens.
    void directoryOutcomeBoxes_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("newVersionUrl");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QStringList>("events");
        const QString Failure =
            QStringLiteral("Não foi possível obter lista de ftps para teste a partir do servidor.");
        const QString Notice = QStringLiteral("Question YesNo top Quindral: Está disponível uma nova versão do "
                                              "Quindral!\r\nDeseja visitar o site onde pode obter uma nova versão?");
        QTest::newRow("failed") << Failure << QString() << true
                                << QStringList{QStringLiteral("Error Ok top Quindral: ") + Failure};
        QTest::newRow("newer, yes") << QString() << "http://example.test/dl" << true
                                    << QStringList{Notice, "open http://example.test/dl"};
        QTest::newRow("newer, no") << QString() << "http://example.test/dl" << false << QStringList{Notice};
        QTest::newRow("nothing to tell") << QString() << QString() << true << QStringList{};
    }
    void directoryOutcomeBoxes()
    {
        QFETCH(QString, failure);
        QFETCH(QString, newVersionUrl);
        QFETCH(bool, yes);
        QStringList Events;
        SetMessageBoxHandler([&](const TMessageBoxRequest &Box) {
            const char *Icon = Box.Icon == TMsgIcon::Error      ? "Error"
                               : Box.Icon == TMsgIcon::Question ? "Question"
                                                                : "?";
            Events << QLatin1String(Icon) + (Box.Buttons == TMsgButtons::Ok ? " Ok" : " YesNo")
                    + (Box.StayOnTop ? " top " : " normal ") + Box.Caption + QStringLiteral(": ") + Box.Text;
            return yes ? TMsgResult::Yes : TMsgResult::No;
        });
        SetUrlOpener([&](const QString &Url) { Events << QStringLiteral("open ") + Url; });
        auto Restore = qScopeGuard([this] {
            SetUrlOpener({});
            m_recorder.Install();
        });
        TProbeForm Form;
        const TFailure Failure = failure.isEmpty() ? TFailure{} : TFailure{TFailureKind::Network, failure};
        Form.FetchEnded(TDirectoryOutcome{Failure, newVersionUrl});
        QTEST(Events, "events");
    }

    // ---- Start: the address check ---------------------------------------------------

    void badAddressShowsErrorAndStartsNothing_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("empty") << QString();
        QTest::newRow("no ://") << QStringLiteral("host/file.bin");
        QTest::newRow("leading blank") << QStringLiteral(" ftp://host/file.bin");
        // http and https addresses are tests of their own; other schemes are not.
        QTest::newRow("http without host") << QStringLiteral("http:///file.bin");
        QTest::newRow("https without host") << QStringLiteral("https://:443/file.bin");
        QTest::newRow("gopher") << QStringLiteral("gopher://host/file.bin");
        QTest::newRow("no path") << QStringLiteral("ftp://host");
        QTest::newRow("path ends in /") << QStringLiteral("ftp://host/pub/");
        QTest::newRow("no host") << QStringLiteral("ftp:///file.bin");
        QTest::newRow("sftp") << QStringLiteral("sftp://host/file.bin");
        QTest::newRow("ftpes without a file") << QStringLiteral("ftpes://host/");
    }

    void badAddressShowsErrorAndStartsNothing()
    {
        QFETCH(QString, address);
        TProbeForm Form;
        Form.Label9->setText(QStringLiteral("kept"));
        Start(Form, address, 3);
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].Text, QStringLiteral("Tem de especificar um endereço de FTP para um ficheiro."));
        QCOMPARE(m_boxes[0].Caption, QStringLiteral("Erro"));
        QCOMPARE(m_boxes[0].Icon, TMsgIcon::Error);
        QCOMPARE(m_boxes[0].Buttons, TMsgButtons::Ok);
        QVERIFY(Form.Created.isEmpty());
        QVERIFY(Form.Run.Sessions().isEmpty());
        QCOMPARE(Form.Button1->text(), QStringLiteral("&Iniciar"));
        QCOMPARE(Form.Label9->text(), QStringLiteral("kept"));
    }

    // Another test holds the line (here this process, as quindral-cli
    // would): the box names it and nothing starts; the window's own test
    // holds the lock until it is stopped.
    void anotherTestRunningStartsNothing()
    {
        TProbeForm Form;
        {
            TTestLock Other;
            QCOMPARE(Other.Acquire(), TTestLock::TOutcome::Held);
            Start(Form, QStringLiteral("ftp://host/file.bin"), 2);
            QCOMPARE(m_boxes.size(), 1);
            QCOMPARE(m_boxes[0].Text, QStringLiteral("Já está a decorrer outro teste de velocidade (PID %1): espere "
                                                     "que acabe.")
                                          .arg(QCoreApplication::applicationPid()));
            QCOMPARE(m_boxes[0].Caption, QStringLiteral("Erro"));
            QCOMPARE(m_boxes[0].Icon, TMsgIcon::Error);
            QVERIFY(Form.Created.isEmpty());
            QCOMPARE(Form.Button1->text(), QStringLiteral("&Iniciar"));
        }
        Start(Form, QStringLiteral("ftp://host/file.bin"), 2);
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(Form.Created.size(), 2);
        TTestLock Next;
        QCOMPARE(Next.Acquire(), TTestLock::TOutcome::Busy);
        Form.Button1Click(); // stop
        QCOMPARE(Form.Button1->text(), QStringLiteral("&Iniciar"));
        QCOMPARE(Next.Acquire(), TTestLock::TOutcome::Held);
    }

    void addressGivesConfiguration_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("expected"); // user, password, host, port, directory, file
        const QString Anonymous = TForm1::AnonymousPassword();
        QTest::newRow("capital scheme")
            << "FTP://host/file.bin" << QStringList{"anonymous", Anonymous, "host", "21", "", "file.bin"};
        QTest::newRow("directory a/b")
            << "ftp://host/a/b/file.bin" << QStringList{"anonymous", Anonymous, "host", "21", "a/b", "file.bin"};
        QTest::newRow("port") << "ftp://host:2121/file.bin"
                              << QStringList{"anonymous", Anonymous, "host", "2121", "", "file.bin"};
        QTest::newRow("user and password")
            << "ftp://joe:secret@host/pub/f" << QStringList{"joe", "secret", "host", "21", "pub", "f"};
        QTest::newRow("user without password")
            << "ftp://joe@host/f" << QStringList{"joe", "", "host", "21", "", "f"};
        QTest::newRow("empty user, password replaced")
            << "ftp://:secret@host/f" << QStringList{"anonymous", Anonymous, "host", "21", "", "f"};
        QTest::newRow("empty user") << "ftp://@host:99/d/f"
                                    << QStringList{"anonymous", Anonymous, "host", "99", "d", "f"};
        QTest::newRow("double slash: no directory")
            << "ftp://host//f" << QStringList{"anonymous", Anonymous, "host", "21", "", "f"};
        QTest::newRow("ftpes: port 21")
            << "ftpes://host/d/f" << QStringList{"anonymous", Anonymous, "host", "21", "d", "f"};
        QTest::newRow("ftps: port 990")
            << "FTPS://joe:pw@host/f" << QStringList{"joe", "pw", "host", "990", "", "f"};
        QTest::newRow("ftps with a port") << "ftps://host:2990/f"
                                          << QStringList{"anonymous", Anonymous, "host", "2990", "", "f"};
    }

    void addressGivesConfiguration()
    {
        QFETCH(QString, address);
        QFETCH(QStringList, expected);
        TProbeForm Form;
        Start(Form, address, 2);
        QVERIFY(m_boxes.isEmpty());
        QCOMPARE(Form.Created.size(), 2);
        for (TProbeFtpClient *C : Form.Created) {
            const QStringList Got{C->UserName, C->PassWord, C->HostName, C->Port, C->HostDirName, C->HostFileName};
            QCOMPARE(Got, expected);
            QVERIFY(C->Binary());
            QVERIFY(C->Passive());
            QCOMPARE(C->Timeout, 30);
            QCOMPARE(C->LocalFileName, QStringLiteral("nul"));
            QCOMPARE(C->Calls, QStringList{"Open"});
            QCOMPARE(C->parent(), &Form);
        }
        QCOMPARE(Form.Button1->text(), QStringLiteral("&Parar"));
    }

    void anonymousPasswordIsAnAddressOfTwentyCharacters()
    {
        QCOMPARE(TForm1::AnonymousPassword().size(), 20);
        QVERIFY(TForm1::AnonymousPassword().contains(u'@'));
        QVERIFY(TForm1::DirectoryUrl().startsWith(QLatin1String("http://")));
        QVERIFY(TForm1::DirectoryUrl().endsWith(QLatin1String("/download/lobrix.ini")));
    }

    void connectionsOpenInOrderEachBeforeTheNextExists()
    {
        TProbeForm Form;
        QList<int> SeenAtOpen; // entries already holding a connection when each opened
        Form.OnOpen = [&Form, &SeenAtOpen](TProbeFtpClient *Client) {
            QVERIFY(Client->OnRequestDone && Client->OnDisplay && !Client->HostFileName.isEmpty());
            SeenAtOpen << int(Form.Run.Sessions().size() - Form.Run.Sessions().count(nullptr));
        };
        Start(Form, QStringLiteral("ftp://h/f"), 4);
        QCOMPARE(Form.Run.Sessions().size(), 4);
        QCOMPARE(SeenAtOpen, (QList<int>{1, 2, 3, 4}));
        for (int N = 1; N <= 4; ++N)
            QCOMPARE(Form.Probe(N), Form.Created[N - 1]);
    }

    void spinTextThatIsNotANumberCountsAsOne()
    {
        TProbeForm Form;
        Form.ComboBox1->setEditText(QStringLiteral("ftp://h/f"));
        Form.SpinEdit1->findChild<QLineEdit *>()->clear(); // what a user leaves after deleting the digits
        Form.Button1Click();
        QCOMPARE(Form.Run.Sessions().size(), 1);
    }

    // ---- The request chain ---------------------------------------------------------

    // What connection 2 of three is asked next after a completion; a failure
    // writes one numbered "ERRO" line and quits, unless the open failed.
    void chain_data()
    {
        QTest::addColumn<int>("rqType");
        QTest::addColumn<int>("errCode");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QStringList>("next");
        const QStringList None;
        QTest::newRow("open -> USER") << int(ftpOpenAsync) << 0 << 220 << "" << QStringList{"User"};
        QTest::newRow("USER 331 -> PASS") << int(ftpUserAsync) << 0 << 331 << "d" << QStringList{"Pass"};
        QTest::newRow("USER 230 -> CWD") << int(ftpUserAsync) << 0 << 230 << "d" << QStringList{"Cwd"};
        QTest::newRow("USER 230 -> TYPE") << int(ftpUserAsync) << 0 << 230 << "" << QStringList{"TypeSet"};
        QTest::newRow("PASS -> CWD") << int(ftpPassAsync) << 0 << 230 << "a/b" << QStringList{"Cwd"};
        QTest::newRow("PASS -> TYPE") << int(ftpPassAsync) << 0 << 230 << "" << QStringList{"TypeSet"};
        QTest::newRow("CWD -> TYPE") << int(ftpCwdAsync) << 0 << 250 << "a/b" << QStringList{"TypeSet"};
        QTest::newRow("TYPE -> GET") << int(ftpTypeSetAsync) << 0 << 200 << "" << QStringList{"Get"};
        QTest::newRow("GET -> QUIT") << int(ftpGetAsync) << 0 << 226 << "" << QStringList{"Quit"};
        QTest::newRow("QUIT ends") << int(ftpQuitAsync) << 0 << 221 << "" << None;
        QTest::newRow("other ends") << int(ftpPwdAsync) << 0 << 257 << "" << None;
        QTest::newRow("failed open: nothing sent") << int(ftpOpenAsync) << 500 << 500 << "" << None;
        QTest::newRow("failed USER: QUIT") << int(ftpUserAsync) << 530 << 530 << "" << QStringList{"Quit"};
        QTest::newRow("failed GET: QUIT") << int(ftpGetAsync) << 550 << 550 << "" << QStringList{"Quit"};
        QTest::newRow("failed QUIT: one more") << int(ftpQuitAsync) << 426 << 426 << "" << QStringList{"Quit"};
    }

    void chain()
    {
        QFETCH(int, rqType);
        QFETCH(int, errCode);
        QFETCH(int, statusCode);
        QFETCH(QString, directory);
        QFETCH(QStringList, next);
        TProbeForm Form;
        Start(Form, QStringLiteral("ftp://h/f"), 3);
        TProbeFtpClient *C = Form.Probe(2);
        C->Calls.clear();
        C->SetStatusCode(statusCode);
        C->SetErrorMessage(QStringLiteral("%1 It failed").arg(statusCode));
        C->HostDirName = directory;
        Form.Session(2)->FtpClientRequestDone(C, TFtpRequest(rqType), uint16_t(errCode));
        QCOMPARE(C->Calls, next);
        QCOMPARE(Log(Form), errCode ? QStringLiteral("Ligação 2: ERRO: %1 It failed").arg(statusCode) : QString());
        QCOMPARE(Form.Probe(1)->Calls, QStringList{"Open"});
        QCOMPARE(Form.Probe(3)->Calls, QStringList{"Open"});
    }

    void displayHandlerNumbersLines()
    {
        TProbeForm Form;
        Start(Form, QStringLiteral("ftp://h/f"), 10);
        QString Msg = QStringLiteral("< 220 hello");
        Form.Session(2)->DisplayHandler(Form.Probe(2), Msg);
        Msg = QStringLiteral("> USER anonymous");
        Form.Session(10)->DisplayHandler(Form.Probe(10), Msg);
        TProbeFtpClient Stranger;
        Msg = QStringLiteral("< 220 stranger");
        Form.Session(2)->DisplayHandler(&Stranger, Msg);
        QCOMPARE(Log(Form), QStringLiteral("Ligação 2: < 220 hello\nLigação 10: > USER anonymous"));
    }

    // The log keeps its newest 50,000 lines, far above the two hundred or so
    // of a real test, so a server that sends reply lines without end cannot
    // fill the memory through it. Lines come straight in, except past the
    // first few dozen of one pass of the event loop: those go in together
    // when the loop comes round, in their order, the newest 512 of them.
    void logKeepsTheNewestLines()
    {
        TProbeForm Form;
        Start(Form, QStringLiteral("ftp://h/f"), 1);
        int Next = 0;
        const auto Write = [&Form, &Next](int Count) {
            for (int i = 0; i < Count; ++i, ++Next) {
                QString Msg = QStringLiteral("< 220-x %1").arg(Next);
                Form.Session(1)->DisplayHandler(Form.Probe(1), Msg);
            }
        };
        // 200 passes of 260 lines: all kept, and only the newest 50,000 shown.
        for (int Pass = 0; Pass < 200; ++Pass) {
            Write(260);
            QCOMPARE(Form.Memo1->document()->lastBlock().text(),
                     QStringLiteral("Ligação 1: < 220-x %1").arg(Next - 260 + 31));
            QCoreApplication::processEvents();
            QCOMPARE(Form.Memo1->document()->lastBlock().text(), QStringLiteral("Ligação 1: < 220-x %1").arg(Next - 1));
        }
        QCOMPARE(Form.Memo1->blockCount(), 50000);
        QCOMPARE(Form.Memo1->document()->firstBlock().text(), QStringLiteral("Ligação 1: < 220-x 2000"));
        // One pass of a flood: 32 lines at once, then the newest 512 of the rest.
        Write(10000);
        QCoreApplication::processEvents();
        const QStringList Shown = Form.Memo1->toPlainText().split(u'\n');
        QCOMPARE(Shown.at(Shown.size() - 513), QStringLiteral("Ligação 1: < 220-x 52031"));
        QCOMPARE(Shown.at(Shown.size() - 512), QStringLiteral("Ligação 1: < 220-x 61488"));
        QCOMPARE(Shown.last(), QStringLiteral("Ligação 1: < 220-x 61999"));
        // A stop writes out what was gathered.
        Write(40);
        Form.Button1Click();
        QCOMPARE(Form.Memo1->document()->lastBlock().text(), QStringLiteral("Ligação 1: < 220-x 62039"));
    }

    // ---- Start and stop --------------------------------------------------------------

    void stopWithoutAverageSaysTooShort()
    {
        TProbeForm Form;
        Start(Form, QStringLiteral("ftp://h/f"), 2);
        QCOMPARE(Form.Label9->text(), QStringLiteral("A Calcular..."));
        QList<QObject *> Destroyed;
        for (TProbeFtpClient *C : Form.Created)
            connect(C, &QObject::destroyed, this, [&Destroyed](QObject *O) { Destroyed << O; });
        Form.Label6->setText(QStringLiteral("1.00 KB/s"));
        Form.Label7->setText(QStringLiteral("kept"));
        Form.Button1Click();
        QCOMPARE(Destroyed.size(), 2);
        QVERIFY(Form.Run.Sessions().isEmpty());
        QCOMPARE(Form.Button1->text(), QStringLiteral("&Iniciar"));
        QCOMPARE(Form.Label6->text(), QString());
        QCOMPARE(Form.Label7->text(), QStringLiteral("kept"));
        QCOMPARE(Form.Label9->text(), QStringLiteral("Tempo insuficiente"));
    }

    void stopKeepsAnAverageShown()
    {
        TProbeForm Form;
        Start(Form, QStringLiteral("ftp://h/f"), 1);
        Form.Label9->setText(QStringLiteral("1.00 KB/s  (8.19 Kbps)"));
        Form.Button1Click();
        QCOMPARE(Form.Label9->text(), QStringLiteral("1.00 KB/s  (8.19 Kbps)"));
    }

    void newStartClearsEverything()
    {
        TProbeForm Form;
        Start(Form, QStringLiteral("ftp://h/f"), 1);
        Form.Button1Click();
        Form.Chart1->Append(0, 3);
        Form.ListBox1->addItem(QStringLiteral("Ligação 1: 0 B"));
        Form.Memo1->appendPlainText(QStringLiteral("old"));
        Form.Label6->setText(QStringLiteral("x"));
        Form.Label7->setText(QStringLiteral("x"));
        Form.Label8->setText(QStringLiteral("x"));
        TThroughputMeter &Meter = Form.Run.Meter();
        Meter.ElapsedSeconds = 7;
        Meter.LastSampleTick = Meter.AverageStartTick = 9;
        Meter.LastSampleBytes = Meter.AverageStartBytes = 9;
        Form.Button1Click();
        QCOMPARE(Form.Series1->count(), 0);
        QCOMPARE(Form.ListBox1->count(), 0);
        QCOMPARE(Log(Form), QString());
        QCOMPARE(Form.Label6->text() + Form.Label7->text() + Form.Label8->text(), QString());
        QCOMPARE(Form.Label9->text(), QStringLiteral("A Calcular..."));
        QCOMPARE(Meter.ElapsedSeconds, 0u);
        QCOMPARE(Meter.LastSampleTick, Form.Run.StartTick()); // the first sample spans a second from the start
        QCOMPARE(Meter.LastSampleBytes + Meter.AverageStartTick + Meter.AverageStartBytes, 0u);
    }

    void closeDestroysConnectionsSilently()
    {
        TProbeForm Form;
        Form.show();
        Start(Form, QStringLiteral("ftp://h/f"), 3);
        Form.Memo1->appendPlainText(QStringLiteral("before"));
        QList<QObject *> Destroyed;
        for (TProbeFtpClient *C : Form.Created)
            connect(C, &QObject::destroyed, this, [&Destroyed](QObject *O) { Destroyed << O; });
        QVERIFY(Form.close());
        QCOMPARE(Destroyed, (QList<QObject *>{Form.Created[0], Form.Created[1], Form.Created[2]}));
        QCOMPARE(Form.Run.Sessions(), (QList<TTestSession *>{nullptr, nullptr, nullptr})); // keeps its length
        QCOMPARE(Log(Form), QStringLiteral("before"));
        QVERIFY(m_boxes.isEmpty());
    }
};

QTEST_MAIN(TstMainWindow)
#include "tst_mainwindow.moc"
