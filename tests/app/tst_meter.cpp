#include "app/form1.h"
#include "messageboxrecorder.h"
#include "probeform.h"
#include "speedtest/quantityformat.h"
#include "app/speedchart.h"
#include "platform/tick.h"

#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QValueAxis>

// What the window shows of the once-a-second meter, driven by direct calls of
// Timer1Timer with the tick frozen, and connections whose byte counts the
// test sets. The arithmetic itself is tested with the speed-test library.
class TstMeter : public QObject
{
    Q_OBJECT

private:
    TMessageBoxRecorder m_recorder;

    // Starts a test of `Count` probe connections with the tick at `Now`.
    static void Start(TProbeForm &Form, int Count, uint32_t Now)
    {
        Form.Separators = TNumberSeparators(); // "," thousands, "." decimals
        SetTickCount(Now, true);
        Form.ComboBox1->setEditText(QStringLiteral("ftp://h/f"));
        Form.SpinEdit1->setValue(Count);
        Form.Button1Click();
    }

    static void Tick(TProbeForm &Form, uint32_t AdvanceMs)
    {
        AdvanceTickCount(AdvanceMs);
        Form.Timer1Timer();
    }

    // The per-connection list (ListBox1): the bytes of each connection.
    static QStringList ListLines(const TProbeForm &Form)
    {
        QStringList Lines;
        for (int i = 0; i < Form.ListBox1->count(); ++i)
            Lines << Form.ListBox1->item(i)->text();
        return Lines;
    }

private slots:
    void cleanup() { ResetTickCount(); }

    void tickWithoutTestChangesNothing()
    {
        TProbeForm Form;
        Form.Label7->setText(QStringLiteral("kept"));
        SetTickCount(50000, true);
        Form.Timer1Timer();
        QCOMPARE(Form.Label7->text(), QStringLiteral("kept"));
        QCOMPARE(Form.Label8->text(), QString());
        QCOMPARE(Form.ListBox1->count(), 0);
        QCOMPARE(Form.Series1->count(), 0);
        QCOMPARE(Form.Run.Meter().ElapsedSeconds, 0u);
    }

    // The first sample spans the second from the press of the button, and
    // the timer starts over with the test to take it then.
    void firstTickSamplesTheFirstSecondAtZero()
    {
        TProbeForm Form;
        QTest::qWait(400); // the window's timer is well into its second
        Start(Form, 3, 600000);
        QVERIFY(Form.Timer1->isActive());
        QVERIFY2(Form.Timer1->remainingTime() > 900, qPrintable(QString::number(Form.Timer1->remainingTime())));
        Form.Probe(2)->SetByteCount(30000);
        Tick(Form, 1000);
        QCOMPARE(ListLines(Form), (QStringList{"Ligação 1: 0 B", "Ligação 2: 29.30 KB", "Ligação 3: 0 B"}));
        QCOMPARE(Form.Label7->text(), QStringLiteral("29.30 KB"));
        QCOMPARE(Form.Label8->text(), QStringLiteral("0 segundos"));
        QCOMPARE(Form.Label6->text(), QStringLiteral("29.30 KB/s  (240.00 Kbps)")); // 30000 bytes over 1000 ms
        QCOMPARE(Form.Series1->count(), 1);
        QCOMPARE(Form.Series1->at(0), QPointF(0, 29));
        QCOMPARE(Form.Run.Meter().ElapsedSeconds, 1u);
        QCOMPARE(Form.Label9->text(), QStringLiteral("A Calcular..."));
    }

    void samplesAndAverageWindow_data()
    {
        QTest::addColumn<uint32_t>("windowMs");
        QTest::addColumn<QString>("average"); // empty: not shown yet
        QTest::newRow("3000 ms: nothing yet") << 3000u << QString();
        QTest::newRow("3001 ms: shown") << 3001u << QStringLiteral("244.06 KB/s  (2.00 Mbps)");
    }

    void samplesAndAverageWindow()
    {
        QFETCH(uint32_t, windowMs);
        QFETCH(QString, average);
        const bool shown = !average.isEmpty();
        TProbeForm Form;
        Start(Form, 1, 100000);
        // Five samples, x = 0..4, 1000 ms and 100,000 bytes apart.
        for (int i = 0; i < 5; ++i) {
            Form.Probe(1)->SetByteCount(int64_t(i) * 100000);
            Tick(Form, 1000);
        }
        QCOMPARE(Form.Series1->count(), 5);
        QCOMPARE(Form.Series1->at(4), QPointF(4, 97)); // 100000 B/s = 97.66 KB/s, truncated
        QCOMPARE(Form.Label9->text(), QStringLiteral("A Calcular..."));
        // The tick after the fifth sample begins the window at 400,000 bytes.
        Form.Probe(1)->SetByteCount(400000);
        Tick(Form, 1000);
        QCOMPARE(Form.Run.Meter().AverageStartBytes, 400000u);
        QCOMPARE(Form.Label8->text(), QStringLiteral("5 segundos"));
        QCOMPARE(Form.Label9->text(), QStringLiteral("A Calcular..."));
        Form.Probe(1)->SetByteCount(400000 + 3 * 250000);
        Tick(Form, windowMs);
        QCOMPARE(Form.Label9->text(), shown ? average : QStringLiteral("A Calcular..."));
        Form.Button1Click();
        QCOMPARE(Form.Label9->text(), shown ? average : QStringLiteral("Tempo insuficiente"));
    }

    void tickSoonerThanASecondTakesNoSample()
    {
        TProbeForm Form;
        Start(Form, 1, 100000);
        Tick(Form, 1000);
        const QString Shown = Form.Label6->text();
        Form.Probe(1)->SetByteCount(5000);
        Tick(Form, 999);
        QCOMPARE(Form.Series1->count(), 1);
        QCOMPARE(Form.Label6->text(), Shown);
        QCOMPARE(Form.Label8->text(), QStringLiteral("1 segundos"));
        Tick(Form, 1);
        QCOMPARE(Form.Label8->text(), QStringLiteral("1 segundos"));
        QCOMPARE(Form.Series1->count(), 2);
        QCOMPARE(Form.Label6->text(), QStringLiteral("4.88 KB/s  (40.00 Kbps)")); // 5000 bytes over exactly 1000 ms
    }

    // The timer comes back when the next sample is due: a tick that lands a
    // millisecond early is followed at once by one that takes the sample.
    void timerComesBackWhenTheSampleIsDue()
    {
        TProbeForm Form;
        Start(Form, 1, 100000);
        QVERIFY(Form.Timer1->isActive());
        Tick(Form, 1000);
        QCOMPARE(Form.Timer1->interval(), 1000);
        Tick(Form, 999);
        QCOMPARE(Form.Series1->count(), 1);
        QCOMPARE(Form.Timer1->interval(), 1);
        Tick(Form, 1);
        QCOMPARE(Form.Series1->count(), 2);
        QCOMPARE(Form.Label8->text(), QStringLiteral("1 segundos"));
        QCOMPARE(Form.Timer1->interval(), 1000);
        Tick(Form, 1300); // late: the next one is due 1000 ms after this sample
        QCOMPARE(Form.Timer1->interval(), 1000);
        Form.Button1Click();
        Form.Timer1Timer(); // idle: once a second
        QCOMPARE(Form.Timer1->interval(), 1000);
        Form.Timer1->stop();
        Form.Timer1Timer(); // a stopped timer stays stopped
        QVERIFY(!Form.Timer1->isActive());
    }

    void rateOfOneAndAHalfMegabytesPerSecond()
    {
        TProbeForm Form;
        Start(Form, 2, 100000);
        Tick(Form, 1000);
        // Half of it on each connection over one second.
        Form.Probe(1)->SetByteCount(768000);
        Form.Probe(2)->SetByteCount(768000);
        Tick(Form, 1000);
        QCOMPARE(Form.Label6->text(), QStringLiteral("1.46 MB/s  (12.29 Mbps)"));
        QCOMPARE(Form.Series1->at(1), QPointF(1, 1500));
        QCOMPARE(Form.Chart1->AxisY()->max(), 1500.0);
    }

    // 4,294,800,000 bytes in 7158 ms is 600,000,000 bytes a second; the total
    // is past 4 GiB, so the tick's sample stays and the test stops.
    void rateOfSixHundredMillionBytesPerSecond()
    {
        TProbeForm Form;
        Start(Form, 1, 100000);
        for (int i = 0; i < 5; ++i)
            Tick(Form, 1000);
        Form.Probe(1)->SetByteCount(200000000);
        Tick(Form, 1000); // the average window begins at 200,000,000 bytes
        QCOMPARE(Form.Run.Meter().AverageStartBytes, 200000000u);
        Form.Probe(1)->SetByteCount(200000000 + Q_INT64_C(4294800000));
        Tick(Form, 7158);
        QVERIFY(Form.Run.Sessions().isEmpty());
        QCOMPARE(Form.Label6->text(), QString());
        QCOMPARE(Form.Label7->text(), QStringLiteral("4.19 GB"));
        QCOMPARE(Form.Label9->text(), QStringLiteral("572.20 MB/s  (4,800.00 Mbps)"));
        QCOMPARE(Form.Series1->at(6), QPointF(6, 585937));
    }

    void autoStopAfterTwoHundredMebibytes_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<bool>("stops");
        QTest::newRow("209,715,200 runs on") << qint64(209715200) << false;
        QTest::newRow("209,715,201 stops") << qint64(209715201) << true;
    }

    void autoStopAfterTwoHundredMebibytes()
    {
        QFETCH(qint64, total);
        QFETCH(bool, stops);
        TProbeForm Form;
        Start(Form, 3, 100000);
        Tick(Form, 1000);
        Form.Probe(1)->SetByteCount(100000000);
        Form.Probe(3)->SetByteCount(total - 100000000);
        Tick(Form, 1000);
        QCOMPARE(Form.Run.Sessions().isEmpty(), stops);
        QCOMPARE(Form.Button1->text(), stops ? QStringLiteral("&Iniciar") : QStringLiteral("&Parar"));
        // The tick's sample stays; only the current speed is emptied by the stop.
        QCOMPARE(Form.Series1->count(), 2);
        QCOMPARE(Form.Label7->text(), QStringLiteral("200.00 MB"));
        QCOMPARE(Form.Label8->text(), QStringLiteral("1 segundos"));
        QCOMPARE(Form.Label6->text().isEmpty(), stops);
        QCOMPARE(Form.Label9->text(), stops ? QStringLiteral("Tempo insuficiente") : QStringLiteral("A Calcular..."));
        QCOMPARE(ListLines(Form).size(), 3);
    }

    void tickWrap()
    {
        TProbeForm Form;
        Start(Form, 1, 0xFFFFF000u);
        Tick(Form, 1000);
        QCOMPARE(Form.Run.Meter().LastSampleTick, 0xFFFFF3E8u);
        Form.Probe(1)->SetByteCount(2048000);
        Tick(Form, 4000); // the tick wraps round to 904
        QCOMPARE(Form.Run.Meter().LastSampleTick, 904u);
        QCOMPARE(Form.Label6->text(), QStringLiteral("500.00 KB/s  (4.10 Mbps)")); // 2,048,000 bytes over 4000 ms
        QCOMPARE(Form.Series1->at(1), QPointF(1, 500));
    }

    // The total is the whole sum: 8 GiB and 1 KiB is past the limit.
    void totalIsTheWholeSum()
    {
        TProbeForm Form;
        Start(Form, 2, 100000);
        Form.Probe(1)->SetByteCount(Q_INT64_C(8589934592));
        Form.Probe(2)->SetByteCount(1024);
        Tick(Form, 1000);
        QCOMPARE(ListLines(Form), (QStringList{"Ligação 1: 8.00 GB", "Ligação 2: 1.00 KB"}));
        QCOMPARE(Form.Label7->text(), QStringLiteral("8.00 GB"));
        QVERIFY(Form.Run.Sessions().isEmpty());
    }
};

QTEST_MAIN(TstMeter)
#include "tst_meter.moc"
