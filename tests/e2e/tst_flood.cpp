// The window under a reply flood: ten connections to a server that sends
// reply lines without end. The window must keep answering (posted events, the
// meter's second, "Parar") and its memory must stay bounded. The figures are
// printed; the bounds asserted here are generous, the targets live in
// bench/RESULTS.md.

#include "app/form1.h"
#include "floodserver.h"
#include "messageboxrecorder.h"
#include "residentmemory.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace {

// Delivers a posted event and notes how long it waited in the queue, as a
// key press or a click waits.
class TProbe : public QObject
{
public:
    QElapsedTimer Clock;
    QList<qint64> PostedAt;
    QList<qint64> Delays;

    void Post()
    {
        PostedAt << Clock.nsecsElapsed();
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    }

protected:
    bool event(QEvent *E) override
    {
        if (E->type() != QEvent::User)
            return QObject::event(E);
        Delays << Clock.nsecsElapsed() - PostedAt[Delays.size()];
        return true;
    }
};

qint64 Percentile(QList<qint64> V, double P)
{
    if (V.isEmpty())
        return -1;
    std::sort(V.begin(), V.end());
    return V[qMin(V.size() - 1, qsizetype(P * double(V.size())))];
}

} // namespace

class TstFlood : public QObject
{
    Q_OBJECT

private slots:
    void floodKeepsTheWindowResponsive_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("endless 220- greeting") << QByteArray("220-x");
        QTest::newRow("short lines") << QByteArray("x");
    }

    void floodKeepsTheWindowResponsive()
    {
        QFETCH(QByteArray, line);
        TMessageBoxRecorder Boxes;
        TFloodServer Server{line};
        QVERIFY(Server.Port() != 0);
        TForm1 Form{QString()};
        Form.show();
        QList<qint64> SampleTimes;
        QElapsedTimer Wall;
        Wall.start();
        connect(&Form.Run, &TSpeedTest::Sampled, this, [&](const TMeterSample &S) {
            if (S.Sampled)
                SampleTimes << Wall.elapsed();
        });
        const long RssBefore = ResidentBytes() / 1024;
        Form.ComboBox1->setEditText(QStringLiteral("ftp://127.0.0.1:%1/f.bin").arg(Server.Port()));
        Form.SpinEdit1->setValue(10);
        Form.Button1Click();

        TProbe Probe;
        Probe.Clock.start();
        QTimer Poster;
        connect(&Poster, &QTimer::timeout, &Probe, &TProbe::Post);
        Poster.start(10);
        QTest::qWait(4000);
        Poster.stop();
        QTest::qWait(200);

        // "Parar" as a click comes: through the queue.
        const qint64 StopPosted = Probe.Clock.nsecsElapsed();
        qint64 StopDone = -1;
        QMetaObject::invokeMethod(
            &Form,
            [&] {
                Form.Button1Click();
                StopDone = Probe.Clock.nsecsElapsed();
            },
            Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(StopDone >= 0, 5000);
        const long RssAfter = ResidentBytes() / 1024;

        const qint64 P99 = Percentile(Probe.Delays, 0.99);
        qint64 WorstGap = 0;
        for (int i = 1; i < SampleTimes.size(); ++i)
            WorstGap = std::max(WorstGap, SampleTimes[i] - SampleTimes[i - 1]);
        qInfo("flood %s: %lld bytes sent; posted events %lld delivered, p99 %.1f ms; stop %.1f ms; samples %lld, "
              "worst gap %lld ms; log %d lines; RSS %ld -> %ld KiB",
              line.constData(), qint64(Server.BytesSent()), qint64(Probe.Delays.size()), double(P99) / 1e6,
              double(StopDone - StopPosted) / 1e6, qint64(SampleTimes.size()), WorstGap, Form.Memo1->blockCount(),
              RssBefore, RssAfter);

        QVERIFY(Server.BytesSent() > 10 * 1024 * 1024); // it really flooded
        QVERIFY(Form.Run.Sessions().isEmpty());
        QVERIFY(Probe.Delays.size() >= Probe.PostedAt.size() - 1);
        QVERIFY2(P99 < 250 * 1000000LL, "posted events waited too long");
        QVERIFY2(StopDone - StopPosted < 250 * 1000000LL, "Parar waited too long");
        QVERIFY(SampleTimes.size() >= 3);
        QVERIFY2(WorstGap < 1500, "the meter lost its second");
        QVERIFY2(RssAfter - RssBefore < 300 * 1024, "memory grew without bound");
        QVERIFY(Boxes.Boxes.isEmpty());
    }
};

QTEST_MAIN(TstFlood)
#include "tst_flood.moc"
