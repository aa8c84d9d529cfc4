// The history store against a real SQLite file in a temporary folder: a test
// kept and read back with its samples, an older file migrated, two programs
// writing at once, and the faults a user's disk can have.

#include "history/historyrecorder.h"
#include "history/historystore.h"
#include "platform/tick.h"
#include "probeftpclient.h"
#include "speedtest/ftptestsession.h"
#include "speedtest/speedtest.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

namespace {

THistoryRecord ThreeSecondRecord()
{
    THistoryRecord R;
    R.StartedAt = QDateTime(QDate(2024, 3, 9), QTime(14, 5, 7, 250), Qt::UTC);
    R.Address = QStringLiteral("ftp://ana:***@ftp.example.org:2121/pub/1GB.bin");
    R.Host = QStringLiteral("ftp.example.org");
    R.Port = 2121;
    R.Connections = 2;
    R.BytesTotal = 9000000000;
    R.Seconds = 3.004;
    R.AverageRate = 3000000000;
    R.MeasuredRate = 2996005326;
    R.PeakRate = 4000000000;
    R.StopReason = QStringLiteral("limit");
    R.ProgramVersion = QStringLiteral("1.1.0.0");
    R.StopRuleKind = QStringLiteral("seconds");
    R.StopRuleValue = 2.5;
    R.Stable = false;
    R.SpreadPct = 12.5;
    R.Insecure = true;
    R.Direction = QStringLiteral("upload");
    R.Thresholds = QStringLiteral("missed");
    R.Family = QStringLiteral("ipv6");
    R.MinRateBps = 12500000.5;
    R.Interface = QStringLiteral("wan2");
    R.Source = QStringLiteral("2001:db8::2");
    R.Samples = {THistorySample{0, 0, 0, std::nullopt, {0, 0}, std::nullopt},
                 THistorySample{1, 4000000000, 4000000000, std::nullopt, {1000000000, 3000000000}, std::nullopt},
                 THistorySample{2, 9000000000, 5000000000, 3000000000, {5000000000, 4000000000}, std::nullopt}};
    return R;
}

QByteArray AllBytesIn(const QString &Folder)
{
    QByteArray Bytes;
    QDirIterator It(Folder, QDir::Files);
    while (It.hasNext()) {
        QFile File(It.next());
        if (File.open(QIODevice::ReadOnly))
            Bytes += File.readAll();
    }
    return Bytes;
}

// The tables of version 1 of the schema, as the first Quindral with a
// history made them.
const QStringList Version1Tables{
    "CREATE TABLE tests(id INTEGER PRIMARY KEY, started_at TEXT NOT NULL, address TEXT NOT NULL,"
    " host TEXT NOT NULL, port INTEGER NOT NULL, connections INTEGER NOT NULL,"
    " bytes_total INTEGER NOT NULL, seconds REAL NOT NULL, average_bps INTEGER,"
    " peak_bps INTEGER NOT NULL, stop_reason TEXT NOT NULL, program_version TEXT NOT NULL)",
    "CREATE TABLE samples(test_id INTEGER NOT NULL REFERENCES tests(id) ON DELETE CASCADE,"
    " second INTEGER NOT NULL, bytes_total INTEGER NOT NULL, rate_bps INTEGER NOT NULL,"
    " average_bps INTEGER, PRIMARY KEY(test_id, second)) WITHOUT ROWID"};

// Runs Statements on the history file in Folder, as an older Quindral left
// it; the failing statement's error, or an empty text.
QString WriteOldFile(const QString &Folder, const QStringList &Statements)
{
    QString Error;
    {
        QSqlDatabase Db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
        Db.setDatabaseName(QDir(Folder).filePath(QStringLiteral("history.sqlite")));
        if (!Db.open())
            Error = Db.lastError().text();
        QSqlQuery Q(Db);
        for (const QString &Sql : Statements)
            if (Error.isEmpty() && !Q.exec(Sql))
                Error = Sql + QStringLiteral(": ") + Q.lastError().text();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old"));
    return Error;
}

int UserVersion(const QString &Path)
{
    int Version = -1;
    {
        QSqlDatabase Db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
        Db.setDatabaseName(Path);
        if (Db.open()) {
            QSqlQuery Query(Db);
            if (Query.exec(QStringLiteral("PRAGMA user_version")) && Query.next())
                Version = Query.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("peek"));
    return Version;
}

} // namespace

class TstHistoryStore : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { ResetTickCount(); }

    void roundTripWithSamples()
    {
        QTemporaryDir Dir;
        THistoryStore Store(Dir.path());
        QVERIFY2(Store.IsOpen(), qPrintable(Store.Problem()));
        QCOMPARE(Store.FilePath(), Dir.filePath(QStringLiteral("history.sqlite")));
        const std::optional<int64_t> Id = Store.Save(ThreeSecondRecord());
        QVERIFY2(Id, qPrintable(Store.Problem()));

        THistoryStore Reader(Dir.path()); // a second connection sees it at once
        const std::optional<THistoryRecord> R = Reader.Load(*Id);
        QVERIFY(R);
        QCOMPARE(R->StartedAt, QDateTime(QDate(2024, 3, 9), QTime(14, 5, 7, 250), Qt::UTC));
        QCOMPARE(R->Address, QStringLiteral("ftp://ana:***@ftp.example.org:2121/pub/1GB.bin"));
        QCOMPARE(R->Host, QStringLiteral("ftp.example.org"));
        QCOMPARE(R->Port, 2121);
        QCOMPARE(R->Connections, 2);
        QCOMPARE(R->BytesTotal, 9000000000u);
        QCOMPARE(R->Seconds, 3.004);
        QCOMPARE(R->AverageRate, std::optional<uint64_t>(3000000000));
        QCOMPARE(R->MeasuredRate, std::optional<uint64_t>(2996005326));
        QCOMPARE(R->PeakRate, 4000000000u);
        QCOMPARE(R->StopReason, QStringLiteral("limit"));
        QCOMPARE(R->ProgramVersion, QStringLiteral("1.1.0.0"));
        QCOMPARE(R->Samples.size(), 3);
        QCOMPARE(R->Samples[0].AverageRate, std::nullopt);
        QCOMPARE(R->Samples[1].Second, 1u);
        QCOMPARE(R->Samples[1].BytesTotal, 4000000000u);
        QCOMPARE(R->Samples[1].Rate, 4000000000u);
        QCOMPARE(R->Samples[1].ConnectionBytes, (QList<int64_t>{1000000000, 3000000000}));
        QCOMPARE(R->Samples[2].AverageRate, std::optional<uint64_t>(3000000000));
        QCOMPARE(R->StopRuleKind, QStringLiteral("seconds"));
        QCOMPARE(R->StopRuleValue, std::optional<double>(2.5));
        QCOMPARE(R->Stable, std::optional<bool>(false));
        QCOMPARE(R->SpreadPct, std::optional<double>(12.5));
        QCOMPARE(R->Insecure, true);
        QCOMPARE(R->Direction, QStringLiteral("upload"));
        QCOMPARE(R->Thresholds, QStringLiteral("missed"));
        QCOMPARE(R->Family, QStringLiteral("ipv6"));
        QCOMPARE(R->MinRateBps, std::optional<double>(12500000.5));
        QCOMPARE(R->Interface, QStringLiteral("wan2"));
        QCOMPARE(R->Source, QStringLiteral("2001:db8::2"));
        QCOMPARE(UserVersion(Store.FilePath()), 11);
    }

    // The range takes both its ends, to the millisecond, whatever the zone
    // the bounds are written in; direction and server narrow it further.
    void listByTimeAndDirection_data()
    {
        QTest::addColumn<QDateTime>("since");
        QTest::addColumn<QDateTime>("until");
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QList<int>>("tests"); // in the order listed, by their number below
        const QDateTime None;
        const QDateTime Second(QDate(2024, 3, 2), QTime(9, 0), Qt::UTC);
        QTest::newRow("everything") << None << None << "" << "" << QList<int>{4, 3, 2, 1};
        QTest::newRow("since, inclusive") << Second << None << "" << "" << QList<int>{4, 3, 2};
        QTest::newRow("until, inclusive") << None << Second << "" << "" << QList<int>{2, 1};
        QTest::newRow("since, another zone")
            << QDateTime(QDate(2024, 3, 2), QTime(10, 0), QTimeZone(3600)) << None << "" << "" << QList<int>{4, 3, 2};
        QTest::newRow("a millisecond later") << Second.addMSecs(1) << None << "" << "" << QList<int>{4, 3};
        QTest::newRow("until the millisecond before the last")
            << None << QDateTime(QDate(2024, 3, 3), QTime(9, 0, 0, 499), Qt::UTC) << "" << "" << QList<int>{3, 2, 1};
        QTest::newRow("uploads") << None << None << "upload" << "" << QList<int>{3};
        QTest::newRow("downloads of a.example since the second day")
            << Second << None << "download" << "a.example" << QList<int>{4};
        QTest::newRow("an empty range") << Second.addDays(1) << Second << "" << "" << QList<int>{};
    }

    void listByTimeAndDirection()
    {
        QFETCH(QDateTime, since);
        QFETCH(QDateTime, until);
        QFETCH(QString, direction);
        QFETCH(QString, host);
        QFETCH(QList<int>, tests);
        QTemporaryDir Dir;
        THistoryStore Store(Dir.path());
        // 1: day 1, a, download; 2: day 2, b, download; 3: day 3, a, upload;
        // 4: day 3, half a second later, a, download. Ports tell them apart.
        const struct { int Day; int Ms; const char *Host; const char *Direction; } Saved[] = {
            {1, 0, "a.example", "download"}, {2, 0, "b.example", "download"},
            {3, 0, "a.example", "upload"}, {3, 500, "a.example", "download"}};
        for (int N = 0; N < 4; ++N) {
            THistoryRecord R = ThreeSecondRecord();
            R.StartedAt = QDateTime(QDate(2024, 3, Saved[N].Day), QTime(9, 0, 0, Saved[N].Ms), Qt::UTC);
            R.Host = QLatin1String(Saved[N].Host);
            R.Direction = QLatin1String(Saved[N].Direction);
            R.Port = N + 1;
            QVERIFY(Store.Save(R));
        }
        THistoryQuery Query;
        Query.Since = since;
        Query.Until = until;
        Query.Direction = direction;
        Query.Host = host;
        QList<int> Listed;
        for (const THistoryRecord &R : Store.List(Query))
            Listed << R.Port;
        QCOMPARE(Store.Problem(), QString());
        QCOMPARE(Listed, tests);
    }

    // Newest first, filtered by server, limited; a removed test takes its
    // samples with it.
    void listFilterAndRemove()
    {
        QTemporaryDir Dir;
        THistoryStore Store(Dir.path());
        QList<int64_t> Ids;
        for (int Day = 1; Day <= 3; ++Day) {
            THistoryRecord R = ThreeSecondRecord();
            R.StartedAt = QDateTime(QDate(2024, 3, Day), QTime(9, 0), Qt::UTC);
            R.Host = Day == 2 ? QStringLiteral("b.example") : QStringLiteral("a.example");
            Ids << *Store.Save(R);
        }
        const auto Days = [](const QList<THistoryRecord> &List) {
            QList<int> Result;
            for (const THistoryRecord &R : List)
                Result << R.StartedAt.date().day();
            return Result;
        };
        QCOMPARE(Days(Store.List()), (QList<int>{3, 2, 1}));
        QCOMPARE(Days(Store.List({QStringLiteral("a.example"), 0, {}})), (QList<int>{3, 1}));
        QCOMPARE(Days(Store.List({QString(), 1, {}})), (QList<int>{3}));
        QCOMPARE(Store.List().first().Samples.size(), 0); // listed without samples
        QCOMPARE(Store.Hosts(), (QStringList{"a.example", "b.example"}));

        QVERIFY(Store.Remove({Ids[0], Ids[2]}));
        QCOMPARE(Days(Store.List()), (QList<int>{2}));
        QSqlQuery Query(Store.Database());
        QVERIFY(Query.exec(QStringLiteral("SELECT count(*) FROM samples")) && Query.next());
        QCOMPARE(Query.value(0).toInt(), 3);
    }

    // Files written by earlier versions of the schema: their tests survive;
    // they simply have no per-connection bytes (version 1), and nobody knows
    // the rule they ran under or how steady they were (versions 1 and 2).
    void migratesOlderFiles_data()
    {
        QTest::addColumn<int>("version");
        QTest::newRow("version 1") << 1;
        QTest::newRow("version 2") << 2;
    }

    void migratesOlderFiles()
    {
        QFETCH(int, version);
        QTemporaryDir Dir;
        QStringList Statements = Version1Tables;
        Statements << "INSERT INTO tests VALUES(7, '2023-12-31T23:59:58.000Z', 'ftp://old.example/f', 'old.example', 21,"
                      " 1, 5000, 2.5, NULL, 4000, 'stopped', '1.0.0.0')"
                   << "INSERT INTO samples VALUES(7, 0, 1000, 0, NULL)"
                   << "INSERT INTO samples VALUES(7, 1, 5000, 4000, NULL)"
                   << "PRAGMA user_version = 1";
        if (version == 2) {
            Statements << "ALTER TABLE samples ADD COLUMN connection_bytes TEXT NOT NULL DEFAULT ''"
                       << "CREATE INDEX tests_host ON tests(host, started_at)"
                       << "CREATE INDEX tests_started_at ON tests(started_at)"
                       << "INSERT INTO tests VALUES(8, '2024-01-02T10:00:00.000Z', 'ftp://old.example/f', 'old.example', 21,"
                          " 2, 7000, 3.5, 2000, 4000, 'limit', '1.1.0.0')"
                       << "INSERT INTO samples VALUES(8, 0, 3000, 3000, NULL, '1000,2000')"
                       << "PRAGMA user_version = 2";
        }
        const QString Error = WriteOldFile(Dir.path(), Statements);
        QVERIFY2(Error.isEmpty(), qPrintable(Error));

        THistoryStore Store(Dir.path());
        QVERIFY2(Store.IsOpen(), qPrintable(Store.Problem()));
        QCOMPARE(UserVersion(Store.FilePath()), 11);
        const std::optional<THistoryRecord> Old = Store.Load(7);
        QVERIFY(Old);
        QVERIFY(!Old->Latency);
        QVERIFY(!Old->Samples[1].LatencyMs);
        QCOMPARE(Old->StartedAt, QDateTime(QDate(2023, 12, 31), QTime(23, 59, 58), Qt::UTC));
        QCOMPARE(Old->ProgramVersion, QStringLiteral("1.0.0.0"));
        QCOMPARE(Old->Direction, QStringLiteral("download")); // every test downloaded before there was upload
        QCOMPARE(Old->Samples.size(), 2);
        QCOMPARE(Old->Samples[1].Rate, 4000u);
        QCOMPARE(Old->Samples[1].ConnectionBytes, QList<int64_t>{});
        QCOMPARE(Old->StopRuleKind, QString());
        QCOMPARE(Old->StopRuleValue, std::nullopt);
        QCOMPARE(Old->Stable, std::nullopt);
        QCOMPARE(Old->SpreadPct, std::nullopt);
        QCOMPARE(Old->Insecure, false);
        QCOMPARE(Old->Thresholds, QString()); // judged by no threshold
        QCOMPARE(Old->Family, QStringLiteral("any")); // the system chose the family before it could be asked
        QCOMPARE(Old->MinRateBps, std::optional<double>()); // held to no rate
        QCOMPARE(Old->Interface, QString()); // nor could a way out be asked for
        QCOMPARE(Old->Source, QString());
        QCOMPARE(Old->MeasuredRate, std::optional<uint64_t>(2000)); // 5000 bytes in 2.5 s
        if (version == 2) {
            const std::optional<THistoryRecord> Second = Store.Load(8);
            QVERIFY(Second);
            QCOMPARE(Second->AverageRate, std::optional<uint64_t>(2000));
            QCOMPARE(Second->Samples[0].ConnectionBytes, (QList<int64_t>{1000, 2000}));
            QCOMPARE(Second->Stable, std::nullopt);
        }
        QVERIFY(Store.Save(ThreeSecondRecord()));
        QCOMPARE(Store.List().size(), version == 2 ? 3 : 2);
        QCOMPARE(Store.List().first().StopRuleKind, QStringLiteral("seconds"));
    }

    // Tests saved before the measured rate was kept get theirs from their
    // own bytes and seconds to the millisecond, rounded down to whole bytes
    // per second; none when nothing arrived or no time passed.
    void migrationWorksOutMeasuredRates_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<qint64>("measured"); // -1: none
        QTest::newRow("5000 bytes in 2.5 s") << qint64(5000) << 2.5 << qint64(2000);
        // 1.005 x 1000 is 1004.99... as a double: the milliseconds are rounded, not cut.
        QTest::newRow("3,000,000 bytes in 1.005 s") << qint64(3000000) << 1.005 << qint64(2985074);
        QTest::newRow("2 GiB in 0.743 s") << qint64(2147483648) << 0.743 << qint64(2890287547);
        QTest::newRow("nothing arrived") << qint64(0) << 3.0 << qint64(-1);
        QTest::newRow("no time passed") << qint64(4000) << 0.0 << qint64(-1);
    }

    void migrationWorksOutMeasuredRates()
    {
        QFETCH(qint64, bytes);
        QFETCH(double, seconds);
        QTemporaryDir Dir;
        const QString Insert = QStringLiteral("INSERT INTO tests VALUES(3, '2024-01-02T10:00:00.000Z', 'ftp://h/f',"
                                              " 'h', 21, 2, %1, %2, NULL, 0, 'completed', '1.1.0.0')")
                                   .arg(bytes)
                                   .arg(seconds, 0, 'g', 17);
        const QString Error =
            WriteOldFile(Dir.path(), Version1Tables + QStringList{Insert, QStringLiteral("PRAGMA user_version = 1")});
        QVERIFY2(Error.isEmpty(), qPrintable(Error));
        THistoryStore Store(Dir.path());
        QVERIFY2(Store.IsOpen(), qPrintable(Store.Problem()));
        const std::optional<THistoryRecord> R = Store.Load(3);
        QVERIFY(R);
        QTEST(R->MeasuredRate ? qint64(*R->MeasuredRate) : qint64(-1), "measured");
    }

    // The latency figures and each second's latency come back as saved; a
    // test that did not probe comes back without them.
    void latencyRoundTrip()
    {
        QTemporaryDir Dir;
        THistoryStore Store(Dir.path());
        THistoryRecord Probed = ThreeSecondRecord();
        TLatencyFigures F;
        F.IdleMs = 0.45;
        F.IdleCount = 5;
        F.LoadedMs = 69.2;
        F.LoadedLowMs = 61.5;
        F.LoadedHighMs = 80.25;
        F.JitterMs = 1.5;
        F.LoadedCount = 42;
        F.IncreaseMs = 68.75;
        F.Rpm = 867;
        F.Grade = TLatencyGrade::C;
        F.Confidence = TLatencyConfidence::High;
        F.Noop = TLatencySpread{70.5, 66, 90, 40};
        F.EndedBecause = QStringLiteral("a sonda de ligação foi recusada");
        Probed.Latency = F;
        Probed.Samples[1].LatencyMs = 71.25;
        const std::optional<int64_t> Id = Store.Save(Probed);
        QVERIFY2(Id, qPrintable(Store.Problem()));
        const std::optional<int64_t> PlainId = Store.Save(ThreeSecondRecord());
        QVERIFY(PlainId);

        const std::optional<THistoryRecord> Back = Store.Load(*Id);
        QVERIFY(Back && Back->Latency);
        const TLatencyFigures &L = *Back->Latency;
        QCOMPARE(L.IdleMs, std::optional<double>(0.45));
        QCOMPARE(L.IdleCount, 5);
        QCOMPARE(L.LoadedMs, std::optional<double>(69.2));
        QCOMPARE(L.LoadedLowMs, std::optional<double>(61.5));
        QCOMPARE(L.LoadedHighMs, std::optional<double>(80.25));
        QCOMPARE(L.JitterMs, std::optional<double>(1.5));
        QCOMPARE(L.LoadedCount, 42);
        QCOMPARE(L.IncreaseMs, std::optional<double>(68.75));
        QCOMPARE(L.Rpm, std::optional<double>(867));
        QVERIFY(L.Grade == TLatencyGrade::C);
        QVERIFY(L.Confidence == TLatencyConfidence::High);
        QVERIFY(L.Noop);
        QCOMPARE(L.Noop->MedianMs, 70.5);
        QCOMPARE(L.Noop->LowMs, 66.0);
        QCOMPARE(L.Noop->HighMs, 90.0);
        QCOMPARE(L.Noop->Count, 40);
        QVERIFY(!L.Kernel);
        QCOMPARE(L.EndedBecause, QStringLiteral("a sonda de ligação foi recusada"));
        QVERIFY(!Back->Samples[0].LatencyMs);
        QCOMPARE(Back->Samples[1].LatencyMs, std::optional<double>(71.25));

        const QList<THistoryRecord> Listed = Store.List();
        QCOMPARE(Listed.size(), 2);
        for (const THistoryRecord &R : Listed)
            QCOMPARE(R.Latency.has_value(), R.Id == *Id);
    }

    // Two programs, each saving 40 tests as fast as they can into one file:
    // every test of both is there.
    void twoProcessesSaveAtOnce()
    {
        QTemporaryDir Dir;
        QProcess A, B;
        A.start(QStringLiteral(HISTORYSAVER), {Dir.path(), QStringLiteral("40"), QStringLiteral("a.example")});
        B.start(QStringLiteral(HISTORYSAVER), {Dir.path(), QStringLiteral("40"), QStringLiteral("b.example")});
        QVERIFY(A.waitForFinished(60000));
        QVERIFY(B.waitForFinished(60000));
        QVERIFY2(A.exitCode() == 0, A.readAllStandardError().constData());
        QVERIFY2(B.exitCode() == 0, B.readAllStandardError().constData());
        THistoryStore Store(Dir.path());
        QCOMPARE(Store.List({QStringLiteral("a.example"), 0, {}}).size(), 40);
        QCOMPARE(Store.List({QStringLiteral("b.example"), 0, {}}).size(), 40);
        QSqlQuery Query(Store.Database());
        QVERIFY(Query.exec(QStringLiteral("SELECT count(*) FROM samples")) && Query.next());
        QCOMPARE(Query.value(0).toInt(), 80 * 30);
    }

    // A damaged file is moved aside untouched, the user is told where, and a
    // new history takes its place.
    void corruptFileMovedAside()
    {
        QTemporaryDir Dir;
        const QByteArray Garbage = QByteArray("this was never a database ").repeated(200);
        {
            QFile File(Dir.filePath(QStringLiteral("history.sqlite")));
            QVERIFY(File.open(QIODevice::WriteOnly));
            File.write(Garbage);
        }
        THistoryStore Store(Dir.path());
        QVERIFY2(Store.IsOpen(), qPrintable(Store.Problem()));
        const QStringList Aside = QDir(Dir.path()).entryList({QStringLiteral("history-corrupt-*.sqlite")});
        QCOMPARE(Aside.size(), 1);
        QVERIFY(QRegularExpression(QStringLiteral("^history-corrupt-\\d{8}-\\d{6}\\.sqlite$")).match(Aside[0]).hasMatch());
        QFile Old(Dir.filePath(Aside[0]));
        QVERIFY(Old.open(QIODevice::ReadOnly));
        QCOMPARE(Old.readAll(), Garbage);
        QCOMPARE(Store.Notice(), QStringLiteral("O histórico estava danificado: foi guardado em %1 e começou um histórico novo.")
                                     .arg(QDir::toNativeSeparators(Dir.filePath(Aside[0]))));
        QVERIFY(Store.Save(ThreeSecondRecord()));
        QCOMPARE(Store.List().size(), 1);
    }

    // Each fault reads as what happened, with the reason; nothing is saved
    // half, and what was saved before stays.
    void faults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("expected");
        QTest::newRow("folder cannot be made") << "folder"
                                               << "Não foi possível criar a pasta do histórico %1: Not a directory.";
        QTest::newRow("disk full") << "full"
                                   << "Não foi possível guardar o teste no histórico (%1): o disco está cheio "
                                      "(database or disk is full).";
        QTest::newRow("locked by another program")
            << "locked"
            << "Não foi possível guardar o teste no histórico (%1): o ficheiro está bloqueado por outro programa "
               "(database is locked).";
    }

    void faults()
    {
        QFETCH(QString, fault);
        QFETCH(QString, expected);
        QTemporaryDir Dir;
        if (fault == QLatin1String("folder")) {
            // A file where the folder should be: no user, root included, can write there.
            QFile Blocker(Dir.filePath(QStringLiteral("blocker")));
            QVERIFY(Blocker.open(QIODevice::WriteOnly));
            const QString Folder = Dir.filePath(QStringLiteral("blocker/quindral"));
            THistoryStore Store(Folder);
            QVERIFY(!Store.IsOpen());
            QCOMPARE(Store.Problem(), expected.arg(QDir::toNativeSeparators(Folder)));
            QVERIFY(!Store.Save(ThreeSecondRecord()));
            return;
        }
        THistoryStore Store(Dir.path());
        QVERIFY(Store.Save(ThreeSecondRecord()));
        THistoryStore Other(Dir.path());
        QSqlQuery Query(Store.Database());
        QSqlQuery OtherQuery(Other.Database());
        if (fault == QLatin1String("full")) {
            // SQLite's own page cap stands in for a disk with no room left.
            QVERIFY(Query.exec(QStringLiteral("PRAGMA page_count")) && Query.next());
            QVERIFY(Query.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(Query.value(0).toInt())));
        } else {
            QVERIFY(Query.exec(QStringLiteral("PRAGMA busy_timeout = 200")));
            QVERIFY(OtherQuery.exec(QStringLiteral("BEGIN IMMEDIATE")));
        }
        THistoryRecord Big = ThreeSecondRecord();
        for (uint32_t s = 3; s < 3000; ++s)
            Big.Samples << THistorySample{s, 1, 1, std::nullopt, {1, 2}, std::nullopt};
        QVERIFY(!Store.Save(Big));
        QCOMPARE(Store.Problem(), expected.arg(QDir::toNativeSeparators(Store.FilePath())));
        if (fault == QLatin1String("locked"))
            QVERIFY(OtherQuery.exec(QStringLiteral("ROLLBACK")));
        QCOMPARE(Store.List().size(), 1);
        QVERIFY(Query.exec(QStringLiteral("SELECT count(*) FROM samples")) && Query.next());
        QCOMPARE(Query.value(0).toInt(), 3);
    }

    // A whole run followed by the recorder, with a password in its address:
    // the record holds the run's figures, and no byte of any file in the
    // history's folder holds the password.
    void recordedRunKeepsNoPassword()
    {
        QTemporaryDir Dir;
        SetTickCount(7000000, true);
        TSpeedTest Test;
        QList<TProbeFtpClient *> Made;
        Test.SetSessionFactory([&Made] { return new TFtpTestSession(Made.emplace_back(new TProbeFtpClient)); });
        THistoryRecorder Recorder(Test);
        QSignalSpy Recorded(&Recorder, &THistoryRecorder::Recorded);
        TTestSettings Settings;
        Settings.Address = TTestAddress::Read(QStringLiteral("ftp://ana:s3cr3tPw@127.0.0.1:2121/pub/f.bin"), QString());
        Settings.Connections = 2;
        Test.Start(Settings);
        AdvanceTickCount(1000);
        Made[0]->SetByteCount(1000);
        Made[1]->SetByteCount(3000);
        Test.Tick();
        AdvanceTickCount(500);
        Test.Stop(TStopReason::Stopped);
        QCOMPARE(Recorded.size(), 1);
        const THistoryRecord R = Recorded[0][0].value<THistoryRecord>();
        QCOMPARE(R.Address, QStringLiteral("ftp://ana:***@127.0.0.1:2121/pub/f.bin"));
        QCOMPARE(R.Host, QStringLiteral("127.0.0.1"));
        QCOMPARE(R.Port, 2121);
        QCOMPARE(R.Connections, 2);
        QCOMPARE(R.BytesTotal, 4000u);
        QCOMPARE(R.Seconds, 1.5);
        QCOMPARE(R.PeakRate, 4000u);
        QCOMPARE(R.AverageRate, std::nullopt);
        QCOMPARE(R.StopReason, QStringLiteral("stopped"));
        QCOMPARE(R.StopRuleKind, QStringLiteral("bytes"));
        QCOMPARE(R.StopRuleValue, std::optional<double>(209715200));
        QCOMPARE(R.Stable, std::optional<bool>(false));
        QCOMPARE(R.SpreadPct, std::nullopt); // one sample
        QCOMPARE(R.Samples.size(), 1);
        QCOMPARE(R.Samples[0].Second, 0u);
        QCOMPARE(R.Samples[0].Rate, 4000u); // the first second, from the start
        QCOMPARE(R.Samples[0].ConnectionBytes, (QList<int64_t>{1000, 3000}));

        {
            THistoryStore Store(Dir.path());
            QVERIFY(Store.Save(R));
            QVERIFY(!AllBytesIn(Dir.path()).contains("s3cr3tPw")); // the journal too, before its checkpoint
        }
        const QByteArray Bytes = AllBytesIn(Dir.path());
        QVERIFY(Bytes.contains("ftp://ana:***@127.0.0.1:2121/pub/f.bin")); // the search does see the file's text
        QVERIFY(!Bytes.contains("s3cr3tPw"));
    }

    // A run that ended before its first whole second is kept when data
    // came, with its measured rate as its highest and no samples, not even
    // those of a test the recorder followed before; without data it is not.
    void runShorterThanASecond_data()
    {
        QTest::addColumn<bool>("earlierTest"); // a one-second test ran first
        QTest::addColumn<qint64>("bytes");      // what came in half a second
        QTest::addColumn<int>("recorded");
        QTest::newRow("nothing arrived: not kept") << false << qint64(0) << 0;
        QTest::newRow("a million bytes: kept") << false << qint64(1000000) << 1;
        QTest::newRow("after a test with samples: kept without them") << true << qint64(1000000) << 2;
    }

    void runShorterThanASecond()
    {
        QFETCH(bool, earlierTest);
        QFETCH(qint64, bytes);
        QTemporaryDir Dir;
        SetTickCount(7000000, true);
        TSpeedTest Test;
        TProbeFtpClient *Client = nullptr;
        Test.SetSessionFactory([&Client] { return new TFtpTestSession(Client = new TProbeFtpClient); });
        THistoryRecorder Recorder(Test);
        QSignalSpy Recorded(&Recorder, &THistoryRecorder::Recorded);
        TTestSettings Settings;
        Settings.Address = TTestAddress::Read(QStringLiteral("ftp://127.0.0.1/f.bin"), QString());
        Settings.Connections = 1;
        if (earlierTest) {
            Test.Start(Settings);
            Client->SetByteCount(5000);
            AdvanceTickCount(1000);
            Test.Tick();
            Test.Stop(TStopReason::Stopped);
        }
        Test.Start(Settings);
        Client->SetByteCount(bytes);
        AdvanceTickCount(500);
        Test.Stop(TStopReason::Stopped);
        QTEST(int(Recorded.size()), "recorded");
        if (bytes == 0)
            return;
        const THistoryRecord R = Recorded.last()[0].value<THistoryRecord>();
        QCOMPARE(R.Samples.size(), 0);
        QCOMPARE(R.BytesTotal, 1000000u);
        QCOMPARE(R.Seconds, 0.5);
        THistoryStore Store(Dir.path());
        const std::optional<THistoryRecord> Kept = Store.Load(Store.Save(R).value_or(0));
        QVERIFY2(Kept, qPrintable(Store.Problem()));
        QCOMPARE(Kept->MeasuredRate, std::optional<uint64_t>(2000000));
        QCOMPARE(Kept->PeakRate, 2000000u);
        QCOMPARE(Kept->AverageRate, std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TstHistoryStore)
#include "tst_historystore.moc"
