// The small platform services: address splitting, the millisecond tick, the
// buffered file stream and the null device, the worker-to-main hand-over,
// and the worth of an acknowledged rate.
#include "platform/bufferedfilestream.h"
#include "platform/handover.h"
#include "platform/rateworth.h"
#include "platform/spliturl.h"
#include "platform/tick.h"

#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

namespace {

bool waitWithoutEvents(const std::atomic<bool> &flag)
{
    for (int i = 0; i < 5000 && !flag; ++i)
        QThread::msleep(1);
    return flag;
}

} // namespace

class TestPlatform : public QObject
{
    Q_OBJECT

private slots:
    void splitUrl_data();
    void splitUrl();

    void tickDifferencesSurviveTheWrap();
    void frozenTickAdvancesOnlyWhenTold();

    void nulSwallowsWrites();
    void nullDeviceIsKnownByTheFileOpened_data();
    void nullDeviceIsKnownByTheFileOpened();
    void streamWritesOutOnDestruction();
    void openFailureNamesTheFile();
    void fileSizeOfMissingFileIsMinusOne();

    void handOverRunsOnMainThreadAndWaits();
    void handOverToDestroyedContextReturnsFalse();
    void handOverAfterShutdownNeverRuns();

    void rateWorth_data();
    void rateWorth();
};

void TestPlatform::splitUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("proto");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("path");

    QTest::newRow("plain") << "ftp://host/pub/x/file.bin" << "ftp" << "" << "" << "host" << "" << "/pub/x/file.bin";
    QTest::newRow("upper scheme and port") << "FTP://host:2121/file.bin" << "ftp" << "" << "" << "host" << "2121" << "/file.bin";
    QTest::newRow("user and password") << "ftp://joe:secret@host:21/a/b/f" << "ftp" << "joe" << "secret" << "host" << "21" << "/a/b/f";
    QTest::newRow("user only") << "ftp://joe@host/f" << "ftp" << "joe" << "" << "host" << "" << "/f";
    QTest::newRow("empty user") << "ftp://:pw@host/f" << "ftp" << "" << "pw" << "host" << "" << "/f";
    QTest::newRow("password with colon") << "ftp://u:p:q@h/f" << "ftp" << "u" << "p:q" << "h" << "" << "/f";
    QTest::newRow("last at wins") << "ftp://a@b@host/f" << "ftp" << "a@b" << "" << "host" << "" << "/f";
    QTest::newRow("colon before at is no port") << "ftp://u:p@host/f" << "ftp" << "u" << "p" << "host" << "" << "/f";
    QTest::newRow("query ends authority") << "ftp://host?x/y" << "ftp" << "" << "" << "host" << "" << "?x/y";
    QTest::newRow("no path") << "ftp://host" << "ftp" << "" << "" << "host" << "" << "";
    QTest::newRow("http") << "http://host/f" << "http" << "" << "" << "host" << "" << "/f";
    QTest::newRow("no scheme") << "host/file.bin" << "" << "" << "" << "" << "" << "host/file.bin";
    QTest::newRow("leading blank") << " ftp://host/f" << "" << "" << "" << "" << "" << " ftp://host/f";
    QTest::newRow("absolute path") << "/ftp://host/f" << "" << "" << "" << "" << "" << "/ftp://host/f";
    QTest::newRow("relative path") << "./ftp://host/f" << "" << "" << "" << "" << "" << "./ftp://host/f";
    QTest::newRow("parent path") << "../x" << "" << "" << "" << "" << "" << "../x";
    QTest::newRow("empty") << "" << "" << "" << "" << "" << "" << "";
    QTest::newRow("ipv6 with port") << "ftp://[::1]:2121/pub/file.bin" << "ftp" << "" << "" << "::1" << "2121" << "/pub/file.bin";
    QTest::newRow("ipv6 with credentials") << "ftp://user:pw@[2001:db8::1]/f" << "ftp" << "user" << "pw" << "2001:db8::1" << "" << "/f";
    QTest::newRow("ipv6 with everything") << "ftp://u:p:q@[fe80::1]:21?x" << "ftp" << "u" << "p:q" << "fe80::1" << "21" << "?x";
    QTest::newRow("ipv6 empty port") << "ftp://[::1]:/f" << "ftp" << "" << "" << "::1" << "" << "/f";
    QTest::newRow("ipv6 no path") << "ftp://[::1]" << "ftp" << "" << "" << "::1" << "" << "";
    QTest::newRow("ipv6 zone") << "ftp://[fe80::1%25eth0]:21/f" << "ftp" << "" << "" << "fe80::1%eth0" << "21" << "/f";
    QTest::newRow("ipv6 zone typed bare") << "ftp://u@[fe80::1%eth0]/f" << "ftp" << "u" << "" << "fe80::1%eth0" << "" << "/f";
    QTest::newRow("ipv6 zone of digits") << "ftp://[fe80::1%252]/f" << "ftp" << "" << "" << "fe80::1%2" << "" << "/f";
    QTest::newRow("unclosed bracket") << "ftp://[::1/f" << "ftp" << "" << "" << "[:" << "1" << "/f";
    QTest::newRow("colon in the port") << "ftp://[::1]:21:22/f" << "ftp" << "" << "" << "[::1]:21" << "22" << "/f";
    QTest::newRow("text after bracket") << "ftp://[::1]x:21/f" << "ftp" << "" << "" << "[::1]x" << "21" << "/f";
    QTest::newRow("bracket not first") << "ftp://h[::1]/f" << "ftp" << "" << "" << "h[:" << "1]" << "/f";
    QTest::newRow("scheme with odd character") << "f_p://host/f" << "" << "" << "" << "" << "" << "f_p://host/f";
}

void TestPlatform::splitUrl()
{
    QFETCH(QString, url);
    const TUrlParts parts = SplitUrl(url);
    QTEST(parts.Proto, "proto");
    QTEST(parts.User, "user");
    QTEST(parts.Pass, "pass");
    QTEST(parts.Host, "host");
    QTEST(parts.Port, "port");
    QTEST(parts.Path, "path");
}

void TestPlatform::tickDifferencesSurviveTheWrap()
{
    SetTickCount(0xFFFFFF00u);
    const uint32_t before = GetTickCount();
    QTRY_VERIFY_WITH_TIMEOUT(GetTickCount() < 0x80000000u, 2000); // wrapped past 2^32
    const uint32_t after = GetTickCount();
    QVERIFY(after < before);
    const uint32_t elapsed = after - before;
    QVERIFY(elapsed >= 0x100u && elapsed < 2000u);
    ResetTickCount();
}

void TestPlatform::frozenTickAdvancesOnlyWhenTold()
{
    SetTickCount(4294967000u, true);
    QTest::qWait(20);
    QCOMPARE(GetTickCount(), 4294967000u);
    AdvanceTickCount(1000);
    QCOMPARE(GetTickCount(), uint32_t(4294967000u + 1000u)); // 704 after the wrap
    ResetTickCount();
}

void TestPlatform::nulSwallowsWrites()
{
    for (const char *name : {"nul", "NUL"}) {
        TBufferedFileStream stream(QString::fromLatin1(name), TBufferedFileStream::fmCreate, 16);
        const QByteArray block(100000, 'x');
        for (int i = 0; i < 50; ++i)
            stream.WriteBuffer(block.constData(), block.size());
    }
    QCOMPARE(LocalPathOf(QStringLiteral("Nul")), QStringLiteral("/dev/null"));
    QCOMPARE(LocalPathOf(QStringLiteral("nul.txt")), QStringLiteral("nul.txt"));
}

void TestPlatform::nullDeviceIsKnownByTheFileOpened_data()
{
    QTest::addColumn<QString>("name"); // "<dir>/" stands for a temporary folder
    QTest::addColumn<bool>("nullDevice");
    QTest::newRow("nul") << "nul" << true;
    QTest::newRow("NUL") << "NUL" << true;
    QTest::newRow("/dev/null") << "/dev/null" << true;
    QTest::newRow("another device") << "/dev/zero" << false;
    QTest::newRow("a file") << "<dir>/out.bin" << false;
}

// The download drops the bytes of a null-device stream unread; a stream that
// stores them must never be taken for one.
void TestPlatform::nullDeviceIsKnownByTheFileOpened()
{
    QFETCH(QString, name);
    QFETCH(bool, nullDevice);
    QTemporaryDir dir;
    name.replace(QLatin1String("<dir>"), dir.path());
    TBufferedFileStream stream(name, TBufferedFileStream::fmCreate, 16);
    QCOMPARE(stream.IsNullDevice(), nullDevice);
}

void TestPlatform::streamWritesOutOnDestruction()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.bin"));
    QByteArray expected;
    {
        TBufferedFileStream stream(path, TBufferedFileStream::fmCreate);
        for (int i = 0; i < 3000; ++i) {
            const QByteArray piece = QByteArray::number(i) + ',';
            expected += piece;
            stream.WriteBuffer(piece.constData(), piece.size());
        }
        QVERIFY(GetFileSize(path) < expected.size()); // still partly buffered
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expected);

    TBufferedFileStream reopened(path, TBufferedFileStream::fmOpenWrite, 16);
    QCOMPARE(reopened.Seek(10), int64_t(10));
}

void TestPlatform::openFailureNamesTheFile()
{
    const QString path = QStringLiteral("/nonexistent-dir/x.bin");
    try {
        TBufferedFileStream stream(path, TBufferedFileStream::fmCreate);
        QFAIL("opening a file in a missing directory must fail");
    } catch (const EFileStreamError &e) {
        QVERIFY2(e.Message().contains(path), qPrintable(e.Message()));
    }
}

void TestPlatform::fileSizeOfMissingFileIsMinusOne()
{
    QCOMPARE(GetFileSize(QStringLiteral("/nonexistent-dir/x.bin")), int64_t(-1));
}

void TestPlatform::handOverRunsOnMainThreadAndWaits()
{
    QObject context;
    std::atomic<int> value{0};
    std::atomic<bool> result{false};
    QThread *mainThread = QThread::currentThread();
    std::atomic<bool> ranOnMain{false};
    std::unique_ptr<QThread> worker(QThread::create([&] {
        result = RunOnMainThread(&context, [&] {
            ranOnMain = QThread::currentThread() == mainThread;
            value = 42;
        });
    }));
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 5000);
    QVERIFY(result);
    QVERIFY(ranOnMain);
    QCOMPARE(value.load(), 42);
}

void TestPlatform::handOverToDestroyedContextReturnsFalse()
{
    auto context = std::make_unique<QObject>();
    std::atomic<bool> posted{false};
    std::atomic<bool> result{true};
    std::atomic<bool> ran{false};
    std::unique_ptr<QThread> worker(QThread::create([&] {
        posted = true;
        result = RunOnMainThread(context.get(), [&] { ran = true; });
    }));
    worker->start();
    // Give the worker time to post, then destroy the context before the event loop runs.
    // Wait without running the event loop, so the posted call stays queued.
    QVERIFY(waitWithoutEvents(posted));
    QThread::msleep(200); // the worker posts right after saying so
    context.reset();
    QVERIFY(worker->wait(5000));
    QVERIFY(!result);
    QVERIFY(!ran);
}

void TestPlatform::handOverAfterShutdownNeverRuns()
{
    // Runs last: shutting down hand-overs is for good.
    QObject context;
    std::atomic<bool> posted{false};
    std::atomic<bool> result{true};
    std::atomic<bool> ran{false};
    std::unique_ptr<QThread> worker(QThread::create([&] {
        posted = true;
        result = RunOnMainThread(&context, [&] { ran = true; });
    }));
    worker->start();
    QVERIFY(waitWithoutEvents(posted));
    QThread::msleep(200);
    ShutdownHandOvers(); // without spinning the event loop: the waiter must wake anyway
    QVERIFY(worker->wait(5000));
    QVERIFY(!result);
    QCoreApplication::processEvents();
    QVERIFY(!ran);
    QVERIFY(!RunOnMainThread(&context, [&] { ran = true; }));
    QVERIFY(!ran);
}

using TAckReading = QPair<qint64, qint64>; // ms, acknowledged bytes

// The figures of an upload's low-water mark: 128 KiB to 4 MiB, 4 ms of the
// rate measured over spans of at least 20 ms.
void TestPlatform::rateWorth_data()
{
    QTest::addColumn<QList<TAckReading>>("readings");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("spanEnded"); // by the last reading

    QTest::newRow("nothing measured: the least") << QList<TAckReading>{{0, 0}} << qint64(131072) << false;
    QTest::newRow("a span not yet whole") << QList<TAckReading>{{0, 0}, {19, 100000000}} << qint64(131072) << false;
    QTest::newRow("10 MB/s: 40 KB, the least") << QList<TAckReading>{{0, 0}, {20, 200000}} << qint64(131072) << true;
    QTest::newRow("100 MB/s: 400 KB, down to 256 KiB")
        << QList<TAckReading>{{0, 0}, {20, 2000000}} << qint64(262144) << true;
    QTest::newRow("exactly 512 KiB worth") << QList<TAckReading>{{0, 0}, {20, 2621440}} << qint64(524288) << true;
    QTest::newRow("2 GB/s: the most") << QList<TAckReading>{{0, 0}, {20, 40000000}} << qint64(4194304) << true;
    QTest::newRow("a longer span counts its whole time")
        << QList<TAckReading>{{0, 0}, {200, 20000000}} << qint64(262144) << true;
    QTest::newRow("the span starts at the first reading")
        << QList<TAckReading>{{1000, 7000000}, {1020, 9000000}} << qint64(262144) << true;
    QTest::newRow("the rate falls: the worth follows")
        << QList<TAckReading>{{0, 0}, {20, 40000000}, {40, 40200000}} << qint64(131072) << true;
    QTest::newRow("a reading inside the next span changes nothing")
        << QList<TAckReading>{{0, 0}, {20, 40000000}, {30, 40000000}} << qint64(4194304) << false;
}

void TestPlatform::rateWorth()
{
    QFETCH(QList<TAckReading>, readings);
    QFETCH(qint64, bytes);
    QFETCH(bool, spanEnded);
    TRateWorth Worth(128 * 1024, 4 * 1024 * 1024, 20, 4);
    bool Ended = false;
    for (const TAckReading &Reading : readings)
        Ended = Worth.Note(Reading.second, Reading.first);
    QCOMPARE(Worth.Bytes(), bytes);
    QCOMPARE(Ended, spanEnded);
}

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
