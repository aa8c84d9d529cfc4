#pragma once

// The meter of a real window driven by the test: Timer1 stands still, the tick
// is frozen and moves exactly 1000 ms per meter tick, so every tick takes one
// sample. The downloads themselves run at whatever speed they get. The clock
// keeps what the test run reported at each tick, so that a test can check
// that the window shows exactly that; the arithmetic behind the figures is
// tested with literal values in the speed-test library's own tests.

#include "app/form1.h"
#include "speedtest/quantityformat.h"
#include "testrunlog.h"
#include "platform/tick.h"

#include <QEventLoop>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QPointF>
#include <QTimer>

#include <functional>

class TMeterClock
{
public:
    static constexpr uint32_t StartTick = 5000000;
    static constexpr uint64_t AutoStopBytes = 209715200;

    explicit TMeterClock(TForm1 &Form) : m_form(Form)
    {
        Form.Timer1->stop();
        SetTickCount(StartTick, true);
        QObject::connect(&Form.Run, &TSpeedTest::Sampled, &m_context,
                         [this](const TMeterSample &Sample) { Samples << Sample; });
    }
    ~TMeterClock() { ResetTickCount(); }
    TMeterClock(const TMeterClock &) = delete;
    TMeterClock &operator=(const TMeterClock &) = delete;

    // What the test run reported at each tick of the current test; a new
    // start begins a new list.
    QList<TMeterSample> Samples;

    uint64_t Total() const
    {
        uint64_t Sum = 0;
        for (const TTestSession *Client : m_form.Run.Sessions())
            Sum += Client ? uint64_t(Client->ByteCount()) : 0;
        return Sum;
    }

    void Tick()
    {
        AdvanceTickCount(1000);
        m_form.Timer1Timer();
    }
    // Runs the event loop until Done holds or TimeoutMs passes, ticking every
    // TickEveryMs of real time when TickAllowed (if given) agrees. Done is
    // looked at after every log line and every tick.
    bool Drive(const std::function<bool()> &Done, int TimeoutMs, int TickEveryMs,
               const std::function<bool()> &TickAllowed = {})
    {
        if (Done())
            return true;
        QEventLoop Loop;
        const auto Check = [&] {
            if (Done())
                Loop.quit();
        };
        QObject::connect(m_form.Memo1, &QPlainTextEdit::textChanged, &Loop, Check);
        QTimer Ticker;
        QObject::connect(&Ticker, &QTimer::timeout, &Loop, [&] {
            if (!TickAllowed || TickAllowed())
                Tick();
            Check();
        });
        Ticker.start(TickEveryMs);
        QTimer::singleShot(TimeoutMs, &Loop, &QEventLoop::quit);
        Loop.exec();
        return Done();
    }

    // The chart's points for the samples reported: x = the seconds shown,
    // y = the current speed in whole KB/s.
    QList<QPointF> ExpectedPoints() const
    {
        QList<QPointF> Points;
        for (const TMeterSample &S : Samples) {
            if (S.Sampled)
                Points << QPointF(S.ElapsedSeconds, double(S.CurrentRate / 1024));
        }
        return Points;
    }

    // Label9 (the average speed) once the test has stopped: the last average
    // reported, if any.
    QString ExpectedAverageAfterStop(const TNumberSeparators &Separators) const
    {
        for (auto S = Samples.crbegin(); S != Samples.crend(); ++S) {
            if (S->AverageRate)
                return FormatRate(*S->AverageRate, Separators);
        }
        return QStringLiteral("Tempo insuficiente");
    }

    // ListBox1 (the bytes of each connection) after the last sample.
    QStringList ExpectedList(const TNumberSeparators &Separators) const
    {
        QStringList Lines;
        const QList<int64_t> &Counts = Samples.last().Counts;
        for (int i = 0; i < Counts.size(); ++i)
            Lines << QStringLiteral("Ligação %1: ").arg(i + 1) + FormatSize(Counts.at(i), Separators);
        return Lines;
    }

    // The points of a chart line (Series1: the speed of each second).
    static QList<QPointF> Points(const QLineSeries *Series)
    {
        QList<QPointF> Points;
        for (int i = 0; i < Series->count(); ++i)
            Points << Series->at(i);
        return Points;
    }

private:
    TForm1 &m_form;
    QObject m_context; // ends the connection to the run with the clock
};
