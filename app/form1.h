#pragma once

#include "directory/directoryview.h"
#include "platform/testlock.h"
#include "speedtest/connectionrates.h"
#include "speedtest/familylookup.h"
#include "speedtest/phasedtest.h"
#include "speedtest/quantityformat.h"
#include "speedtest/speedtest.h"
#include "speedtest/testsummary.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <random>

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineSeries;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTimer;
class TLogAppender;
class TSpeedChart;
class TDirectionMenu;
class TFamilyMenu;
class TInterfaceMenu;
class TStopRuleMenu;
class THistoryWindow;
class TServersDialog;
class THistoryWriter;

// The main window: starts and stops a test of several parallel downloads
// (or uploads, or both in turn) and once a second shows what all of them
// moved. The test itself (the connections, their request chain, the meter)
// is the window's TSpeedTest, run phase by phase by its TPhasedTest; the
// window ticks it and shows what it reports. It also receives the server
// list from the directory worker it starts when it is created.
class TForm1 : public QWidget, public TDirectoryView
{
    Q_OBJECT

public:
    // The window of the program: fetches the directory from the build-time
    // address.
    TForm1();
    // The same window fetching from `DirectoryUrl`; an empty address fetches
    // nothing and leaves the notice up (for tests and the screenshot tool).
    explicit TForm1(const QString &DirectoryUrl, QWidget *Parent = nullptr);
    ~TForm1() override;

    // ---- Controls ----------------------------------------------------------
    // Each keeps its name; the comment says what it shows.
    TSpeedChart *Chart1 = nullptr;      // the chart: one point a second, the current speed in KB/s
    QLineSeries *Series1 = nullptr;     // the chart's line of the total speed
    QPlainTextEdit *Memo1 = nullptr;    // the log: every connection's commands, replies and notes
    QFrame *Panel1 = nullptr;           // the panel of the four figures below
    QLabel *Label3 = nullptr;           // caption "Velocidade actual:"
    QLabel *Label6 = nullptr;           // the current speed
    QLabel *Label4 = nullptr;           // caption "Descarregado:"
    QLabel *Label7 = nullptr;           // the bytes received by all connections
    QLabel *Label12 = nullptr;          // caption "Tempo:"
    QLabel *Label8 = nullptr;           // the seconds of the test
    QLabel *Label10 = nullptr;          // caption "Velocidade média:"
    QLabel *Label9 = nullptr;           // the average speed, after the warm-up
    QListWidget *ListBox1 = nullptr;    // the bytes of each connection, one line each
    QLabel *Label2 = nullptr;           // caption "&FTP:"
    QComboBox *ComboBox1 = nullptr;     // the test address: typed, or picked from the directory's list
    QLabel *Label1 = nullptr;           // caption "&Número de ligações simultâneas:"
    QSpinBox *SpinEdit1 = nullptr;      // how many connections the next test opens
    QCheckBox *CheckBox1 = nullptr;     // "&Ver log": the log in place of the chart
    QPushButton *Button1 = nullptr;     // "&Iniciar", or "&Parar" while a test runs
    QFrame *Bevel1 = nullptr;           // the line above the footer
    QLabel *Label5 = nullptr;           // the footer: "Quindral" and the version, after the phase that runs
    QFrame *Panel2 = nullptr;           // the notice shown while the directory is fetched
    QLabel *Panel2Notice = nullptr;     // its text, "A obter lista de ftps para teste..."
    QTimer *Timer1 = nullptr;           // the once-a-second tick of the meter

    // ---- The chart's context menu (right click) and its shortcuts ------------
    QAction *ConnectionLinesAction = nullptr; // "Mostrar velocidade por ligação"
    TStopRuleMenu *StopRuleMenu = nullptr;    // "Fim do teste": how the next test ends
    TDirectionMenu *DirectionMenu = nullptr;  // "Direção": what the next test measures
    TFamilyMenu *FamilyMenu = nullptr;        // "Protocolo IP": over which address family
    TInterfaceMenu *InterfaceMenu = nullptr;  // "Interface de rede": by which device
    QAction *SaveImageAction = nullptr;       // "Guardar gráfico como imagem…"
    QAction *CopyResultAction = nullptr;      // "Copiar resultado"
    QAction *HistoryAction = nullptr;         // "Histórico…"
    QAction *MeasureLatencyAction = nullptr;  // "Medir latência"

    // ---- Test state --------------------------------------------------------
    TSpeedTest Run;
    TPhasedTest Phases{Run}; // the test's phases, one after the other on Run
    TFamilyLookup FamilyLookup; // which families the host has, before a test of chosen families

    // The user's number marks, read when the window is created.
    TNumberSeparators Separators;

    // ---- Handlers ----------------------------------------------------------
    void FormCreate();
    void FormClose();
    void CheckBox1Click();
    void Button1Click();
    void Timer1Timer();
    void ShowConnectionLines(bool Visible);
    void SaveChartImage();
    void CopyResult();
    void MeasureLatency(bool On);
    THistoryWindow *ShowHistory();
    // "Servidores…": the address list by connect time; a double-click puts
    // an address in the box.
    TServersDialog *ShowServers();
    // The address box's context menu: the line editor's own, then
    // "Servidores…". The caller owns it.
    QMenu *NewAddressMenu();

    // The current or last test as plain text; empty before the first test.
    QString ResultText() const;

    // ---- What the directory worker needs (main thread) ----------------------
    void AddServerEntry(const QString &Entry) override;
    void HideNotice() override;
    int EntryCount() const override;
    void SelectEntry(int Index) override;
    int RandomIndex(int Count) override;
    void FetchEnded(const TDirectoryOutcome &Outcome) override;

    // Where every ended test with a sample is saved, off the window's thread.
    THistoryWriter *History() const { return m_history; }

    static QString AnonymousPassword();
    static QString DirectoryUrl();

protected:
    void closeEvent(QCloseEvent *Event) override;

private:
    void CreateControls();
    void CreatePanel1();
    void CreateBottomRow();
    void CreateFooter();
    void CreatePanel2();
    void CreateChartActions();
    void SetFocusOrder();
    void CentreOnDesktop();

    void StartTest();
    void StopTest();
    void StartPhases(const TTestSettings &Settings, const QList<TTestPhase> &Wanted);
    void FamiliesLookedUp();
    void EndWithoutPhases();
    void ShowSample(const TMeterSample &Sample);
    void TestFinished(TStopReason Reason);
    void PhaseStarting(int Index, const TTestPhase &Phase);
    void PhaseEnded(int Index, bool Last);
    void ShowIdle();
    int ConnectionCount() const;
    void AddListLine(int N, const QString &Line);
    TTestSummary RunningSummary() const;

    TLogAppender *m_log = nullptr;
    QString m_directoryUrl;
    THistoryWriter *m_history = nullptr;
    QPointer<THistoryWindow> m_historyWindow;
    QPointer<TServersDialog> m_serversDialog;
    TConnectionRates m_rates;
    TMeterSample m_lastSample; // the running test's latest, for ResultText
    // From the start until the last phase ends or the user stops; the
    // uploads' wind-up is not waited for.
    bool m_testing = false;
    // The settings of a test waiting for its host's lookup; the lookup of a
    // test stopped or closed meanwhile starts nothing.
    std::optional<TTestSettings> m_lookingUp;
    QList<TTestPhase> m_wantedPhases; // of the test waiting for the lookup
    TTestLock m_lock; // held from the start of a test until the window shows it idle
    QString m_directionText;             // the choice the test runs, for ResultText
    QString m_familyText;                // likewise, the family's
    QList<TTestSummary> m_phaseSummaries; // each ended phase of the test, in order
    double m_phaseX = 0; // where the phase's seconds start on the chart
    std::mt19937 m_random;
};
