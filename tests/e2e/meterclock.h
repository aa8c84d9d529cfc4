#pragma once

// The meter of a real window driven by the test: Timer1 stands still, the tick
// is frozen and moves exactly 1000 ms per meter tick, so every tick takes one
// sample and everything the meter shows follows from the byte counts seen at
// the ticks. The downloads themselves run at whatever speed they get.

#include "app/form1.h"
#include "ftp/ftpclient.h"
#include "app/quantityformat.h"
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
    static constexpr uint32_t AutoStopBytes = 209715200;

    struct TSample
    {
        uint32_t Now = 0;
        uint32_t Total = 0;
        QList<int64_t> Counts; // per connection
    };

    explicit TMeterClock(TForm1 &Form) : m_form(Form)
    {
        Form.Timer1->stop();
        SetTickCount(StartTick, true);
    }
    ~TMeterClock() { ResetTickCount(); }
    TMeterClock(const TMeterClock &) = delete;
    TMeterClock &operator=(const TMeterClock &) = delete;

    // The samples of the current test; a new start begins a new list.
    QList<TSample> Samples;

    uint32_t Total() const
    {
        uint32_t Sum = 0;
        for (const TFtpClient *Client : m_form.FtpClients)
            Sum += Client ? uint32_t(Client->ByteCount()) : 0;
        return Sum;
    }

    void Tick()
    {
        TSample Sample;
        for (const TFtpClient *Client : m_form.FtpClients) {
            Sample.Counts << (Client ? Client->ByteCount() : 0);
            Sample.Total += uint32_t(Sample.Counts.last()); // modulo 2^32, as the meter sums
        }
        AdvanceTickCount(1000);
        Sample.Now = GetTickCount();
        Samples << Sample;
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

    // What the chart must hold after the samples: one point per tick at
    // x = 0, 1, ..., y = the KB/s since the previous sample.
    QList<QPointF> ExpectedPoints() const
    {
        QList<QPointF> Points;
        uint32_t LastTick = 0, LastBytes = 0; // as a start leaves them
        for (const TSample &S : Samples) {
            Points << QPointF(Points.size(), double(Rate(LastTick, LastBytes, S.Now, S.Total) / 1024));
            LastTick = S.Now;
            LastBytes = S.Total;
        }
        return Points;
    }

    // Label9 once the test has stopped: the average from the sixth sample on,
    // shown from the first tick more than 3000 ms later.
    QString ExpectedAverageAfterStop(const TNumberSeparators &Separators) const
    {
        const int From = 5;
        if (Samples.size() <= From + 4)
            return QStringLiteral("Tempo insuficiente");
        const TSample &A = Samples.at(From);
        const TSample &B = Samples.last();
        const uint32_t Average = Rate(A.Now, A.Total, B.Now, B.Total);
        return FormatByteRate(Average, Separators) + QStringLiteral("  (")
            + FormatBitRate(int64_t(Average) * 8, Separators) + QStringLiteral(")");
    }

    QStringList ExpectedList(const TNumberSeparators &Separators) const
    {
        QStringList Lines;
        const QList<int64_t> &Counts = Samples.last().Counts;
        for (int i = 0; i < Counts.size(); ++i)
            Lines << QStringLiteral("Ligação %1: ").arg(i + 1) + FormatSize(Counts.at(i), Separators);
        return Lines;
    }

    static QList<QPointF> Points(const QLineSeries *Series)
    {
        QList<QPointF> Points;
        for (int i = 0; i < Series->count(); ++i)
            Points << Series->at(i);
        return Points;
    }

private:
    static uint32_t Rate(uint32_t StartTick, uint32_t StartBytes, uint32_t Now, uint32_t Total)
    {
        return uint32_t(uint64_t(uint32_t(Total - StartBytes)) * 1000 / uint32_t(Now - StartTick));
    }

    TForm1 &m_form;
};
