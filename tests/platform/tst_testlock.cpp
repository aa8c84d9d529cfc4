// One test at a time: the lock file, its holder's PID, and a holder that died.
#include "platform/testlock.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// Runs TTestLock against real files in one temporary folder and checks its three outcomes, Held,
// Busy and Unavailable, with the PID and message that go with them. Qt Test calls the private
// slots in turn on a single object, so m_dir is shared and the lock tests keep apart by using
// different file names. The last test takes no lock and only checks how the environment decides
// the default path.
class TstTestLock : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Nothing here creates "run", so the first Acquire can succeed only if the missing folder is
    // made on the way.
    QString LockPath() const { return m_dir.filePath(QStringLiteral("run/quindral-test.lock")); }

    // The marker keeps a missing file apart from an empty one, which the check after Release
    // relies on.
    static QByteArray Contents(const QString &Path)
    {
        QFile File(Path);
        return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray("(unreadable)");
    }

private slots:
    void secondHolderIsRefusedWithThePid()
    {
        TTestLock First(LockPath());
        QCOMPARE(First.Acquire(), TTestLock::TOutcome::Held);
        QVERIFY(First.IsHeld());
        QCOMPARE(Contents(LockPath()), QByteArray::number(qint64(::getpid())) + '\n');

        // Both objects live in one process, so the lock must conflict between objects, and the PID
        // reported is the test's own.
        TTestLock Second(LockPath());
        QCOMPARE(Second.Acquire(), TTestLock::TOutcome::Busy);
        QVERIFY(!Second.IsHeld());
        QCOMPARE(Second.HolderPid(), qint64(::getpid()));
        QCOMPARE(Second.BusyText(), QStringLiteral("Já está a decorrer outro teste de velocidade (PID %1): espere "
                                                   "que acabe.")
                                        .arg(::getpid()));

        // Release empties the file but leaves it in place; the two objects then swap roles.
        First.Release();
        QCOMPARE(Contents(LockPath()), QByteArray());
        QCOMPARE(Second.Acquire(), TTestLock::TOutcome::Held);
        QCOMPARE(First.Acquire(), TTestLock::TOutcome::Busy);
    }

    // A file left with the PID of a test long gone holds no lock.
    void leftoverFileDoesNotBlock()
    {
        const QString Path = m_dir.filePath(QStringLiteral("leftover.lock"));
        QFile File(Path);
        QVERIFY(File.open(QIODevice::WriteOnly));
        File.write("999999999\n");
        File.close();
        TTestLock Lock(Path);
        QCOMPARE(Lock.Acquire(), TTestLock::TOutcome::Held);
        // An exact match also proves the old text is gone: "1234\n" written over the ten old bytes
        // without truncating would read "1234\n9999\n".
        QCOMPARE(Contents(Path), QByteArray::number(qint64(::getpid())) + '\n');
    }

    // Another process holds the lock (flock(1), which writes no PID), then
    // is killed: the kernel lets go, and the next test runs. --close keeps
    // the lock with flock alone; its command says when the lock is taken,
    // then waits on its input, which ends with Holder.
    void killedHolderNeverBlocks()
    {
        const QString Path = m_dir.filePath(QStringLiteral("killed.lock"));
        QProcess Holder;
        Holder.start(QStringLiteral("flock"), {QStringLiteral("--close"), QStringLiteral("--exclusive"), Path,
                                               QStringLiteral("sh"), QStringLiteral("-c"),
                                               QStringLiteral("echo locked; exec cat")});
        QByteArray Said;
        // Output may come in pieces, so it is accumulated; trying the lock before "locked" appears
        // could win it from flock.
        QVERIFY(QTest::qWaitFor([&] { return (Said += Holder.readAllStandardOutput()).contains("locked"); }, 5000));
        TTestLock Lock(Path);
        QCOMPARE(Lock.Acquire(), TTestLock::TOutcome::Busy);
        // With no PID in the file the holder reads as 0, and the message drops its PID part.
        QCOMPARE(Lock.HolderPid(), qint64(0));
        QCOMPARE(Lock.BusyText(), QStringLiteral("Já está a decorrer outro teste de velocidade: espere que acabe."));

        Holder.kill();
        // The holder must be gone before the same object tries again.
        QVERIFY(Holder.waitForFinished(5000));
        QCOMPARE(Lock.Acquire(), TTestLock::TOutcome::Held);
    }

    void folderThatCannotBeMadeStopsNothing()
    {
        const QString File = m_dir.filePath(QStringLiteral("plain-file"));
        QFile Plain(File);
        QVERIFY(Plain.open(QIODevice::WriteOnly));
        Plain.close();
        // A plain file stands where the folder should be, hence "Not a directory".
        TTestLock Lock(File + QStringLiteral("/quindral-test.lock"));
        QCOMPARE(Lock.Acquire(), TTestLock::TOutcome::Unavailable);
        QCOMPARE(Lock.Problem(),
                 QStringLiteral("Não foi possível criar %1/quindral-test.lock: Not a directory").arg(File));
    }

    void defaultPath_data()
    {
        QTest::addColumn<QString>("dataDir");
        QTest::addColumn<QString>("runtimeDir");
        QTest::addColumn<QString>("expected"); // "@": this test's folder
        QTest::newRow("the tests' own folder first") << "@/data" << "@" << "@/data/quindral-test.lock";
        QTest::newRow("the runtime folder") << "" << "@" << "@/quindral-test.lock";
        // A runtime folder that does not exist is passed over for the cache folder, under a
        // "quindral" subfolder.
        QTest::newRow("a runtime folder that is not there")
            << "" << "@/missing" << "@/cache/quindral/quindral-test.lock";
    }

    void defaultPath()
    {
        QFETCH(QString, dataDir);
        QFETCH(QString, runtimeDir);
        QFETCH(QString, expected);
        const QByteArray SavedData = qgetenv("QUINDRAL_DATA_DIR");
        qputenv("QUINDRAL_DATA_DIR", dataDir.replace(u'@', m_dir.path()).toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", runtimeDir.replace(u'@', m_dir.path()).toLocal8Bit());
        qputenv("XDG_CACHE_HOME", m_dir.filePath(QStringLiteral("cache")).toLocal8Bit());
        const QString Path = TTestLock::DefaultPath();
        // Put back before the comparison, because a failing QCOMPARE returns from the function at
        // once.
        qputenv("QUINDRAL_DATA_DIR", SavedData);
        QCOMPARE(Path, expected.replace(u'@', m_dir.path()));
    }
};

QTEST_GUILESS_MAIN(TstTestLock)
#include "tst_testlock.moc"
