#pragma once

#include "cli/clioptions.h"
#include "cli/directorychoice.h"
#include "cli/prometheusfile.h"
#include "cli/report.h"
#include "history/historyrecord.h"
#include "latency/serverranking.h"
#include "platform/testlock.h"
#include "speedtest/familylookup.h"
#include "speedtest/phasedtest.h"
#include "speedtest/speedtest.h"
#include "speedtest/testsummary.h"

#include <QObject>
#include <QTextStream>
#include <QTimer>
#include <memory>

class THistoryRecorder;
class TSignalWatcher;

// quindral-cli's whole run: picks the address (given, or a random entry of
// the server directory, or with --nearest the one with the shortest connect), runs one test on the speed-test library (a phase
// for each direction asked, each reported and recorded as a test), ticks it
// once a second, writes the report, judges each phase by the thresholds
// given, writes the metrics file when asked, and ends with the exit code, the
// first that applies: 130 stopped by SIGINT or SIGTERM, 2 a bad address, 1
// the test failed (no data; the summary says why) or the metrics file could
// not be written, 3 a threshold was missed, 0 data moved in some phase. An
// upload's files are confirmed and deleted before the program ends. A test
// started while another runs (here or in the window) ends at once with 1.
class TCliRunner : public QObject
{
    Q_OBJECT

public:
    static constexpr int ExitOk = 0;
    static constexpr int ExitFailed = 1;
    static constexpr int ExitUsage = 2;
    static constexpr int ExitThresholdMissed = 3;
    static constexpr int ExitInterrupted = 130;

    TCliRunner(const TCliOptions &Options, QTextStream &Out, QTextStream &Err, bool Terminal);
    ~TCliRunner() override;

    void Begin();

signals:
    void Done(int ExitCode);

private:
    void DirectoryEnded();
    void ServersRanked();
    void StartTest(const QString &Address, int BadAddressExit);
    bool FamiliesFit(const TTestAddress &Address);
    void FamiliesLookedUp();
    void StartClock();
    void TickTest();
    void ChainsEnded();
    void TestFinished(TStopReason Reason);
    void TestSettled();
    void PhaseStarting(int Index, const TTestPhase &Phase);
    void PhasesEnded();
    void EndRun();
    void Finish(int ExitCode);
    bool WriteMetrics();
    void Interrupted();
    void Diagnostic(const QString &Line);
    void SaveToHistory();

    const TCliOptions m_options;
    QTextStream &m_out;
    QTextStream &m_err;
    std::unique_ptr<TReport> m_report;
    TDirectoryChoice m_directory;
    TServerRanking m_ranking; // with --nearest, of the directory's entries
    TSpeedTest m_run;
    TPhasedTest m_phases{m_run};
    TFamilyLookup m_familyLookup;      // with a family asked for, which ones the host name has
    TTestSettings m_settings;          // of the test, while its host name is looked up
    std::unique_ptr<THistoryRecorder> m_recorder; // none with --no-history
    std::optional<THistoryRecord> m_recorded;      // the ended test, until it is saved
    QList<TTestSummary> m_summaries;               // each phase's, as it ended
    bool m_thresholdMissed = false;
    TMetricLabels m_labels;                        // of the address tested
    QTimer m_tick;
    std::unique_ptr<TSignalWatcher> m_signals;
    bool m_interrupted = false;
    TTestLock m_lock; // held until the program ends: one test at a time
};
