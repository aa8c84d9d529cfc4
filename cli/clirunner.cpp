#include "cli/clirunner.h"

#include "cli/serverlatencyline.h"
#include "directory/filever.h"
#include "directory/thupdate.h"
#include "history/historyrecorder.h"
#include "history/historystore.h"
#include "platform/signalwatcher.h"
#include "speedtest/latencytext.h"
#include "speedtest/familycomparison.h"
#include "speedtest/testsummary.h"

#include <csignal>

TCliRunner::TCliRunner(const TCliOptions &Options, QTextStream &Out, QTextStream &Err, bool Terminal)
    : m_options(Options)
    , m_out(Out)
    , m_err(Err)
    , m_report(TReport::Make(Options.Format, Out, Terminal))
    , m_signals(std::make_unique<TSignalWatcher>(QList<int>{SIGINT, SIGTERM}))
{
    m_report->Binding = Options.Binding;
    m_labels.Connections = Options.Connections;
    // Made before the runner's own handlers: the record is ready when
    // TestSettled comes to save it, after the report.
    if (!Options.NoHistory) {
        m_recorder = std::make_unique<THistoryRecorder>(m_run);
        connect(m_recorder.get(), &THistoryRecorder::Recorded, this,
                [this](const THistoryRecord &Record) { m_recorded = Record; });
    }
    m_tick.setTimerType(Qt::PreciseTimer);
    m_tick.setSingleShot(true);
    connect(&m_tick, &QTimer::timeout, this, &TCliRunner::TickTest);
    connect(m_signals.get(), &TSignalWatcher::Received, this, &TCliRunner::Interrupted);
    connect(&m_directory, &TDirectoryChoice::Ended, this, &TCliRunner::DirectoryEnded);
    connect(&m_ranking, &TServerRanking::Finished, this, &TCliRunner::ServersRanked);
    connect(&m_familyLookup, &TFamilyLookup::Done, this, &TCliRunner::FamiliesLookedUp);
    connect(&m_run, &TSpeedTest::Sampled, this, [this](const TMeterSample &Sample) {
        if (!Sample.Sampled)
            return; // one row per second: a tick that took no sample adds nothing
        QStringList States;
        for (const TConnectionRecord &Record : m_run.Records())
            States << ConnectionStateName(Record.State);
        m_report->Sample(Sample, States);
    });
    connect(&m_run, &TSpeedTest::AllChainsEnded, this, &TCliRunner::ChainsEnded);
    connect(&m_run, &TSpeedTest::ClockStarted, this, &TCliRunner::StartClock);
    connect(&m_run, &TSpeedTest::Finished, this, &TCliRunner::TestFinished);
    connect(&m_run, &TSpeedTest::Settled, this, &TCliRunner::TestSettled);
    connect(&m_phases, &TPhasedTest::PhaseStarting, this, &TCliRunner::PhaseStarting);
    connect(&m_phases, &TPhasedTest::Ended, this, &TCliRunner::PhasesEnded);
    if (Options.Log)
        connect(&m_run, &TSpeedTest::LogLine, this, &TCliRunner::Diagnostic);
}

TCliRunner::~TCliRunner() = default;

void TCliRunner::Diagnostic(const QString &Line)
{
    m_err << Line << '\n';
    m_err.flush();
}

void TCliRunner::Begin()
{
    // A second test would measure what the first leaves of the line: it is
    // refused before anything is sent, and leaves the metrics file to the
    // test that runs. A lock that cannot be made stops nothing.
    if (!m_options.ListServers) {
        switch (m_lock.Acquire()) {
        case TTestLock::TOutcome::Busy:
            Diagnostic(m_lock.BusyText());
            emit Done(ExitFailed);
            return;
        case TTestLock::TOutcome::Unavailable:
            Diagnostic(m_lock.Problem());
            break;
        case TTestLock::TOutcome::Held:
            break;
        }
    }
    if (m_options.Address.isEmpty())
        m_directory.Fetch(m_options.DirectoryUrl.isEmpty() ? thupdate::DefaultDirectoryUrl() : m_options.DirectoryUrl,
                          SingleFamilyOf(m_options.Families), m_options.Binding);
    else
        StartTest(m_options.Address, ExitUsage);
}

// The window's boxes become a line on stderr each, never a prompt: the
// failure ends the run, a newer version is only mentioned.
void TCliRunner::DirectoryEnded()
{
    const TDirectoryOutcome &Outcome = m_directory.Outcome;
    if (Outcome.Failed())
        Diagnostic(Outcome.Failure.Text);
    else if (Outcome.NewVersionAnnounced())
        Diagnostic(TDirectoryOutcome::NewVersionText());
    if (m_interrupted)
        return;
    if (Outcome.Failed()) {
        Finish(ExitFailed);
        return;
    }
    if (m_options.ListServers && !m_options.Nearest) {
        for (const QString &Entry : std::as_const(m_directory.Entries))
            m_out << Entry << '\n';
        m_out.flush();
        emit Done(ExitOk);
        return;
    }
    if (m_directory.Selected < 0 && !m_options.ListServers) {
        Diagnostic(QStringLiteral("A lista de ftps para teste está vazia."));
        Finish(ExitFailed);
        return;
    }
    if (m_options.Nearest) {
        QList<TServerTarget> Targets;
        for (const QString &Entry : std::as_const(m_directory.Entries))
            Targets << ServerTargetOf(Entry);
        m_ranking.Start(Targets, SingleFamilyOf(m_options.Families), m_options.Binding);
        return;
    }
    const QString Address = m_directory.Entries.at(m_directory.Selected);
    Diagnostic(QStringLiteral("Servidor: %1").arg(TTestAddress::Read(Address, QString()).Shown));
    StartTest(Address, ExitFailed);
}

// Nearest first, the unreachable last. A list of which nothing answered
// ends the run as a failed test would: there is nothing to test or trust.
void TCliRunner::ServersRanked()
{
    if (m_interrupted)
        return;
    const QList<TServerLatency> Ranked = m_ranking.Ranked();
    const bool NoneReachable = !Ranked.isEmpty() && !Ranked.first().Reachable();
    if (m_options.ListServers) {
        for (const TServerLatency &Server : Ranked)
            m_out << ServerLatencyLine(Server, m_options.Format) << '\n';
        m_out.flush();
    }
    if (NoneReachable) {
        Diagnostic(QStringLiteral("Nenhum servidor da lista respondeu em %1 s: estão todos inacessíveis.")
                       .arg(TServerRanking::DeadlineMs / 1000));
        Finish(ExitFailed);
        return;
    }
    if (m_options.ListServers) {
        emit Done(ExitOk);
        return;
    }
    const TServerLatency &Nearest = Ranked.first();
    Diagnostic(QStringLiteral("Servidor mais próximo: %1 (%2)")
                   .arg(TTestAddress::Read(Nearest.Entry, QString()).Shown,
                        FormatMs(Nearest.Ms, SystemNumberSeparators())));
    StartTest(Nearest.Entry, ExitFailed);
}

void TCliRunner::StartTest(const QString &Address, int BadAddressExit)
{
    TTestSettings Settings;
    Settings.Address = TTestAddress::Read(Address, AnonymousPassword());
    m_labels = TMetricLabels::Of(Settings.Address, m_options.Connections);
    // Only a download needs a file: an upload goes to the address's folder.
    const bool Downloads = m_options.Direction != TDirectionChoice::Upload;
    if (Downloads ? !Settings.Address.NamesTestFile() : !Settings.Address.NamesTestFolder()) {
        Diagnostic(QStringLiteral("Tem de especificar um endereço de FTP para um ficheiro."));
        Finish(BadAddressExit);
        return;
    }
    // The window lets the connection fail on its log; here nothing is sent
    // to an address the socket could never reach.
    if (const QString Problem = Settings.Address.ReachProblem(); !Problem.isEmpty()) {
        Diagnostic(Problem);
        Finish(BadAddressExit);
        return;
    }
    if (!FamiliesFit(Settings.Address)) {
        Finish(BadAddressExit);
        return;
    }
    Settings.Connections = m_options.Connections;
    Settings.Passive = !m_options.Active;
    Settings.Binding = m_options.Binding;
    Settings.Rule = m_options.Rule;
    Settings.MeasureLatency = !m_options.NoLatency;
    Settings.Tls.CaFile = m_options.CaFile;
    Settings.Tls.Insecure = m_options.Insecure;
    m_settings = Settings;
    const bool Literal = FamilyOfAddress(Settings.Address.Parts.Host) != TSocketFamily::Any;
    if (m_options.Families == TFamilyChoice::Any || Literal)
        m_phases.Start(Settings, PhasesOf(m_options.Direction, m_options.Families));
    else
        m_familyLookup.Start(Settings.Address.Parts.Host);
}

// An address literal has one family: it can be tested over that one only.
bool TCliRunner::FamiliesFit(const TTestAddress &Address)
{
    const TSocketFamily Literal = FamilyOfAddress(Address.Parts.Host);
    if (Literal == TSocketFamily::Any || m_options.Families == TFamilyChoice::Any)
        return true;
    if (m_options.Families == TFamilyChoice::Both) {
        Diagnostic(QStringLiteral("%1: só o nome de um servidor pode ser testado nas duas famílias (--family both).")
                       .arg(LiteralText(Address.Parts.Host, Literal)));
        return false;
    }
    if (FamiliesOf(m_options.Families) == QList<TSocketFamily>{Literal})
        return true;
    Diagnostic(LiteralOtherFamilyText(Address.Parts.Host, Literal, FamiliesOf(m_options.Families).value(0)));
    return false;
}

// The phases of a family the name has no address of are left out, each
// said once; the other family still runs.
void TCliRunner::FamiliesLookedUp()
{
    if (m_interrupted)
        return;
    QList<TSocketFamily> Missing;
    const QList<TTestPhase> Phases =
        PhasesWithAddresses(PhasesOf(m_options.Direction, m_options.Families), m_familyLookup.Addresses(), Missing);
    for (TSocketFamily Family : std::as_const(Missing))
        Diagnostic(QStringLiteral("%1: %2").arg(m_settings.Address.Parts.Host, NoAddressText(Family)));
    if (Phases.isEmpty()) {
        Finish(ExitFailed);
        return;
    }
    m_phases.Start(m_settings, Phases);
}

void TCliRunner::PhaseStarting(int Index, const TTestPhase &Phase)
{
    m_report->PhaseStarting(Index, m_phases.PhaseCount(), Phase);
    StartClock();
}

void TCliRunner::StartClock()
{
    m_tick.start(int(TThroughputMeter::SampleSpanMs));
}

void TCliRunner::TickTest()
{
    m_run.Tick();
    if (m_run.IsRunning())
        m_tick.start(int(m_run.MsUntilNextTick()));
}

// Nothing more can arrive: one last sample with the final bytes, then the end.
void TCliRunner::ChainsEnded()
{
    m_run.Tick();
    if (m_run.IsRunning())
        m_run.Stop(m_run.ChainsEndedReason());
}

void TCliRunner::Interrupted()
{
    m_interrupted = true;
    if (m_phases.IsRunning())
        m_phases.Stop(TStopReason::Stopped); // the summary follows from TestSettled
    else if (!m_run.IsWindingUp())
        Finish(ExitInterrupted);
}

void TCliRunner::TestFinished(TStopReason)
{
    m_tick.stop();
}

// An upload's summary waits for its wind-up: its bytes are what the server holds.
void TCliRunner::TestSettled()
{
    const TTestSummary Summary = TTestSummary::Of(m_run);
    m_summaries << Summary;
    const QList<TThresholdCheck> Checks = CheckThresholds(m_options.Thresholds, Summary);
    m_report->Summary(Summary, Checks);
    if (Summary.StopReason == TStopReason::Limit && !Summary.AverageRate)
        Diagnostic(QStringLiteral("A ligação é rápida demais para o limite de bytes: o teste acabou antes de haver "
                                  "uma média. Experimente --duration 15 ou --until-stable."));
    const TNumberSeparators Separators = SystemNumberSeparators();
    for (const TThresholdCheck &Check : Checks) {
        if (!Check.Met)
            Diagnostic(Check.MissText(Separators));
    }
    m_thresholdMissed = m_thresholdMissed || !AllMet(Checks);
    if (m_recorded) {
        m_recorded->Thresholds = ThresholdsVerdict(Checks);
        m_recorded->MinRateBps = RateLimit(Checks);
    }
    SaveToHistory();
}

// The files uploads left are confirmed and deleted before the program ends;
// each connection bounds its own wait.
void TCliRunner::PhasesEnded()
{
    if (const std::optional<TFamilyComparison> Comparison = TFamilyComparison::Of(m_summaries))
        m_report->Comparison(*Comparison);
    if (m_run.IsWindingUp())
        connect(&m_run, &TSpeedTest::WoundUp, this, &TCliRunner::EndRun, Qt::SingleShotConnection);
    else
        EndRun();
}

void TCliRunner::EndRun()
{
    if (m_interrupted)
        Finish(ExitInterrupted);
    else if (!m_phases.MovedData())
        Finish(ExitFailed);
    else
        Finish(m_thresholdMissed ? ExitThresholdMissed : ExitOk);
}

// Every test tried leaves its metrics, a failed one included: a monitor then
// sees quindral_test_success 0 rather than last night's figures. A file that
// cannot be written turns any lesser outcome into 1.
void TCliRunner::Finish(int ExitCode)
{
    if (!m_options.PrometheusPath.isEmpty() && !WriteMetrics() && ExitCode != ExitInterrupted
        && ExitCode != ExitUsage)
        ExitCode = ExitFailed;
    emit Done(ExitCode);
}

bool TCliRunner::WriteMetrics()
{
    QString Error;
    const QByteArray Text = prometheusfile::Text(m_labels, m_summaries, QDateTime::currentDateTimeUtc());
    if (prometheusfile::Write(m_options.PrometheusPath, Text, Error))
        return true;
    Diagnostic(Error);
    return false;
}

// The report is out before the file is touched; a failure to save is one
// line on stderr and changes neither the report nor the exit code.
void TCliRunner::SaveToHistory()
{
    if (!m_recorded)
        return;
    THistoryStore Store;
    if (!Store.Notice().isEmpty())
        Diagnostic(Store.Notice());
    if (!Store.Save(*m_recorded))
        Diagnostic(Store.Problem());
    m_recorded.reset();
}
