// The way out of a test on a machine with two lines: quindral-cli in a
// client namespace with two interfaces, each through its own router whose
// token-bucket queue toward the client has its own rate (40 and 80 Mbit/s),
// to one vsftpd in a server namespace. Tied to an interface, or bound to its
// address, every connection goes by that path and measures its rate; the
// link going down mid-test fails the connections at once, and an upload's
// files, which can then be neither confirmed nor deleted, are reported left.
// Needs root and iproute2: without them the test fails and says why.

#include "bottleneck.h"
#include "clirun.h"
#include "realftpserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

const int FirstMbit = 40;
const int SecondMbit = 80;
const int QueueMs = 100;
const int Seconds = 8;
// The first seconds hold slow start and the buckets' bursts.
const int SkippedSeconds = 3;
const double Tolerance = 0.02;

// The mean of the one-second rates once the queue is full.
double SteadyRate(const TJsonRun &Run)
{
    double Sum = 0;
    int Count = 0;
    for (int i = SkippedSeconds; i < Run.Rows.size(); ++i) {
        Sum += Run.Rows[i].value(QLatin1String("rate_bps")).toDouble();
        ++Count;
    }
    return Count > 0 ? Sum / Count : 0;
}

} // namespace

class TstTwoPaths : public QObject
{
    Q_OBJECT

private:
    Bottleneck *m_net = nullptr;
    RealFtpServer *m_server = nullptr;

    QStringList Arguments(const QStringList &Way, int DurationS, const QString &Address = QString()) const
    {
        return Way + QStringList{QStringLiteral("--duration"), QString::number(DurationS), QStringLiteral("--format"),
                                 QStringLiteral("json"), QStringLiteral("-n"), QStringLiteral("4"),
                                 QStringLiteral("--no-history"), QStringLiteral("--no-latency"),
                                 Address.isEmpty() ? m_server->url() : Address};
    }

    // quindral-cli tied to eth1 for up to 30 s, eth1 taken down 3 s in and
    // brought back once the program has ended: how long the program took.
    qint64 RunWhileEth1GoesDown(const QStringList &Way, const QString &Address, TCliResult &R) const
    {
        QElapsedTimer Clock;
        Clock.start();
        R = RunCliIn(QProcessEnvironment::systemEnvironment(),
                     Arguments(Way + QStringList{QStringLiteral("--interface"), QStringLiteral("eth1")}, 30, Address),
                     [this](QProcess &) {
                         QTest::qWait(3000);
                         if (!m_net->setSecondLinkUp(false))
                             qWarning("eth1 stays up: %s", qPrintable(m_net->errorString()));
                     });
        const qint64 Ms = Clock.elapsed();
        if (!m_net->setSecondLinkUp(true))
            qWarning("eth1 stays down: %s", qPrintable(m_net->errorString()));
        return Ms;
    }

private slots:
    void initTestCase()
    {
        m_net = new Bottleneck(QueueMs);
        m_net->setSecondPath(FirstMbit, SecondMbit);
        if (!m_net->setUp())
            QFAIL(qPrintable(m_net->errorString()));
        m_server = new RealFtpServer(RealFtpServer::Kind::Vsftpd);
        m_server->setNetworkNamespace(m_net->serverNamespace());
        m_server->setAddress(QString::fromLatin1(Bottleneck::ServerAddress));
        m_server->setFileSize(qint64(256) << 20); // more than a connection of either path takes in the test
        m_server->setUploadFolder(QStringLiteral("up"));
        if (!m_server->start())
            QFAIL(qPrintable(m_server->errorString()));
    }

    void cleanupTestCase()
    {
        delete m_server;
        delete m_net;
    }

    // The payload rate of each queue: its rate x 1448/1514 (a full frame of
    // 1514 bytes carries 1448 of TCP payload with timestamps), in bytes.
    void eachPath_data()
    {
        QTest::addColumn<QStringList>("way");
        QTest::addColumn<double>("payloadRate");
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QString>("source");
        QTest::newRow("eth0 by name") << QStringList{"--interface", "eth0"} << 4781772.0 << "eth0" << QString();
        QTest::newRow("eth1 by name") << QStringList{"--interface", "eth1"} << 9563544.0 << "eth1" << QString();
        QTest::newRow("eth0 by address") << QStringList{"--source", "198.18.1.2"} << 4781772.0 << QString()
                                         << "198.18.1.2";
        QTest::newRow("eth1 by address") << QStringList{"--source", "198.18.3.2"} << 9563544.0 << QString()
                                         << "198.18.3.2";
    }

    void eachPath()
    {
        QFETCH(QStringList, way);
        QFETCH(double, payloadRate);
        QFETCH(QString, interface);
        QFETCH(QString, source);
        const TCliResult R = RunCliIn(QProcessEnvironment::systemEnvironment(), Arguments(way, Seconds));
        QVERIFY2(R.ExitCode == 0, R.Err.constData());
        const TJsonRun Run = ParseJsonRun(R);
        QCOMPARE(Run.Summary.value(QLatin1String("interface")).toString(), interface);
        QCOMPARE(Run.Summary.value(QLatin1String("source")).toString(), source);
        QVERIFY2(Run.Rows.size() >= Seconds - 1, R.Out.constData());
        const double Rate = SteadyRate(Run);
        qInfo("%s: %.0f B/s, payload rate %.0f B/s (%.2f%%)", QTest::currentDataTag(), Rate, payloadRate,
              (Rate / payloadRate - 1) * 100);
        QVERIFY2(qAbs(Rate / payloadRate - 1) <= Tolerance,
                 qPrintable(QStringLiteral("%1 B/s against %2").arg(Rate).arg(payloadRate)));
    }

    // A tied socket hears nothing when its link goes: the link watch fails
    // every connection at once, keeping what they counted.
    void linkGoesDown()
    {
        TCliResult R;
        const qint64 Ms = RunWhileEth1GoesDown({}, QString(), R);
        // Data moved before the link went: the test counts, and says how it ended.
        QVERIFY2(R.ExitCode == 0, R.Out + R.Err);
        QVERIFY2(Ms < 10000, qPrintable(QStringLiteral("ended after %1 ms").arg(Ms)));
        const TJsonRun Run = ParseJsonRun(R);
        QCOMPARE(Run.Summary.value(QLatin1String("stop_reason")).toString(), QStringLiteral("failed"));
        const QJsonArray Errors = Run.Summary.value(QLatin1String("errors")).toArray();
        QCOMPARE(Errors.size(), 4);
        for (const QJsonValue &Error : Errors) {
            QCOMPARE(Error[QLatin1String("kind")].toString(), QStringLiteral("network"));
            QCOMPARE(Error[QLatin1String("error")].toString(), QStringLiteral("A interface de rede eth1 foi abaixo."));
        }
        // Three seconds at 80 Mbit/s came before the link went: well past 10 MB.
        QVERIFY2(Run.Summary.value(QLatin1String("bytes_total")).toDouble() > 10e6, R.Out.constData());
    }

    // An upload cut off by its link cannot confirm or delete its files over
    // it: the program says so and ends, instead of waiting on the dead link
    // for answers that cannot come.
    void linkGoesDownDuringUpload()
    {
        const QString Folder = m_server->uploadFolderPath();
        TCliResult R;
        const qint64 Ms = RunWhileEth1GoesDown({QStringLiteral("--direction"), QStringLiteral("up")},
                                               m_server->url().section(u'/', 0, 2) + QStringLiteral("/up/"), R);
        // The files the program could not delete; none may outlive the test.
        const QStringList Left = QDir(Folder).entryList(QDir::Files);
        for (const QString &Name : Left)
            QFile::remove(QDir(Folder).filePath(Name));
        QVERIFY2(R.ExitCode == 0, R.Out + R.Err);
        // Waiting out the wind-ups took 13 s.
        QVERIFY2(Ms < 8000, qPrintable(QStringLiteral("ended after %1 ms").arg(Ms)));
        const TJsonRun Run = ParseJsonRun(R);
        QCOMPARE(Run.Summary.value(QLatin1String("stop_reason")).toString(), QStringLiteral("failed"));
        QCOMPARE(Run.Summary.value(QLatin1String("errors")).toArray().size(), 4);
        const QJsonArray Warnings = Run.Summary.value(QLatin1String("warnings")).toArray();
        QCOMPARE(Warnings.size(), 8);
        for (const QJsonValue &Warning : Warnings) {
            const QString Text = Warning[QLatin1String("warning")].toString();
            QVERIFY2(Text == QStringLiteral("o servidor não confirmou o ficheiro enviado: A interface de rede eth1 foi abaixo.")
                         || Text == QStringLiteral("o ficheiro enviado ficou no servidor: A interface de rede eth1 foi abaixo."),
                     qPrintable(Text));
        }
        QVERIFY2(Run.Summary.value(QLatin1String("bytes_total")).toDouble() > 10e6, R.Out.constData());
        QCOMPARE(Left.size(), 4);
    }
};

QTEST_GUILESS_MAIN(TstTwoPaths)
#include "tst_twopaths.moc"
