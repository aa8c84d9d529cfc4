#include "app/form1.h"
#include "messageboxrecorder.h"
#include "probeform.h"
#include "app/quantityformat.h"
#include "app/speedchart.h"
#include "platform/tick.h"

#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QValueAxis>

// The once-a-second meter, driven by direct calls of Timer1Timer with the
// tick frozen, and connections whose byte counts the test sets.
class TstMeter : public QObject
{
    Q_OBJECT

private:
    TMessageBoxRecorder m_recorder;

    // Starts a test of `Count` probe connections with the tick at `Now`.
    static void Start(TProbeForm &Form, int Count, uint32_t Now)
    {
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

    static QString Rate(TProbeForm &Form, uint32_t BytesPerSecond)
    {
        return FormatByteRate(BytesPerSecond, Form.Separators) + QStringLiteral("  (")
            + FormatBitRate(int64_t(BytesPerSecond) * 8, Form.Separators) + QStringLiteral(")");
    }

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
        QCOMPARE(Form.ElapsedSeconds, 0u);
    }

    void firstTickSamplesNearZeroAtZero()
    {
        TProbeForm Form;
        Start(Form, 3, 600000);
        Form.Probe(2)->SetByteCount(30000);
        Tick(Form, 1000);
        QCOMPARE(ListLines(Form), (QStringList{"Ligação 1: 0 B", "Ligação 2: 29.30 KB", "Ligação 3: 0 B"}));
        QCOMPARE(Form.Label7->text(), FormatSize(30000, Form.Separators));
        QCOMPARE(Form.Label8->text(), QStringLiteral("0 segundos"));
        // Measured over the whole tick counter: 30000 * 1000 / 601000.
        QCOMPARE(Form.Label6->text(), Rate(Form, 49));
        QCOMPARE(Form.Series1->count(), 1);
        QCOMPARE(Form.Series1->at(0), QPointF(0, 0));
        QCOMPARE(Form.ElapsedSeconds, 1u);
        QCOMPARE(Form.Label9->text(), QStringLiteral("A Calcular..."));
    }

    void samplesAndAverageWindow_data()
    {
        QTest::addColumn<uint32_t>("windowMs");
        QTest::addColumn<bool>("shown");
        QTest::newRow("3000 ms: nothing yet") << 3000u << false;
        QTest::newRow("3001 ms: shown") << 3001u << true;
    }

    void samplesAndAverageWindow()
    {
        QFETCH(uint32_t, windowMs);
        QFETCH(bool, shown);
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
        QCOMPARE(Form.AverageStartBytes, 400000u);
        QCOMPARE(Form.Label8->text(), QStringLiteral("5 segundos"));
        QCOMPARE(Form.Label9->text(), QStringLiteral("A Calcular..."));
        Form.Probe(1)->SetByteCount(400000 + 3 * 250000);
        Tick(Form, windowMs);
        const uint32_t Average = uint32_t(uint64_t(750000) * 1000 / windowMs);
        QCOMPARE(Form.Label9->text(), shown ? Rate(Form, Average) : QStringLiteral("A Calcular..."));
        Form.Button1Click();
        QCOMPARE(Form.Label9->text(), shown ? Rate(Form, Average) : QStringLiteral("Tempo insuficiente"));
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
        QCOMPARE(Form.Label6->text(), Rate(Form, 5000)); // 5000 bytes over exactly 1000 ms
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
        QCOMPARE(Form.Label6->text(), Rate(Form, 1536000));
        QCOMPARE(Form.Label6->text(), FormatByteRate(1536000, Form.Separators) + QStringLiteral("  (")
                                          + FormatBitRate(12288000, Form.Separators) + QStringLiteral(")"));
        QCOMPARE(Form.Series1->at(1), QPointF(1, 1500));
        QCOMPARE(Form.Chart1->AxisY()->max(), 1500.0);
    }

    // 600,000,000 bytes a second cannot pass a sample without passing 200 MiB,
    // unless the 32-bit total wraps: 4,294,800,000 bytes (2^32 - 167,296) in
    // 7158 ms is exactly that rate, and leaves the total below the stop.
    // Both the current speed and the average then show it, 8 x A in 64 bits.
    void rateOfSixHundredMillionBytesPerSecond()
    {
        TProbeForm Form;
        Form.Separators = TNumberSeparators();
        Start(Form, 1, 100000);
        for (int i = 0; i < 5; ++i)
            Tick(Form, 1000);
        Form.Probe(1)->SetByteCount(200000000);
        Tick(Form, 1000); // the average window begins at 200,000,000 bytes
        QCOMPARE(Form.AverageStartBytes, 200000000u);
        Form.Probe(1)->SetByteCount(200000000 + Q_INT64_C(4294800000));
        Tick(Form, 7158);
        QVERIFY(!Form.FtpClients.isEmpty());
        QCOMPARE(Form.Label6->text(), QStringLiteral("572.20 MB/s  (4,800.00 Mbps)"));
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
        QCOMPARE(Form.FtpClients.isEmpty(), stops);
        QCOMPARE(Form.Button1->text(), stops ? QStringLiteral("&Iniciar") : QStringLiteral("&Parar"));
        // The tick's sample stays; only the current speed is emptied by the stop.
        QCOMPARE(Form.Series1->count(), 2);
        QCOMPARE(Form.Label7->text(), FormatSize(total, Form.Separators));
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
        QCOMPARE(Form.LastSampleTick, 0xFFFFF3E8u);
        Form.Probe(1)->SetByteCount(2048000);
        Tick(Form, 4000); // the tick wraps round to 904
        QCOMPARE(Form.LastSampleTick, 904u);
        QCOMPARE(Form.Label6->text(), Rate(Form, 512000)); // 2,048,000 bytes over 4000 ms
        QCOMPARE(Form.Series1->at(1), QPointF(1, 500));
    }

    void totalIsModuloTwoToThe32WhileListShowsWholeCounts()
    {
        TProbeForm Form;
        Start(Form, 2, 100000);
        Form.Probe(1)->SetByteCount(Q_INT64_C(8589934592)); // 8 GiB: 0 modulo 2^32
        Form.Probe(2)->SetByteCount(1024);
        Tick(Form, 1000);
        QCOMPARE(ListLines(Form).at(0), QStringLiteral("Ligação 1: ") + QStringLiteral("8.00 GB"));
        QCOMPARE(Form.Label7->text(), FormatSize(1024, Form.Separators));
        QVERIFY(!Form.FtpClients.isEmpty()); // 1024 is no reason to stop
    }
};

QTEST_MAIN(TstMeter)
#include "tst_meter.moc"
