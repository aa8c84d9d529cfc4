#include "app/form1.h"

#include "app/certificatepins.h"
#include "app/directionmenu.h"
#include "app/familymenu.h"
#include "app/interfacemenu.h"
#include "app/directorynotice.h"
#include "app/historywindow.h"
#include "app/savefiledialog.h"
#include "app/serversdialog.h"
#include "app/logappender.h"
#include "app/messageboxes.h"
#include "app/speedchart.h"
#include "app/stoprulemenu.h"
#include "speedtest/testaddress.h"
#include "directory/thupdate.h"
#include "platform/tick.h"
#include "platform/version.h"
#include "history/historyrecorder.h"
#include "history/historystore.h"
#include "history/historywriter.h"
#include "speedtest/latencytext.h"
#include "speedtest/summarytext.h"
#include "speedtest/testsummary.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QDateTime>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QImage>
#include <QGuiApplication>
#include <QLabel>
#include <QLineSeries>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>

namespace {

const int ClientWidth = 461;
const int ClientHeight = 486;
const int ItemHeight = 13;
const char *const Calculating = "A Calcular...";
// The log keeps the newest lines up to this many. A real test writes about
// twenty lines per connection, two hundred at most; a server that sends reply
// lines without end must not fill the memory through the log.
const int MaxLogLines = 50000;

// "MS Sans Serif" 8 points (11 pixels) where it exists. Elsewhere the closest
// sans-serif that keeps the captions inside the places the layout gives them;
// DejaVu Sans at full width would overrun "Número de ligações simultâneas:".
QFont WindowFont()
{
    const QStringList Families = QFontDatabase::families();
    const char *const Candidates[] = {"MS Sans Serif", "Microsoft Sans Serif", "Arial", "Liberation Sans",
                                      "Helvetica", "DejaVu Sans Condensed"};
    QFont Font;
    for (const char *Candidate : Candidates) {
        if (Families.contains(QLatin1String(Candidate), Qt::CaseInsensitive)) {
            Font.setFamily(QLatin1String(Candidate));
            break;
        }
    }
    Font.setStyleHint(QFont::SansSerif);
    Font.setPixelSize(11);
    // The layout is in pixels for that face; a wider one is narrowed just
    // enough for the longest caption to fit the place it is given.
    const QString Longest = QStringLiteral("Número de ligações simultâneas:");
    const int Room = 155;
    const int Needed = QFontMetrics(Font).horizontalAdvance(Longest);
    if (Needed > Room) {
        Font.setStretch(qMax(int(QFont::UltraCondensed), 100 * Room / Needed));
        while (Font.stretch() > QFont::UltraCondensed && QFontMetrics(Font).horizontalAdvance(Longest) > Room)
            Font.setStretch(Font.stretch() - 1);
    }
    return Font;
}

// The footer of the idle window, and the end of every other.
QString ProgramFooter()
{
    return QStringLiteral("Quindral %1").arg(QLatin1String(QUINDRAL_VERSION));
}

QLabel *MakeLabel(QWidget *Parent, const QString &Text, int Left, int Top)
{
    auto *Label = new QLabel(Text, Parent);
    Label->move(Left, Top);
    Label->adjustSize();
    return Label;
}

} // namespace

QString TForm1::AnonymousPassword()
{
    return ::AnonymousPassword();
}

QString TForm1::DirectoryUrl()
{
    return thupdate::DefaultDirectoryUrl();
}

TForm1::TForm1()
    : TForm1(DirectoryUrl())
{
}

TForm1::TForm1(const QString &DirectoryUrl, QWidget *Parent)
    : QWidget(Parent)
    , Separators(SystemNumberSeparators())
    , m_directoryUrl(DirectoryUrl)
{
    connect(&Run, &TSpeedTest::LogLine, this, [this](const QString &Line) { m_log->Append(Line); });
    connect(&Run, &TSpeedTest::Sampled, this, &TForm1::ShowSample);
    connect(&Run, &TSpeedTest::Finished, this, &TForm1::TestFinished);
    connect(&Run, &TSpeedTest::Settled, this, [this] { m_phaseSummaries << TTestSummary::Of(Run); });
    connect(&Phases, &TPhasedTest::PhaseStarting, this, &TForm1::PhaseStarting);
    connect(&FamilyLookup, &TFamilyLookup::Done, this, &TForm1::FamiliesLookedUp);
    connect(&Phases, &TPhasedTest::PhaseEnded, this, &TForm1::PhaseEnded);
    // A test of one phase runs on until its rule or the user ends it, as it
    // always has; but a download whose every connection has finished has
    // nothing left to measure, and the phase after it should not wait.
    connect(&Run, &TSpeedTest::AllChainsEnded, this, [this] {
        if (!Run.IsRunning() || Phases.PhaseIndex() + 1 >= Phases.PhaseCount())
            return;
        Run.Tick(); // the last bytes, as the tick would have shown them
        if (Run.IsRunning())
            Run.Stop(Run.ChainsEndedReason());
    });
    connect(&Run, &TSpeedTest::CertificateUnverified, this,
            [this](const QString &Host, int Port, const TCertificateCheck &Check) {
                Run.AnswerCertificate(AskToTrustCertificate(Host, Port, Check));
            });
    // With latency measured the test's clock starts once the idle probes are
    // done; the tick starts over with it.
    connect(&Run, &TSpeedTest::ClockStarted, this, [this] { Timer1->start(int(TThroughputMeter::SampleSpanMs)); });
    m_history = new THistoryWriter(THistoryStore::DefaultFolder(), this);
    auto *Recorder = new THistoryRecorder(Run, this);
    connect(Recorder, &THistoryRecorder::Recorded, m_history, &THistoryWriter::Save);
    setWindowTitle(QStringLiteral("Quindral"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint
                   | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(ClientWidth, ClientHeight);
    setFont(WindowFont());
    CreateControls();
    SetFocusOrder();
    CentreOnDesktop();

    Timer1 = new QTimer(this);
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    Timer1->start();

    FormCreate();
}

TForm1::~TForm1()
{
    // The test's connections go with it, silently; nothing of it reaches the
    // widgets being torn down.
    Run.disconnect(this);
    Phases.disconnect(this);
}

// ---- Layout -------------------------------------------------------------------

void TForm1::CreateControls()
{
    Chart1 = new TSpeedChart(this);
    Chart1->setGeometry(4, 6, 453, 250);
    Chart1->setFocusPolicy(Qt::NoFocus);
    Series1 = Chart1->Series();

    Memo1 = new QPlainTextEdit(this);
    Memo1->setGeometry(4, 6, 453, 251);
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setMaximumBlockCount(MaxLogLines);
    m_log = new TLogAppender(Memo1, this);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->hide();
    Memo1->raise(); // over the chart while shown

    CreatePanel1();

    ListBox1 = new QListWidget(this);
    ListBox1->setGeometry(320, 264, 137, 109);
    ListBox1->setUniformItemSizes(true);

    CreateBottomRow();
    CreateFooter();
    CreatePanel2();
    CreateChartActions();
}

// Nothing of the window's layout changes: the new commands live in the
// chart's context menu, each with a shortcut that works anywhere in the window.
void TForm1::CreateChartActions()
{
    const auto Add = [this](const QString &Text, const QKeySequence &Shortcut) {
        auto *Action = new QAction(Text, this);
        Action->setShortcut(Shortcut);
        Action->setShortcutContext(Qt::WindowShortcut);
        Chart1->addAction(Action);
        return Action;
    };
    ConnectionLinesAction = Add(QStringLiteral("Mostrar velocidade por ligação"), QKeySequence(Qt::CTRL | Qt::Key_L));
    ConnectionLinesAction->setCheckable(true);
    StopRuleMenu = new TStopRuleMenu(this);
    Chart1->addAction(StopRuleMenu->menuAction());
    DirectionMenu = new TDirectionMenu(this);
    Chart1->addAction(DirectionMenu->menuAction());
    FamilyMenu = new TFamilyMenu(this);
    Chart1->addAction(FamilyMenu->menuAction());
    InterfaceMenu = new TInterfaceMenu(this);
    Chart1->addAction(InterfaceMenu->menuAction());
    SaveImageAction = Add(QStringLiteral("Guardar gráfico como imagem…"), QKeySequence(Qt::CTRL | Qt::Key_S));
    CopyResultAction = Add(QStringLiteral("Copiar resultado"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    HistoryAction = Add(QStringLiteral("Histórico…"), QKeySequence(Qt::CTRL | Qt::Key_H));
    MeasureLatencyAction = Add(QStringLiteral("Medir latência"), QKeySequence(Qt::CTRL | Qt::Key_M));
    MeasureLatencyAction->setCheckable(true);
    Chart1->setContextMenuPolicy(Qt::ActionsContextMenu);

    const bool Remembered = TSpeedChart::ConnectionLinesRemembered();
    ConnectionLinesAction->setChecked(Remembered);
    Chart1->SetConnectionLinesVisible(Remembered);
    connect(ConnectionLinesAction, &QAction::toggled, this, &TForm1::ShowConnectionLines);
    connect(SaveImageAction, &QAction::triggered, this, &TForm1::SaveChartImage);
    connect(CopyResultAction, &QAction::triggered, this, &TForm1::CopyResult);
    connect(HistoryAction, &QAction::triggered, this, &TForm1::ShowHistory);

    const bool Measure = TSpeedChart::LatencyRemembered();
    MeasureLatencyAction->setChecked(Measure);
    Chart1->SetLatencyVisible(Measure);
    connect(MeasureLatencyAction, &QAction::toggled, this, &TForm1::MeasureLatency);
}

void TForm1::CreatePanel1()
{
    Panel1 = new QFrame(this);
    Panel1->setGeometry(4, 264, 309, 109);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Label3 = MakeLabel(Panel1, QStringLiteral("Velocidade actual:"), 12, 12);
    Label4 = MakeLabel(Panel1, QStringLiteral("Descarregado:"), 12, 36);
    Label12 = MakeLabel(Panel1, QStringLiteral("Tempo:"), 12, 60);
    Label10 = MakeLabel(Panel1, QStringLiteral("Velocidade média:"), 12, 84);
    // The values change all the time: each gets the rest of the panel's width.
    const int ValueWidth = Panel1->width() - 108 - 4;
    const int ValueHeight = Label3->height();
    Label6 = new QLabel(Panel1);
    Label6->setGeometry(108, 12, ValueWidth, ValueHeight);
    Label7 = new QLabel(Panel1);
    Label7->setGeometry(108, 36, ValueWidth, ValueHeight);
    Label8 = new QLabel(Panel1);
    Label8->setGeometry(108, 60, ValueWidth, ValueHeight);
    Label9 = new QLabel(Panel1);
    Label9->setGeometry(108, 84, ValueWidth, ValueHeight);
}

void TForm1::CreateBottomRow()
{
    Label2 = new QLabel(QStringLiteral("&FTP:"), this);
    Label2->setGeometry(12, 396, 23, 13);
    ComboBox1 = new QComboBox(this);
    ComboBox1->setGeometry(44, 392, 405, 21);
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert); // the list holds what the directory offered
    ComboBox1->completer()->setCompletionMode(QCompleter::InlineCompletion);
    ComboBox1->completer()->setCaseSensitivity(Qt::CaseInsensitive);
    Label2->setBuddy(ComboBox1);
    ComboBox1->lineEdit()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ComboBox1->lineEdit(), &QWidget::customContextMenuRequested, this, [this](const QPoint &At) {
        std::unique_ptr<QMenu> Menu(NewAddressMenu());
        Menu->exec(ComboBox1->lineEdit()->mapToGlobal(At));
    });

    Label1 = new QLabel(QStringLiteral("&Número de ligações simultâneas:"), this);
    Label1->setGeometry(12, 428, 155, 13);
    SpinEdit1 = new QSpinBox(this);
    SpinEdit1->setGeometry(176, 424, 37, 22);
    SpinEdit1->setRange(TConnectionCount::Min, TConnectionCount::Max);
    SpinEdit1->setValue(TConnectionCount::Default);
    Label1->setBuddy(SpinEdit1);

    CheckBox1 = new QCheckBox(QStringLiteral("&Ver log"), this);
    CheckBox1->setGeometry(260, 426, 57, 17);
    connect(CheckBox1, &QCheckBox::clicked, this, &TForm1::CheckBox1Click);

    Button1 = new QPushButton(QStringLiteral("&Iniciar"), this);
    Button1->setGeometry(372, 424, 75, 25);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
}

void TForm1::CreateFooter()
{
    // Aligned to the bottom edge: the footer, and the separator line above it.
    Label5 = new QLabel(ProgramFooter(), this);
    Label5->setGeometry(0, ClientHeight - 17, ClientWidth, 17);
    Label5->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label5->setIndent(4);

    Bevel1 = new QFrame(this);
    Bevel1->setGeometry(0, ClientHeight - 17 - 5, ClientWidth, 5);
    auto *Line = new QFrame(Bevel1);
    Line->setGeometry(0, 0, ClientWidth, 2); // the line runs along the top only
    Line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
}

void TForm1::CreatePanel2()
{
    Panel2 = new QFrame(this);
    Panel2->resize(229, 61);
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel2->setAutoFillBackground(true);
    Panel2Notice = new QLabel(QStringLiteral("A obter lista de ftps para teste..."), Panel2);
    Panel2Notice->setGeometry(1, 1, 227, 59);
    Panel2Notice->setAlignment(Qt::AlignCenter);
    Panel2->hide();
    Panel2->raise();
}

void TForm1::SetFocusOrder()
{
    Panel1->setFocusPolicy(Qt::NoFocus);
    Panel2->setFocusPolicy(Qt::NoFocus);
    QWidget::setTabOrder(Button1, ComboBox1);
    QWidget::setTabOrder(ComboBox1, SpinEdit1);
    QWidget::setTabOrder(SpinEdit1, ListBox1);
    QWidget::setTabOrder(ListBox1, Memo1);
    QWidget::setTabOrder(Memo1, CheckBox1);
    Button1->setFocus();
}

void TForm1::CentreOnDesktop()
{
    if (const QScreen *Screen = QGuiApplication::primaryScreen())
        move(Screen->availableGeometry().center() - QPoint(ClientWidth / 2, ClientHeight / 2));
}

// ---- Window handlers ------------------------------------------------------------

void TForm1::FormCreate()
{
    m_random.seed(uint32_t(QDateTime::currentMSecsSinceEpoch()));
    Panel2->move(width() / 2 - Panel2->width() / 2, height() / 2 - Panel2->height() / 2);
    Panel2->show();
    ComboBox1->clear();
    ComboBox1->setEditText(QString());
    if (!m_directoryUrl.isEmpty())
        thupdate::Start(m_directoryUrl, this, this);
}

void TForm1::closeEvent(QCloseEvent *Event)
{
    FormClose();
    Event->accept();
}

void TForm1::FormClose()
{
    m_lookingUp.reset();
    // Silent: destroying a connection sends nothing and reports nothing.
    Phases.Stop(TStopReason::Closed);
}

void TForm1::CheckBox1Click()
{
    Memo1->setVisible(CheckBox1->isChecked());
}

// ---- Test run -------------------------------------------------------------------

void TForm1::Button1Click()
{
    if (!m_testing)
        StartTest();
    else
        StopTest();
}

void TForm1::StartTest()
{
    const TTestAddress Address = TTestAddress::Read(ComboBox1->currentText(), AnonymousPassword());
    // Only a download needs a file: an upload goes to the address's folder.
    const TDirectionChoice Direction = DirectionMenu->Choice();
    const bool Downloads = Direction != TDirectionChoice::Upload;
    if (Downloads ? !Address.NamesTestFile() : !Address.NamesTestFolder()) {
        ShowErrorBox(QStringLiteral("Tem de especificar um endereço de FTP para um ficheiro."));
        return;
    }
    // Another test, here or from quindral-cli, fills the line: this one
    // would measure what is left. A lock that cannot be made stops nothing.
    if (m_lock.Acquire() == TTestLock::TOutcome::Busy) {
        ShowErrorBox(m_lock.BusyText());
        return;
    }

    Chart1->Clear();
    m_rates.Reset();
    Button1->setText(QStringLiteral("&Parar"));
    ListBox1->clear();
    m_log->Clear();
    Label6->clear();
    Label7->clear();
    Label8->clear();
    Label9->setText(QLatin1String(Calculating));

    TTestSettings Settings;
    Settings.Address = Address;
    Settings.Connections = ConnectionCount();
    Settings.Rule = StopRuleMenu->Rule();
    Settings.MeasureLatency = MeasureLatencyAction->isChecked();
    Settings.Tls.PinnedFingerprints = LoadCertificatePins();
    Settings.AskToTrust = true;
    Settings.Binding.Interface = InterfaceMenu->Interface();
    m_testing = true;
    m_directionText = DirectionMenu->ChoiceText();
    m_familyText = FamilyMenu->ChoiceText();
    const QList<TTestPhase> Wanted = PhasesOf(Direction, FamilyMenu->Choice());
    const TSocketFamily Literal = FamilyOfAddress(Address.Parts.Host);
    if (FamilyMenu->Choice() == TFamilyChoice::Any)
        StartPhases(Settings, Wanted);
    else if (Literal == TSocketFamily::Any) {
        // As the command line does: the name is looked up once, and a family
        // it has no address of is left out and said so in the log.
        m_lookingUp = Settings;
        m_wantedPhases = Wanted;
        FamilyLookup.Start(Address.Parts.Host);
    } else if (FamiliesOf(FamilyMenu->Choice()).contains(Literal)) {
        // An address has one family: the test runs over that one, and says so.
        if (FamilyMenu->Choice() == TFamilyChoice::Both)
            m_log->Append(QStringLiteral("%1: só o nome de um servidor pode ser testado nas duas famílias; "
                                         "o teste é feito só em %2.")
                              .arg(LiteralText(Address.Parts.Host, Literal), FamilyText(Literal)));
        QList<TSocketFamily> Missing;
        StartPhases(Settings, PhasesWithAddresses(Wanted, {Address.Parts.Host}, Missing));
    } else {
        m_log->Append(LiteralOtherFamilyText(Address.Parts.Host, Literal, FamiliesOf(FamilyMenu->Choice()).value(0)));
        EndWithoutPhases();
    }
}

void TForm1::StartPhases(const TTestSettings &Settings, const QList<TTestPhase> &Wanted)
{
    Phases.Start(Settings, Wanted);
    m_phaseSummaries.clear(); // after the start, which settles an earlier upload still winding up
    // The tick starts over with the test: its first sample spans one whole
    // second from the press of the button.
    Timer1->start(int(TThroughputMeter::SampleSpanMs));
}

void TForm1::FamiliesLookedUp()
{
    if (!m_lookingUp)
        return; // stopped or closed meanwhile
    const TTestSettings Settings = *m_lookingUp;
    m_lookingUp.reset();
    QList<TSocketFamily> Missing;
    const QList<TTestPhase> Kept = PhasesWithAddresses(m_wantedPhases, FamilyLookup.Addresses(), Missing);
    for (TSocketFamily Family : std::as_const(Missing))
        m_log->Append(QStringLiteral("%1: %2").arg(Settings.Address.Parts.Host, NoAddressText(Family)));
    if (Kept.isEmpty())
        EndWithoutPhases();
    else
        StartPhases(Settings, Kept);
}

// Nothing ran: the log says why, and the window is ready for another test.
void TForm1::EndWithoutPhases()
{
    m_log->Flush();
    Label9->clear();
    ShowIdle();
}

// The value of the spin control: the integer in its text, 1 when there is
// none, and never outside what the control allows.
int TForm1::ConnectionCount() const
{
    bool Ok = false;
    const int Value = SpinEdit1->cleanText().toInt(&Ok);
    if (!Ok)
        return 1;
    return qBound(SpinEdit1->minimum(), Value, SpinEdit1->maximum());
}

void TForm1::StopTest()
{
    if (m_lookingUp) {
        m_lookingUp.reset();
        EndWithoutPhases();
        return;
    }
    const bool PhaseRuns = Run.IsRunning();
    Phases.Stop(TStopReason::Stopped);
    if (!PhaseRuns)
        ShowIdle(); // between phases: no phase ends to say so
}

// The stop by the user and the automatic one look the same; a closing window
// changes nothing on the screen. The end of a phase that another follows
// looks the same too, but for the button (PhaseEnded).
void TForm1::TestFinished(TStopReason Reason)
{
    m_log->Flush(); // the log keeps whatever came before the stop
    if (Reason == TStopReason::Closed)
        return;
    Label6->clear();
    if (Label9->text() == QLatin1String(Calculating))
        Label9->setText(QStringLiteral("Tempo insuficiente"));
}

// Each phase's figures start over from nothing; its line goes on from where
// the last one ended, in its direction's colour. A test of one download
// phase, the program's first kind of test, is not named.
void TForm1::PhaseStarting(int Index, const TTestPhase &Phase)
{
    m_phaseX = Chart1->NextX();
    Chart1->SetDirection(Phase.Direction);
    m_rates.Reset();
    ListBox1->clear();
    Label6->clear();
    Label7->clear();
    Label8->clear();
    Label9->setText(QLatin1String(Calculating));
    const int Count = Phases.PhaseCount();
    if (Count == 1 && Phase == TTestPhase{})
        return;
    const QString Title = Count > 1 ? PhaseTitle(Index, Count, Phase) : PhaseText(Phase);
    m_log->Append(Title);
    Label5->setText(QStringLiteral("%1 — %2").arg(Title, ProgramFooter()));
}

void TForm1::PhaseEnded(int, bool Last)
{
    if (Last && Run.StopReason() != TStopReason::Closed)
        ShowIdle();
}

// At once: the uploads confirm and delete their files in the background.
void TForm1::ShowIdle()
{
    m_testing = false;
    m_lock.Release();
    Button1->setText(QStringLiteral("&Iniciar"));
    Label5->setText(ProgramFooter());
}

// ---- Meter ----------------------------------------------------------------------

// In the colour of the connection's line on the chart.
void TForm1::AddListLine(int N, const QString &Line)
{
    auto *Item = new QListWidgetItem(Line);
    Item->setForeground(TSpeedChart::ConnectionColour(N));
    Item->setSizeHint(QSize(ListBox1->fontMetrics().horizontalAdvance(Line) + 4, ItemHeight));
    ListBox1->addItem(Item);
}

void TForm1::Timer1Timer()
{
    Run.Tick(); // shows its sample through ShowSample, and may stop the test
    // The next tick comes when the next sample is due. A plain 1000 ms timer
    // often lands at 999 ms on the millisecond tick, takes no sample and
    // leaves the seconds shown a whole second behind, again and again.
    if (Timer1->isActive())
        Timer1->start(int(Run.MsUntilNextTick()));
}

void TForm1::ShowSample(const TMeterSample &Sample)
{
    m_lastSample = Sample;
    ListBox1->clear();
    for (int i = 0; i < Sample.Counts.size(); ++i)
        AddListLine(i + 1, TSpeedTest::ConnectionPrefix(i + 1) + FormatSize(Sample.Counts[i], Separators));
    Label7->setText(FormatSize(int64_t(Sample.Total), Separators));
    Label8->setText(QString::number(Sample.ElapsedSeconds) + QStringLiteral(" segundos"));
    if (Sample.AverageRate)
        Label9->setText(FormatRate(*Sample.AverageRate, Separators));
    if (Sample.Sampled) {
        Label6->setText(FormatRate(Sample.CurrentRate, Separators));
        const double X = m_phaseX + double(Sample.ElapsedSeconds);
        Chart1->Append(X, double(Sample.CurrentRate / 1024));
        QList<double> Lines;
        for (uint64_t Rate : m_rates.Next(Sample.Counts, Sample.CurrentRate))
            Lines << double(Rate / 1024);
        Chart1->AppendConnections(X, Lines);
        if (Sample.LatencyMs)
            Chart1->AppendLatency(X, *Sample.LatencyMs);
    }
}

// ---- The chart's context menu -------------------------------------------------------

void TForm1::ShowConnectionLines(bool Visible)
{
    Chart1->SetConnectionLinesVisible(Visible);
    TSpeedChart::RememberConnectionLines(Visible);
}

// Takes effect at the next test; the line shows (or hides) at once.
void TForm1::MeasureLatency(bool On)
{
    Chart1->SetLatencyVisible(On);
    TSpeedChart::RememberLatency(On);
}

// At the window's size: a picture of the test someone can read when it is
// sent on, larger than the chart in the window.
void TForm1::SaveChartImage()
{
    const QString Suggested = QStringLiteral("quindral-%1.png")
                                  .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QString Path = AskSaveFileName(this, QStringLiteral("Guardar gráfico como imagem"), Suggested,
                                         QStringLiteral("Imagens PNG (*.png)"));
    if (Path.isEmpty())
        return;
    if (Chart1->RenderImage(size()).save(Path, "PNG"))
        return;
    ShowErrorBox(QStringLiteral("Não foi possível guardar a imagem em %1.").arg(QDir::toNativeSeparators(Path)));
}

void TForm1::CopyResult()
{
    const QString Text = ResultText();
    if (!Text.isEmpty())
        QGuiApplication::clipboard()->setText(Text);
}

// The summary's figures are the ones at the end; a running test has its
// latest sample instead.
TTestSummary TForm1::RunningSummary() const
{
    TTestSummary Summary = TTestSummary::Of(Run);
    Summary.BytesTotal = m_lastSample.Total;
    Summary.Seconds = m_lastSample.ElapsedSeconds;
    Summary.AverageRate = m_lastSample.AverageRate;
    // Over the time to that sample: the seconds shown number the samples
    // from 0, a second behind the time that has passed.
    Summary.Measure(Run, m_lastSample.Tick - Run.ClockTick());
    for (int i = 0; i < Summary.PerConnection.size(); ++i)
        Summary.PerConnection[i].Bytes = m_lastSample.Counts.value(i);
    return Summary;
}

// Every phase of the test so far, each under its name when there are more
// than one; the start is the first phase's.
QString TForm1::ResultText() const
{
    QList<TTestSummary> Summaries = m_phaseSummaries;
    if (Run.IsRunning())
        Summaries << RunningSummary();
    else if (!Run.IsSettled())
        Summaries << TTestSummary::Of(Run); // an upload winding up: its counts at the stop, for now
    if (Summaries.isEmpty())
        return QString();
    QStringList Lines{ProgramFooter(),
                      QStringLiteral("Início: %1")
                          .arg(Summaries.first().StartedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
                      QStringLiteral("Direção: %1").arg(m_directionText),
                      QStringLiteral("Protocolo IP: %1").arg(m_familyText)};
    const int Count = Phases.PhaseCount();
    for (int i = 0; i < Summaries.size(); ++i) {
        if (Count > 1)
            Lines << PhaseTitle(i, Count, Summaries[i].Phase());
        const bool Running = Run.IsRunning() && i + 1 == Summaries.size();
        Lines << SummaryLines(Summaries[i], Separators, Running);
        if (Summaries[i].Latency)
            Lines << LatencyLines(*Summaries[i].Latency, Separators);
    }
    return Lines.join(u'\n') + u'\n';
}

THistoryWindow *TForm1::ShowHistory()
{
    if (!m_historyWindow) {
        m_historyWindow = new THistoryWindow(m_history, Separators, this);
        m_historyWindow->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_historyWindow->show();
    m_historyWindow->raise();
    m_historyWindow->activateWindow();
    return m_historyWindow;
}

QMenu *TForm1::NewAddressMenu()
{
    QMenu *Menu = ComboBox1->lineEdit()->createStandardContextMenu();
    Menu->addSeparator();
    Menu->addAction(QStringLiteral("Servidores…"), this, &TForm1::ShowServers);
    return Menu;
}

// Probes the list as it is when opened; entries that come later are in the
// next one.
TServersDialog *TForm1::ShowServers()
{
    if (!m_serversDialog) {
        QStringList Entries;
        for (int Index = 0; Index < ComboBox1->count(); ++Index)
            Entries << ComboBox1->itemText(Index);
        // Probed the way the tests would go: over the one family chosen, by the device chosen.
        m_serversDialog = new TServersDialog(Entries, Separators, SingleFamilyOf(FamilyMenu->Choice()),
                                             TSocketBinding{InterfaceMenu->Interface(), {}}, this);
        m_serversDialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_serversDialog, &TServersDialog::AddressChosen, ComboBox1, &QComboBox::setEditText);
    }
    m_serversDialog->show();
    m_serversDialog->raise();
    m_serversDialog->activateWindow();
    return m_serversDialog;
}

// ---- Directory worker -------------------------------------------------------------

void TForm1::AddServerEntry(const QString &Entry)
{
    // Adding to an empty editable combo box would replace the typed text.
    const QString Typed = ComboBox1->currentText();
    ComboBox1->addItem(Entry);
    ComboBox1->setEditText(Typed);
}

void TForm1::HideNotice()
{
    Panel2->hide();
}

int TForm1::EntryCount() const
{
    return ComboBox1->count();
}

void TForm1::SelectEntry(int Index)
{
    if (Index < 0 || Index >= ComboBox1->count())
        return;
    ComboBox1->setCurrentIndex(Index);
    ComboBox1->setEditText(ComboBox1->itemText(Index));
}

int TForm1::RandomIndex(int Count)
{
    if (Count <= 0)
        return 0;
    return std::uniform_int_distribution<int>(0, Count - 1)(m_random);
}

void TForm1::FetchEnded(const TDirectoryOutcome &Outcome)
{
    ShowDirectoryOutcome(Outcome);
}
