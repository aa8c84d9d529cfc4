// How the main window holds up: (1) the speed chart's append cost through a
// one-hour test (3600 points), first 100 against last 100, beside a peer that
// rebuilds the whole series per point; (2) with ten connections downloading
// from a local vsftpd at full loopback speed, the meter's tick drift and the
// event loop's latency (a queued call and a typed key), beside the same
// window idle. Results: bench/RESULTS.md.
//
//   window_bench [seconds per phase, default 15] [--pin] [--clock=SECONDS, default 60]
//
// (3) "Tempo" against the wall clock over one long test, with the test idle
// (a server that never greets) and with ten connections at full speed.
//
// Each phase runs the window in a plain event loop, as the program does. Beside
// the latencies it prints how much of the phase the window's thread spent on a
// core and waiting for one: on this 2-core machine the ten vsftpd senders and
// the window compete for the cores, and the waits make the latency tail.
// --pin keeps the server's processes on CPU 1 and the window on CPU 0.

#include "app/form1.h"
#include "platform/messagebox.h"
#include "realftpserver.h"
#include "app/speedchart.h"

#include <QApplication>
#include <QChart>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTcpServer>
#include <QTimer>
#include <QValueAxis>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

QElapsedTimer Clock;

double Ms(qint64 Ns)
{
    return double(Ns) / 1e6;
}

double Mean(const QList<qint64> &V, qsizetype From, qsizetype Count)
{
    double Sum = 0;
    for (qsizetype i = From; i < From + Count; ++i)
        Sum += double(V[i]);
    return Sum / double(Count);
}

qint64 Percentile(QList<qint64> V, double P)
{
    if (V.isEmpty())
        return 0;
    std::sort(V.begin(), V.end());
    return V[qsizetype(std::min<double>(double(V.size() - 1), std::floor(P * double(V.size()))))];
}

double SpeedAt(int X)
{
    return std::floor(1400 + 150 * std::sin(X / 7.0) + (X * 37 % 11) * 8);
}

// The peer: what a chart without running extremes does per point, rebuild the
// series and scan it for the maximum.
class TNaiveChart : public QChartView
{
public:
    TNaiveChart()
    {
        auto *Chart = new QChart;
        m_series = new QLineSeries;
        Chart->addSeries(m_series);
        m_x = new QValueAxis;
        m_y = new QValueAxis;
        Chart->addAxis(m_x, Qt::AlignBottom);
        Chart->addAxis(m_y, Qt::AlignLeft);
        m_series->attachAxis(m_x);
        m_series->attachAxis(m_y);
        setChart(Chart);
    }
    void Append(double X, double Y)
    {
        QList<QPointF> Points = m_series->points();
        Points.append(QPointF(X, Y));
        m_series->replace(Points);
        double Max = 0;
        for (const QPointF &P : Points)
            Max = std::max(Max, P.y());
        m_x->setRange(0, std::max(X, 1.0));
        m_y->setRange(0, std::max(Max, 1.0));
    }

private:
    QLineSeries *m_series;
    QValueAxis *m_x;
    QValueAxis *m_y;
};

struct TAppendTimes
{
    QList<qint64> Append;  // the append call
    QList<qint64> Repaint; // the synchronous repaint that follows it
};

template <typename Chart> TAppendTimes TimeAppends(Chart &View, int Points)
{
    View.resize(453, 250);
    View.show();
    if (!QTest::qWaitForWindowExposed(&View))
        std::fprintf(stderr, "chart window not exposed\n");
    TAppendTimes T;
    QElapsedTimer E;
    for (int X = 0; X < Points; ++X) {
        E.start();
        View.Append(X, SpeedAt(X));
        T.Append << E.nsecsElapsed();
        E.start();
        QCoreApplication::processEvents(); // the chart's own deferred updates
        View.viewport()->repaint();
        T.Repaint << E.nsecsElapsed();
    }
    return T;
}

void ChartBench()
{
    const int Points = 3600;
    TSpeedChart Ours;
    const TAppendTimes O = TimeAppends(Ours, Points);
    TNaiveChart Naive;
    const TAppendTimes N = TimeAppends(Naive, Points);
    // Work can move between the append and the paint that shows it, so the
    // per-point cost is their sum.
    const auto Sum = [](const TAppendTimes &T) {
        QList<qint64> V;
        for (qsizetype i = 0; i < T.Append.size(); ++i)
            V << T.Append[i] + T.Repaint[i];
        return V;
    };
    std::printf("chart, %d points: mean per point (us) of points 0-99 / 1750-1849 / 3500-3599\n", Points);
    auto Row = [Points](const char *Name, const QList<qint64> &V) {
        const double First = Mean(V, 0, 100) / 1e3;
        const double Middle = Mean(V, Points / 2 - 50, 100) / 1e3;
        const double Last = Mean(V, Points - 100, 100) / 1e3;
        std::printf("  %-30s %9.1f %9.1f %9.1f  last/first %.2f\n", Name, First, Middle, Last, Last / First);
        return Last;
    };
    const double OursAppend = Row("TSpeedChart append", O.Append);
    Row("TSpeedChart repaint", O.Repaint);
    const double OursTotal = Row("TSpeedChart append + repaint", Sum(O));
    const double NaiveAppend = Row("peer (replace) append", N.Append);
    Row("peer (replace) repaint", N.Repaint);
    const double NaiveTotal = Row("peer append + repaint", Sum(N));
    std::printf("  last 100 points, peer / TSpeedChart: append %.1f, append + repaint %.1f\n",
                NaiveAppend / OursAppend, NaiveTotal / OursTotal);
}

// ---- Under load ------------------------------------------------------------------

struct TPhase
{
    QList<qint64> TickIntervals; // between Timer1 firings
    QList<qint64> QueuedLatency; // posted call until it runs
    QList<qint64> KeyLatency;    // posted key press until the line edit gets it
    QList<qint64> ProbeLateness; // a 50 ms timer's interval beyond 50 ms
    int Tests = 0;
    qint64 Bytes = 0;
    double CpuSeconds = 0;   // of the window's thread
    long Preemptions = 0;    // involuntary context switches of that thread
    double RunQueueSeconds = 0;
};

struct TThreadUsage
{
    double CpuSeconds = 0;
    long Preemptions = 0;
    double RunQueueSeconds = 0; // runnable, waiting for a core
};

TThreadUsage ThreadUsage()
{
    rusage Usage{};
    getrusage(RUSAGE_THREAD, &Usage);
    const auto Seconds = [](const timeval &T) { return double(T.tv_sec) + double(T.tv_usec) / 1e6; };
    TThreadUsage Result{Seconds(Usage.ru_utime) + Seconds(Usage.ru_stime), Usage.ru_nivcsw, 0};
    // Linux: nanoseconds on a core, nanoseconds waiting in the run queue, slices.
    QFile Stat(QStringLiteral("/proc/thread-self/schedstat"));
    if (Stat.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> Fields = Stat.readAll().simplified().split(' ');
        if (Fields.size() >= 2)
            Result.RunQueueSeconds = Fields[1].toDouble() / 1e9;
    }
    return Result;
}

// Times the key presses posted to the address field.
class TKeyProbe : public QObject
{
public:
    QList<qint64> *Latency = nullptr;
    qint64 PostedAt = -1;

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override
    {
        if (Event->type() == QEvent::KeyPress && PostedAt >= 0 && Latency) {
            *Latency << Clock.nsecsElapsed() - PostedAt;
            PostedAt = -1;
        }
        return QObject::eventFilter(Watched, Event);
    }
};

qint64 ConnectionBytes(const TForm1 &Form)
{
    qint64 Sum = 0;
    for (const TTestSession *C : Form.Run.Sessions())
        Sum += C ? C->ByteCount() : 0;
    return Sum;
}

TPhase RunPhase(TForm1 &Form, const QString &Address, int Seconds, bool Load)
{
    TPhase Phase;
    qint64 LastTick = -1;
    auto TickConnection = QObject::connect(Form.Timer1, &QTimer::timeout, [&] {
        const qint64 Now = Clock.nsecsElapsed();
        if (LastTick >= 0)
            Phase.TickIntervals << Now - LastTick;
        LastTick = Now;
    });

    QLineEdit *Edit = Form.ComboBox1->lineEdit();
    TKeyProbe Keys;
    Keys.Latency = &Phase.KeyLatency;
    Edit->installEventFilter(&Keys);
    bool Backspace = false;
    QTimer Probe;
    Probe.setInterval(50);
    Probe.setTimerType(Qt::PreciseTimer);
    qint64 LastProbe = -1;
    QObject::connect(&Probe, &QTimer::timeout, [&] {
        const qint64 Posted = Clock.nsecsElapsed();
        if (LastProbe >= 0)
            Phase.ProbeLateness << std::max<qint64>(0, Posted - LastProbe - 50000000);
        LastProbe = Posted;
        QMetaObject::invokeMethod(
            &Probe, [&Phase, Posted] { Phase.QueuedLatency << Clock.nsecsElapsed() - Posted; },
            Qt::QueuedConnection);
        // Typing into the address field: one character, then it is taken back.
        if (Keys.PostedAt < 0) {
            Keys.PostedAt = Clock.nsecsElapsed();
            const auto Key = Backspace ? Qt::Key_Backspace : Qt::Key_X;
            QCoreApplication::postEvent(Edit, new QKeyEvent(QEvent::KeyPress, Key, Qt::NoModifier,
                                                            Backspace ? QString() : QStringLiteral("x")));
            Backspace = !Backspace;
        }
    });
    Probe.start();

    // A stopped test (the meter stops it past 200 MiB) is started again at once.
    qint64 SeenBytes = 0;
    QTimer Restart;
    Restart.setInterval(20);
    QObject::connect(&Restart, &QTimer::timeout, [&] {
        if (!Form.Run.Sessions().isEmpty()) {
            SeenBytes = ConnectionBytes(Form);
            return;
        }
        Phase.Bytes += SeenBytes;
        SeenBytes = 0;
        Form.ComboBox1->setEditText(Address);
        Form.Button1Click();
        ++Phase.Tests;
    });
    if (Load)
        Restart.start();

    // The window's own kind of loop. Not QTest::qWait: it sleeps up to 10 ms
    // between passes over the events, which would show up as tick drift and
    // hold the sockets back.
    QEventLoop Loop;
    QTimer::singleShot(Seconds * 1000, Qt::PreciseTimer, &Loop, &QEventLoop::quit);
    const TThreadUsage Before = ThreadUsage();
    Loop.exec();
    const TThreadUsage After = ThreadUsage();
    Phase.CpuSeconds = After.CpuSeconds - Before.CpuSeconds;
    Phase.Preemptions = After.Preemptions - Before.Preemptions;
    Phase.RunQueueSeconds = After.RunQueueSeconds - Before.RunQueueSeconds;
    Restart.stop();
    Probe.stop();
    Phase.Bytes += SeenBytes;
    if (!Form.Run.Sessions().isEmpty())
        Form.Button1Click();
    Edit->removeEventFilter(&Keys);
    QObject::disconnect(TickConnection);
    return Phase;
}

void PrintPhase(const char *Name, const TPhase &P, int Seconds)
{
    QList<qint64> Drift;
    for (qint64 I : P.TickIntervals)
        Drift << std::llabs(I - 1000000000);
    std::printf("  %-5s ticks %3lld  drift mean %6.2f max %6.2f ms | queued call p50 %6.3f p99 %6.3f max %7.3f ms"
                " | key p99 %6.3f max %7.3f ms (%lld keys) | 50 ms timer late p99 %6.3f max %7.3f ms",
                Name, qlonglong(P.TickIntervals.size()), Drift.isEmpty() ? 0 : Mean(Drift, 0, Drift.size()) / 1e6,
                Ms(Percentile(Drift, 1.0)), Ms(Percentile(P.QueuedLatency, 0.5)),
                Ms(Percentile(P.QueuedLatency, 0.99)), Ms(Percentile(P.QueuedLatency, 1.0)),
                Ms(Percentile(P.KeyLatency, 0.99)), Ms(Percentile(P.KeyLatency, 1.0)),
                qlonglong(P.KeyLatency.size()), Ms(Percentile(P.ProbeLateness, 0.99)),
                Ms(Percentile(P.ProbeLateness, 1.0)));
    if (P.Tests > 0)
        std::printf(" | %d tests, ~%.0f MiB/s", P.Tests, double(P.Bytes) / 1048576.0 / Seconds);
    // A thread busy most of the time is preempted whenever another process
    // wants the core: what that costs shows in the tail of the latencies.
    std::printf(" | thread on a core %.0f%%, waiting for one %.0f%%, %ld preemptions\n", 100.0 * P.CpuSeconds / Seconds,
                100.0 * P.RunQueueSeconds / Seconds, P.Preemptions);
}

// "Tempo" against the wall clock over one long test: the seconds the window
// shows at the end (the samples taken) beside the seconds that passed, and
// the shortest sample, which must not be under 1000 ms. The test's byte limit
// is lifted so that it runs for the whole time.
void ClockPhase(TForm1 &Form, const QString &Address, int Seconds, const char *Name)
{
    QList<uint32_t> SampleTicks;
    auto Connection = QObject::connect(&Form.Run, &TSpeedTest::Sampled, [&](const TMeterSample &S) {
        if (S.Sampled)
            SampleTicks << Form.Run.Meter().LastSampleTick;
    });
    Form.ComboBox1->setEditText(Address);
    const qint64 Started = Clock.nsecsElapsed();
    Form.Button1Click();
    Form.Run.Meter().LimitBytes = UINT64_MAX;
    QEventLoop Loop;
    QTimer::singleShot(Seconds * 1000, Qt::PreciseTimer, &Loop, &QEventLoop::quit);
    Loop.exec();
    const double Wall = double(Clock.nsecsElapsed() - Started) / 1e9;
    const QString Shown = Form.Label8->text();
    const qint64 Bytes = ConnectionBytes(Form);
    Form.Button1Click();
    QObject::disconnect(Connection);
    // Samples after the first (which spans the whole tick counter) each add
    // one second to "Tempo"; what they took beyond 1000 ms each is how far
    // "Tempo" fell behind the clock during the test.
    uint32_t Shortest = UINT32_MAX;
    for (int i = 1; i < SampleTicks.size(); ++i)
        Shortest = std::min(Shortest, SampleTicks[i] - SampleTicks[i - 1]);
    const qint64 Behind = SampleTicks.size() < 2
        ? -1
        : qint64(uint32_t(SampleTicks.last() - SampleTicks.first())) - 1000 * qint64(SampleTicks.size() - 1);
    std::printf("  %-5s %.1f s of wall clock: \"Tempo\" shows %s, %lld samples, fell behind by %lld ms, shortest"
                " sample %u ms, %.0f MiB/s\n",
                Name, Wall, qPrintable(Shown), qlonglong(SampleTicks.size()), qlonglong(Behind), Shortest,
                double(Bytes) / 1048576.0 / Wall);
}

bool PinTo(int Cpu)
{
    cpu_set_t Set;
    CPU_ZERO(&Set);
    CPU_SET(Cpu, &Set);
    return sched_setaffinity(0, sizeof Set, &Set) == 0;
}

int ClockSeconds = 60;

int LoadBench(int Seconds, bool Pin)
{
    RealFtpServer Server(RealFtpServer::Kind::Vsftpd);
    // Sparse. The meter stops each test of the load phase past 200 MiB; the
    // clock phase's test runs on at loopback speed for its whole minute.
    Server.setFileSize(qint64(1) << 40);
    // Pinned, the server (and every session process it forks) starts on CPU 1,
    // then the window moves to CPU 0: the ten senders no longer take the
    // window's core, only whatever else runs on the machine does.
    Pin = Pin && PinTo(1);
    if (!Server.start()) {
        std::fprintf(stderr, "vsftpd: %s\n", qPrintable(Server.errorString()));
        return 1;
    }
    Pin = Pin && PinTo(0);
    TForm1 Form{QString()};
    Form.SpinEdit1->setValue(10);
    Form.show();
    if (!QTest::qWaitForWindowExposed(&Form))
        std::fprintf(stderr, "main window not exposed\n");

    std::printf("main window, %d s per phase, 10 connections from a local vsftpd, %s:\n", Seconds,
                Pin ? "window on CPU 0, server on CPU 1" : "unpinned");
    const TPhase Idle = RunPhase(Form, Server.url(), Seconds, false);
    const TPhase Load = RunPhase(Form, Server.url(), Seconds, true);
    PrintPhase("idle", Idle, Seconds);
    PrintPhase("load", Load, Seconds);
    const double IdleP99 = Ms(Percentile(Idle.QueuedLatency, 0.99));
    std::printf("  queued-call p99 load / idle = %.1f\n",
                Ms(Percentile(Load.QueuedLatency, 0.99)) / (IdleP99 > 0 ? IdleP99 : 1e-3));

    // A server that accepts and never greets: a test that runs, idle.
    QTcpServer Silent;
    Silent.listen(QHostAddress::LocalHost);
    std::printf("the meter's seconds over one %d s test of 10 connections:\n", ClockSeconds);
    ClockPhase(Form, QStringLiteral("ftp://127.0.0.1:%1/f").arg(Silent.serverPort()), ClockSeconds, "idle");
    ClockPhase(Form, Server.url(), ClockSeconds, "load");
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication Application(argc, argv);
    SetMessageBoxHandler([](const TMessageBoxRequest &) { return TMsgResult::Ok; });
    Clock.start();
    int Seconds = 15;
    bool Pin = false;
    for (const QString &Arg : QCoreApplication::arguments().mid(1)) {
        if (Arg == QLatin1String("--pin"))
            Pin = true;
        else if (Arg.startsWith(QLatin1String("--clock=")))
            ClockSeconds = std::max(5, Arg.mid(8).toInt());
        else
            Seconds = std::max(2, Arg.toInt());
    }
    ChartBench();
    const int Result = LoadBench(Seconds, Pin);
    SetMessageBoxHandler(nullptr);
    return Result;
}
