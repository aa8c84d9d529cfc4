// Uploads through a real queue: quindral-cli in a client namespace stores
// files on a real server in a server namespace through a router whose
// 50 Mbit/s token-bucket queue toward the server is the bottleneck, sent
// with Reno, which keeps that queue full. What the program counts is the
// payload the server acknowledged, so every second shows the queue's own
// rate; a count of the bytes handed to the socket would run ahead of it by
// the send buffers while they fill.
// Needs root and iproute2: without them the test fails and says why.

#include "bottleneck.h"
#include "clirun.h"
#include "realftpserver.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// The queue passes 50,000,000 bit/s of Ethernet frames; a full frame is
// 1514 bytes carrying 1448 of payload (TCP with timestamps), so the payload
// goes at 50,000,000 / 8 x 1448 / 1514 bytes a second.
const double QueuePayloadRate = 5977543;
const double SteadyTolerance = 0.02;
const double FirstSecondTolerance = 0.05;
// Deep enough that Reno's halvings never leave the link idle.
const int QueueMs = 100;
const int Seconds = 8;

} // namespace

class TstUploadQueue : public QObject
{
    Q_OBJECT

private slots:
    // vsftpd stores what four connections send for eight seconds; its
    // transfer log says how much that was, after the program deleted the files.
    void ftpThroughQueue()
    {
        Bottleneck Net(QueueMs, Bottleneck::Queue::TowardServer);
        if (!Net.setUp())
            QFAIL(qPrintable(Net.errorString()));
        RealFtpServer Server(RealFtpServer::Kind::Vsftpd);
        Server.setNetworkNamespace(Net.serverNamespace());
        Server.setAddress(QString::fromLatin1(Bottleneck::ServerAddress));
        Server.setUploadFolder(QStringLiteral("up"));
        Server.setTransferLog(true);
        if (!Server.start())
            QFAIL(qPrintable(Server.errorString()));
        const QString Address = Server.url().section(u'/', 0, 2) + QStringLiteral("/up/");

        const TCliResult R = RunCliIn(QProcessEnvironment::systemEnvironment(),
                                      {QStringLiteral("--direction"), QStringLiteral("up"), QStringLiteral("--duration"),
                                       QString::number(Seconds), QStringLiteral("--format"), QStringLiteral("json"),
                                       QStringLiteral("-n"), QStringLiteral("4"), QStringLiteral("--no-history"), Address});
        QVERIFY2(R.ExitCode == 0, R.Err.constData());
        const TJsonRun Run = ParseJsonRun(R);
        QCOMPARE(Run.Summary.value(QLatin1String("direction")).toString(), QStringLiteral("upload"));
        QCOMPARE(Run.Summary.value(QLatin1String("stop_reason")).toString(), QStringLiteral("duration"));
        QVERIFY2(Run.Summary.value(QLatin1String("errors")).toArray().isEmpty(), R.Out.constData());
        CheckSeconds(Run); // on a failed second the stored figures below still print

        // The program waited for its deletions.
        QCOMPARE(QDir(Server.uploadFolderPath()).entryList(QDir::Files | QDir::Hidden), QStringList());
        const std::optional<QList<qint64>> Stored = Server.uploadedBytes();
        QVERIFY2(Stored && Stored->size() >= 4, "vsftpd's transfer log holds fewer uploads than connections");
        qint64 StoredTotal = 0;
        for (qint64 Bytes : *Stored)
            StoredTotal += Bytes;
        const qint64 Total = Run.Summary.value(QLatin1String("bytes_total")).toInteger();
        qInfo("bytes_total %lld, stored %lld in %lld uploads (%+lld)", Total, StoredTotal, qint64(Stored->size()),
              Total - StoredTotal);
        QCOMPARE(Total, StoredTotal);
    }

private:
    // Each second after the first is the queue's rate within 2%; the first,
    // while the send buffers fill, is not above it by more than 5%.
    static void CheckSeconds(const TJsonRun &Run)
    {
        QList<double> Rates;
        for (const QJsonObject &Row : Run.Rows)
            Rates << Row.value(QLatin1String("rate_bps")).toDouble();
        for (int i = 0; i < Rates.size(); ++i)
            qInfo("second %d: %.0f B/s (%+.2f%% of the queue's %.0f)", i + 1, Rates[i],
                  100 * (Rates[i] / QueuePayloadRate - 1), QueuePayloadRate);
        QCOMPARE(Rates.size(), Seconds);
        QVERIFY2(Rates.first() <= QueuePayloadRate * (1 + FirstSecondTolerance),
                 qPrintable(QString::number(Rates.first(), 'f', 0)));
        for (int i = 1; i < Rates.size(); ++i)
            QVERIFY2(qAbs(Rates[i] - QueuePayloadRate) <= SteadyTolerance * QueuePayloadRate,
                     qPrintable(QStringLiteral("second %1: %2 B/s").arg(i + 1).arg(Rates[i], 0, 'f', 0)));
    }
};

QTEST_MAIN(TstUploadQueue)
#include "tst_uploadqueue.moc"
