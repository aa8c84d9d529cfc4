// The download: every order of the final reply and the data close, the
// failing replies, ByteCount over a transfer, the statistics texts, the rate
// limit, the local file's write path, and the null device's discarding path
// against the copying one. Against the scripted server.
#include "ftpdataprobe.h"
#include "scriptedftpserver.h"
#include "platform/tick.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Step = ScriptedFtpServer::Step;
using Script = ScriptedFtpServer::Script;
Q_DECLARE_METATYPE(ScriptedFtpServer::Script)

namespace {

constexpr qint64 FileSize = 5000;
const QString StatsPrefix = QStringLiteral("! 5000 bytes received/sent in ");

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The largest block each path takes at once: a copy of 4096 bytes, a
// discard of 4 MiB.
qint64 largestBlock(const QString &localFile)
{
    return localFile == QLatin1String("nul") ? 4194304 : 4096;
}

// What one download showed, for comparing the discarding path with the
// copying one on the same server script.
struct Outcome
{
    int code = -1;
    qint64 byteCount = -1;
    int statsLines = -1;
    bool discarded = false;
    QList<qint64> progress; // the Count of every progress call, in order
    int progressOff = 0;    // calls whose Count was not ByteCount at that moment
    QByteArray fileSha256;  // of the local file, when it is one
};

Outcome download(ScriptedFtpServer &server, const QString &localFile, const QString &statsPrefix)
{
    Outcome outcome;
    DataProbe client;
    client.aimAt(server.port(), QStringLiteral("f.bin"), localFile);
    client.OnProgress = [&](TCustomFtpCli *, int32_t Count, bool &) {
        outcome.progress.append(Count);
        outcome.progressOff += Count == client.ByteCount() ? 0 : 1;
    };
    if (!client.logIn() || !client.run(&TCustomFtpCli::GetAsync))
        return outcome;
    outcome.code = client.done.last().ErrCode;
    outcome.byteCount = client.ByteCount();
    outcome.statsLines = client.countDisplays(statsPrefix);
    outcome.discarded = client.discardsReceived();
    if (localFile != QLatin1String("nul"))
        outcome.fileSha256 = sha256(fileContent(localFile));
    client.run(&TCustomFtpCli::QuitAsync);
    return outcome;
}

} // namespace

class TestFtpDownload : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { ResetTickCount(); }

    void endings_data();
    void endings();

    void discardAndCopyAgree_data();
    void discardAndCopyAgree();
    void byteCountZeroUntilDataFlowsAndKeptAfter();
    void rateLimitPausesAndResumes_data();
    void rateLimitPausesAndResumes();
    void statistics_data();
    void statistics();
    void abortFromProgressStopsReading_data();
    void abortFromProgressStopsReading();
    void displayFileFlagPassesLines();
    void writeErrorFailsTheDownload_data();
    void writeErrorFailsTheDownload();
};

void TestFtpDownload::endings_data()
{
    QTest::addColumn<Script>("retr");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("errorMessage");
    QTest::addColumn<bool>("stats");       // the statistics line before the completion
    QTest::addColumn<bool>("failedNote");  // "! RETR/LIST/NLST Failed"
    QTest::addColumn<qint64>("bytes");     // ByteCount and the local file's size
    QTest::addColumn<QString>("kind");     // of the failure; empty when none has a line

    const auto r150 = Step::reply("150 Opening BINARY mode data connection.\r\n");
    const auto r226 = Step::reply("226 Transfer complete.\r\n");

    QTest::newRow("150, close, 226") << Script{r150, Step::data(), Step::closeData(), Step::delay(50), r226} << 0
                                     << "" << true << false << FileSize << "";
    QTest::newRow("150, 226, close") << Script{r150, Step::data(), r226, Step::delay(100), Step::closeData()} << 0
                                     << "" << true << false << FileSize << "";
    QTest::newRow("close before the 150")
        << Script{Step::data(), Step::closeData(), Step::delay(100), r150, r226} << 0 << "" << true << false
        << FileSize << "";
    QTest::newRow("550 first") << Script{Step::reply("550 No such file.\r\n")} << 550 << "550 No such file." << false
                               << false << qint64(0) << "reply";
    QTest::newRow("226 first") << Script{r226} << 226 << "226 Transfer complete." << false << false << qint64(0)
                               << "reply";
    QTest::newRow("426 second")
        << Script{r150, Step::data(2000), Step::delay(50), Step::reply("426 Transfer aborted.\r\n")} << 426
        << "426 Transfer aborted." << false << true << qint64(2000) << "reply";
    QTest::newRow("reset after 226") << Script{r150, Step::data(), r226, Step::delay(100), Step::resetData()}
                                     << 10054 << "" << true << false << FileSize << "";
    QTest::newRow("reset before 226") << Script{r150, Step::data(), Step::delay(100), Step::resetData(),
                                                Step::delay(50), r226}
                                      << 10054 << "" << true << false << FileSize << "";
    // The server closes the control connection without ending the transfer:
    // cut short, whatever came on the data connection.
    QTest::newRow("control closed instead of a reply")
        << Script{Step::closeControl()} << 500 << "500 Control connection closed - no final reply to RETR" << false
        << false << qint64(0) << "network";
    QTest::newRow("control closed after the 150")
        << Script{r150, Step::data(2000), Step::delay(50), Step::closeControl()} << 500
        << "500 Control connection closed - no final reply to RETR" << false << false << qint64(2000) << "network";
    // After the 226 the close takes nothing away: the data close completes.
    QTest::newRow("226, control closed, data closed")
        << Script{r150, Step::data(), r226, Step::closeControl(), Step::delay(100), Step::closeData()} << 0 << ""
        << true << false << FileSize << "";
}

void TestFtpDownload::endings()
{
    QFETCH(Script, retr);
    QFETCH(int, code);
    QFETCH(QString, errorMessage);
    QFETCH(bool, stats);
    QFETCH(bool, failedNote);
    QFETCH(qint64, bytes);

    QTemporaryDir dir;
    const QString localFile = dir.filePath(QStringLiteral("out.bin"));
    ScriptedFtpServer server;
    server.setRetrSize(FileSize);
    server.on("RETR", retr);
    DataProbe client;
    client.aimAt(server.port(), QStringLiteral("f.bin"), localFile);
    QVERIFY(client.logIn());
    QVERIFY(client.run(&TCustomFtpCli::GetAsync));

    const DataProbe::Done get = client.done.last();
    QCOMPARE(get.RqType, ftpGetAsync);
    QCOMPARE(int(get.ErrCode), code);
    QCOMPARE(client.ErrorMessage(), errorMessage);
    QTEST(FailureKindName(client.Failure().Kind), "kind");
    QVERIFY(!client.hasLocalStream());
    const QStringList shown = client.displays.mid(0, get.DisplaysBefore);
    QCOMPARE(client.countDisplays(StatsPrefix), stats ? 1 : 0);
    if (stats)
        QVERIFY(shown.last().startsWith(StatsPrefix)); // the last thing before the completion
    QCOMPARE(client.displays.count(QStringLiteral("! RETR/LIST/NLST Failed")), failedNote ? 1 : 0);
    QCOMPARE(client.ByteCount(), bytes);
    // Written out and closed before the completion was reported, also what
    // arrived before a failure.
    QCOMPARE(fileContent(localFile), server.fileBytes(0, bytes));

    // One completion only, whatever the server still sends.
    QVERIFY(client.run(&TCustomFtpCli::QuitAsync));
    QCOMPARE(client.done.last().RqType, ftpQuitAsync);
    QCOMPARE(client.countDone(ftpGetAsync), 1);
}

void TestFtpDownload::discardAndCopyAgree_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<Script>("retr");
    QTest::addColumn<int>("code");
    QTest::addColumn<qint64>("bytes");           // ByteCount, both paths
    QTest::addColumn<QString>("stats");          // the statistics line's start, both paths
    QTest::addColumn<QList<qint64>>("pauses");   // Counts every progress sequence holds
    QTest::addColumn<QByteArray>("fileSha256");  // of the copied file: the served bytes

    const auto r150 = Step::reply("150 Opening BINARY mode data connection.\r\n");
    const auto r226 = Step::reply("226 Transfer complete.\r\n");

    // Pieces that end just before, on and just after a block's end, then one
    // read-ahead block, then the rest: after each pause the next progress
    // call reports exactly the bytes before it.
    QTest::newRow("block boundaries")
        << qint64(300000)
        << Script{r150, Step::data(4095), Step::delay(50), Step::data(1), Step::delay(50), Step::data(4097),
                  Step::delay(50), Step::data(65536), Step::delay(50), Step::data(), Step::closeData(),
                  Step::delay(50), r226}
        << 0 << qint64(300000) << "! 300000 bytes received/sent in " << QList<qint64>{0, 4095, 4096, 8193, 73729}
        << QByteArray("b12e20a38867813f5d755accfe80f56f6d09605c3cc5c338c29afe1ee5dff6de");
    // One byte more than a discard block; the server closes with its last byte.
    QTest::newRow("close right after the last byte")
        << qint64(262145) << Script{r150, Step::data(), Step::closeData(), Step::delay(50), r226} << 0
        << qint64(262145) << "! 262145 bytes received/sent in " << QList<qint64>{0}
        << QByteArray("7693eabbc7d9059505b1eff3df68083745421354cd8b5ae9494c86709f202810");
    QTest::newRow("226 before the close")
        << qint64(262145) << Script{r150, Step::data(), r226, Step::delay(100), Step::closeData()} << 0
        << qint64(262145) << "! 262145 bytes received/sent in " << QList<qint64>{0}
        << QByteArray("7693eabbc7d9059505b1eff3df68083745421354cd8b5ae9494c86709f202810");
    // The connection is reset 6000 bytes into a 10000-byte file, in the
    // middle of a copied block and of a discarded one.
    QTest::newRow("reset mid-block")
        << qint64(10000) << Script{r150, Step::data(6000), Step::delay(100), Step::resetData(), Step::delay(50), r226}
        << 10054 << qint64(6000) << "! 6000 bytes received/sent in " << QList<qint64>{0}
        << QByteArray("26240ad6ed20bceccf0d85de0829133e8dfa488f9ff09238070f6a944ce8bffa");
}

// The null device's bytes are dropped by the kernel, a real file's are
// copied and written; for the same server script both give the same
// ByteCount, statistics line and completion, and progress calls that come
// before every block with the bytes counted so far. The calls differ only in
// number: a discarded block is up to 256 KiB, a copied one 4096 bytes.
void TestFtpDownload::discardAndCopyAgree()
{
    QFETCH(qint64, size);
    QFETCH(Script, retr);
    QFETCH(int, code);
    QFETCH(qint64, bytes);
    QFETCH(QString, stats);
    QFETCH(QList<qint64>, pauses);
    QFETCH(QByteArray, fileSha256);

    QTemporaryDir dir;
    ScriptedFtpServer server;
    server.setRetrSize(size);
    server.on("RETR", retr);
    for (const QString &localFile : {QStringLiteral("nul"), dir.filePath(QStringLiteral("out.bin"))}) {
        const Outcome got = download(server, localFile, stats);
        const QByteArray path = localFile == QLatin1String("nul") ? "discarding path" : "copying path";
        QVERIFY2(got.code == code, path + " ended with " + QByteArray::number(got.code));
        QVERIFY2(got.byteCount == bytes, path + " counted " + QByteArray::number(got.byteCount));
        QVERIFY2(got.statsLines == 1, path);
        QVERIFY2(got.discarded == (localFile == QLatin1String("nul")), path);
        QVERIFY2(got.progressOff == 0, path);
        for (qint64 count : pauses)
            QVERIFY2(got.progress.contains(count), path + " has no progress call at " + QByteArray::number(count));
        for (qsizetype i = 1; i < got.progress.size(); ++i) {
            const qint64 step = got.progress[i] - got.progress[i - 1];
            QVERIFY2(step >= 0 && step <= largestBlock(localFile),
                     path + " took " + QByteArray::number(step) + " bytes between two progress calls");
        }
        QVERIFY2(!got.progress.isEmpty() && got.progress.last() <= bytes, path);
        if (localFile != QLatin1String("nul"))
            QCOMPARE(got.fileSha256, fileSha256);
    }
}

void TestFtpDownload::byteCountZeroUntilDataFlowsAndKeptAfter()
{
    ScriptedFtpServer server;
    server.on("RETR", {Step::reply("150 Here it comes.\r\n"), Step::delay(50), Step::data(), Step::closeData(),
                       Step::reply("226 Done.\r\n")});
    DataProbe client;
    client.aimAt(server.port(), QStringLiteral("f.bin"));
    QStringList seen; // "<display> = <ByteCount>" for the set-up exchange
    client.onDisplay = [&](const QString &msg) {
        for (const char *prefix : {"> PASV", "< 227", "> RETR", "< 150"}) {
            if (msg.startsWith(QLatin1String(prefix)))
                seen.append(QStringLiteral("%1 = %2").arg(QLatin1String(prefix)).arg(client.ByteCount()));
        }
    };
    QVERIFY(client.logIn());
    QCOMPARE(client.ByteCount(), int64_t(0));

    server.setRetrSize(5000);
    QVERIFY(client.run(&TCustomFtpCli::GetAsync));
    QCOMPARE(client.done.last().ErrCode, uint16_t(0));
    QCOMPARE(client.ByteCount(), int64_t(5000));

    server.setRetrSize(7000);
    QVERIFY(client.run(&TCustomFtpCli::GetAsync));
    QCOMPARE(client.done.last().ErrCode, uint16_t(0));
    QCOMPARE(client.ByteCount(), int64_t(7000));

    const QStringList setUp{"> PASV = 0", "< 227 = 0", "> RETR = 0", "< 150 = 0"};
    QCOMPARE(seen, setUp + setUp);
    QVERIFY(client.run(&TCustomFtpCli::QuitAsync));
    QCOMPARE(client.ByteCount(), int64_t(7000)); // kept until the next set-up
}

void TestFtpDownload::rateLimitPausesAndResumes_data()
{
    QTest::addColumn<QString>("localFile");
    QTest::newRow("discarding into the null device") << "nul";
    QTest::newRow("copying into a file") << "out.bin";
}

void TestFtpDownload::rateLimitPausesAndResumes()
{
    QFETCH(QString, localFile);
    QTemporaryDir dir;
    const QString local = localFile == QLatin1String("nul") ? localFile : dir.filePath(localFile);
    ScriptedFtpServer server;
    server.setRetrSize(25000);
    DataProbe client;
    client.aimAt(server.port(), QStringLiteral("f.bin"), local);
    client.setBandwidthControl(true);
    client.BandwidthLimit = 10000;
    client.BandwidthSampling = 1000;
    QVERIFY(client.logIn());
    const qsizetype doneBefore = client.done.size();
    QElapsedTimer clock;
    clock.start();
    client.GetAsync();

    // The block that crosses the allowance is counted; the following ones wait.
    QTRY_VERIFY_WITH_TIMEOUT(client.bandwidthPaused(), 900);
    const int64_t atPause = client.ByteCount();
    QVERIFY2(atPause > 10000 && atPause <= 10000 + 4096, qPrintable(QString::number(atPause)));
    QCOMPARE(client.bandwidthCount(), atPause);
    QTest::qWait(100);
    QCOMPARE(client.ByteCount(), atPause);

    // A tick lowers the count by one allowance and lets the data flow again;
    // the carried-over rest means the next pause comes sooner.
    client.BandwidthTimerTick();
    QVERIFY(!client.bandwidthPaused());
    QCOMPARE(client.bandwidthCount(), atPause - 10000);
    QTRY_VERIFY_WITH_TIMEOUT(client.ByteCount() > atPause, 500);

    // From here the component's own timer does the resuming, once a second.
    QTRY_VERIFY_WITH_TIMEOUT(client.done.size() > doneBefore, 4000);
    QCOMPARE(client.done.last().ErrCode, uint16_t(0));
    QCOMPARE(client.ByteCount(), int64_t(25000));
    // 25000 bytes at 10000 a second with 10000 allowed at once: the rest
    // waited for the timer's first tick, a second after the data came up
    // (a coarse timer may fire up to 5% early).
    QVERIFY2(clock.elapsed() >= 950, qPrintable(QString::number(clock.elapsed())));
    if (localFile != QLatin1String("nul"))
        QCOMPARE(sha256(fileContent(local)), "7c88654dca5d7bde35ac2045bef1e5b982ce69edb6f4988040ef543ccc940d17");
}

void TestFtpDownload::statistics_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<uint>("begin");
    QTest::addColumn<uint>("elapsed");
    QTest::addColumn<QString>("text");

    QTest::newRow("250 ms") << qint64(5120) << 1000u << 250u << "! 5120 bytes received/sent in 250 milliseconds";
    QTest::newRow("6000 ms") << qint64(20000) << 1000u << 6000u
                             << "! 20000 bytes received/sent in 6 seconds (3333 Bytes/sec)";
    QTest::newRow("12345 ms, quotient first") << qint64(1048576) << 1000u << 12345u
                                              << "! 1048576 bytes received/sent in 12 seconds (84000 Bytes/sec)";
    QTest::newRow("exactly 5000 ms") << qint64(10000) << 1000u << 5000u
                                     << "! 10000 bytes received/sent in 5 seconds (2000 Bytes/sec)";
    QTest::newRow("4999 ms") << qint64(10000) << 1000u << 4999u << "! 10000 bytes received/sent in 4999 milliseconds";
    QTest::newRow("wrap, seconds") << qint64(20000) << 0xFFFFF000u << 6000u
                                   << "! 20000 bytes received/sent in 6 seconds (3333 Bytes/sec)";
    QTest::newRow("wrap, milliseconds") << qint64(5120) << 0xFFFFFF00u << 300u
                                        << "! 5120 bytes received/sent in 300 milliseconds";
    QTest::newRow("nothing at all") << qint64(0) << 77u << 0u << "! 0 bytes received/sent in 0 milliseconds";
    QTest::newRow("3 GB in a minute") << qint64(3000000000) << 5u << 60000u
                                      << "! 3000000000 bytes received/sent in 60 seconds (50000000 Bytes/sec)";
}

void TestFtpDownload::statistics()
{
    QFETCH(qint64, bytes);
    QFETCH(uint, begin);
    QFETCH(uint, elapsed);
    QFETCH(QString, text);

    DataProbe client;
    client.setByteCount(bytes);
    client.setTransferBeginTick(begin);
    SetTickCount(begin + elapsed, true);
    client.ShowTransferStats();
    QCOMPARE(client.displays, QStringList{text});
}

void TestFtpDownload::abortFromProgressStopsReading_data()
{
    QTest::addColumn<QString>("localFile");
    QTest::newRow("discarding into the null device") << "nul";
    QTest::newRow("copying into a file") << "out.bin";
}

void TestFtpDownload::abortFromProgressStopsReading()
{
    QFETCH(QString, localFile);
    QTemporaryDir dir;
    ScriptedFtpServer server;
    server.setRetrSize(200000);
    // In two pieces, so that even a discard, which may take all of the first
    // at once, meets a progress call past 20000 with bytes still to come.
    server.on("RETR", {Step::reply("150 Here.\r\n"), Step::data(30000), Step::delay(100), Step::data(),
                       Step::delay(200), Step::closeData(), Step::reply("226 Done.\r\n")});
    DataProbe client;
    client.aimAt(server.port(), QStringLiteral("f.bin"),
                 localFile == QLatin1String("nul") ? localFile : dir.filePath(localFile));
    QList<int32_t> counts;
    int64_t atAbort = -1;
    client.OnProgress = [&](TCustomFtpCli *, int32_t Count, bool &Abort) {
        counts.append(Count);
        // The count reported is what has been read so far, not the block to come.
        if (Count != client.ByteCount())
            counts.append(-1);
        if (Count > 20000 && atAbort < 0) {
            atAbort = client.ByteCount();
            Abort = true;
        }
    };
    QVERIFY(client.logIn());
    QVERIFY(client.run(&TCustomFtpCli::GetAsync));

    QCOMPARE(client.done.last().RqType, ftpGetAsync);
    QVERIFY(client.done.last().ErrCode != 0);
    QVERIFY(!counts.contains(-1));
    QCOMPARE(client.ByteCount(), atAbort); // nothing read after the abort
    QVERIFY(!client.hasLocalStream());
    QVERIFY(!client.IsConnected());
    QVERIFY(client.displays.filter(QStringLiteral("bytes received/sent")).isEmpty()); // no statistics line
    QTest::qWait(50);
    QCOMPARE(client.countDone(ftpGetAsync), 1);
}

void TestFtpDownload::displayFileFlagPassesLines()
{
    ScriptedFtpServer server;
    server.setRetrContent("one\r\ntwo\nthree\r\n");
    DataProbe client;
    client.aimAt(server.port(), QStringLiteral("list.txt"), QString());
    client.DisplayFileFlag = true;
    QVERIFY(client.logIn());
    QVERIFY(client.run(&TCustomFtpCli::GetAsync));

    QCOMPARE(client.done.last().ErrCode, uint16_t(0));
    QCOMPARE(client.fileLines, (QStringList{"one", "two", "three"}));
    QCOMPARE(client.ByteCount(), int64_t(16));
}

void TestFtpDownload::writeErrorFailsTheDownload_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("countedLow");  // ByteCount at least
    QTest::addColumn<qint64>("countedHigh"); // and at most

    // The buffer of 65536 bytes fails to reach the device: the block that
    // filled it is not counted, and nothing after it is read.
    QTest::newRow("a full buffer") << qint64(200000) << qint64(61440) << qint64(65535);
    // Everything fitted in the buffer; its write-out at the data close fails.
    QTest::newRow("the last write-out") << qint64(5000) << qint64(5000) << qint64(5000);
}

// The server still ends with 226: the download fails all the same, and
// says why.
void TestFtpDownload::writeErrorFailsTheDownload()
{
    QFETCH(qint64, size);
    QFETCH(qint64, countedLow);
    QFETCH(qint64, countedHigh);
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full on this system");
    ScriptedFtpServer server;
    server.setRetrSize(size);
    server.on("RETR", {Step::reply("150 Here.\r\n"), Step::data(), Step::closeData(), Step::delay(50),
                       Step::reply("226 Done.\r\n")});
    DataProbe client;
    client.aimAt(server.port(), QStringLiteral("f.bin"), QStringLiteral("/dev/full"));
    QVERIFY(client.logIn());
    QVERIFY(client.run(&TCustomFtpCli::GetAsync));

    QCOMPARE(client.done.last().RqType, ftpGetAsync);
    QCOMPARE(client.done.last().ErrCode, uint16_t(550));
    QCOMPARE(client.StatusCode(), 550);
    QCOMPARE(client.ErrorMessage(), QStringLiteral("Unable to write local file /dev/full: Stream write error on "
                                                   "\"/dev/full\". No space left on device"));
    QCOMPARE(client.Failure().Kind, TFailureKind::Local);
    QCOMPARE(client.displays.count(QStringLiteral("! Error writing local file")), 1);
    QVERIFY2(client.ByteCount() >= countedLow && client.ByteCount() <= countedHigh,
             qPrintable(QString::number(client.ByteCount())));
    QVERIFY(client.run(&TCustomFtpCli::QuitAsync));
    QCOMPARE(client.countDone(ftpGetAsync), 1);
}

QTEST_GUILESS_MAIN(TestFtpDownload)
#include "tst_ftpdownload.moc"
