// quindral-cli and the history: a test run saves itself (not with
// --no-history), and "quindral-cli history" lists, filters and exports what a
// store filled here holds, each process pointed at a temporary data folder.

#include "clirun.h"
#include "history/historystore.h"
#include "scriptedftpserver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using Step = ScriptedFtpServer::Step;

namespace {

// Runs quindral-cli with its history in Folder, in UTC or the zone given.
TCliResult RunCli(const QString &Folder, const QStringList &Arguments, const QString &Zone = QStringLiteral("UTC"))
{
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert(QStringLiteral("QUINDRAL_DATA_DIR"), Folder);
    Env.insert(QStringLiteral("TZ"), Zone);
    return RunCliIn(Env, Arguments);
}

THistoryRecord Saved(int Day, const QString &Host, std::optional<uint64_t> Average)
{
    THistoryRecord R;
    R.StartedAt = QDateTime(QDate(2024, 5, Day), QTime(8, 30, 15), Qt::UTC);
    R.Address = QStringLiteral("ftp://%1/pub/a,b.bin").arg(Host);
    R.Host = Host;
    R.Port = 21;
    R.Connections = 4;
    R.BytesTotal = 209715200;
    R.Seconds = 10.5;
    R.AverageRate = Average;
    R.MeasuredRate = 19972876;
    R.PeakRate = 25000000;
    R.StopReason = QStringLiteral("limit");
    R.ProgramVersion = QStringLiteral("1.1.0.0");
    if (Day != 2) { // the second day's test was saved before rules were kept
        R.StopRuleKind = QStringLiteral("bytes");
        R.StopRuleValue = 209715200;
        R.Stable = false;
        R.SpreadPct = 12.5;
    }
    R.Samples = {THistorySample{0, 0, 0, std::nullopt, {0, 0, 0, 0}, std::nullopt}};
    // Thresholds were given on the first and third days only.
    R.Thresholds = Day == 1 ? QStringLiteral("met") : Day == 3 ? QStringLiteral("missed") : QString();
    if (Day == 1)
        R.MinRateBps = 12500000; // --min-download 100Mbit
    return R;
}

// The four tests the filters choose from (see filters_data).
void SaveFourTests(const QString &Folder)
{
    THistoryStore Store(Folder);
    THistoryRecord Upload = Saved(3, QStringLiteral("b.example"), 1536000);
    Upload.StartedAt = Upload.StartedAt.addSecs(1);
    Upload.Direction = QStringLiteral("upload");
    for (const THistoryRecord &R : {Saved(1, QStringLiteral("a.example"), 20000000),
                                    Saved(2, QStringLiteral("a.example"), std::nullopt),
                                    Saved(3, QStringLiteral("b.example"), 1536000), Upload}) {
        if (!Store.Save(R))
            qFatal("cannot save a test: %s", qPrintable(Store.Problem()));
    }
}

} // namespace

class TstCliHistory : public QObject
{
    Q_OBJECT

private slots:
    // A run with a password in its address is saved with it masked; the
    // password is in no byte of the folder; --no-history saves nothing.
    void runIsSavedUnlessNoHistory()
    {
        QTemporaryDir Dir;
        ScriptedFtpServer Server;
        Server.setRetrSize(1 << 20);
        Server.on("RETR", {Step::reply("150 Here\r\n"), Step::data(5000), Step::stall()});
        QString Address = Server.url(QStringLiteral("f.bin"));
        Address.replace(QLatin1String("ftp://"), QLatin1String("ftp://ana:s3cr3tPw@"));
        const QStringList Run{QStringLiteral("--format"), QStringLiteral("csv"), QStringLiteral("--duration"),
                              QStringLiteral("2.5"), QStringLiteral("-n"), QStringLiteral("2"), Address};
        const TCliResult First = RunCli(Dir.path(), Run);
        QCOMPARE(First.ExitCode, 0);
        QCOMPARE(First.Err, QByteArray()); // saving says nothing when it works
        const TCliResult Second = RunCli(Dir.path(), QStringList{QStringLiteral("--no-history")} + Run);
        QCOMPARE(Second.ExitCode, 0);

        const TCliResult List = RunCli(Dir.path(), {QStringLiteral("history"), QStringLiteral("--format"),
                                                    QStringLiteral("json")});
        QCOMPARE(List.ExitCode, 0);
        const QList<QByteArray> Lines = List.Out.trimmed().split('\n');
        QCOMPARE(Lines.size(), 1);
        const QJsonObject Test = QJsonDocument::fromJson(Lines[0]).object();
        QCOMPARE(Test.value(QLatin1String("address")).toString(),
                 QStringLiteral("ftp://ana:***@127.0.0.1:%1/f.bin").arg(Address.section(u':', 3).section(u'/', 0, 0)));
        QCOMPARE(Test.value(QLatin1String("host")).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(Test.value(QLatin1String("connections")).toInt(), 2);
        QCOMPARE(Test.value(QLatin1String("bytes_total")).toInteger(), 10000);
        QCOMPARE(Test.value(QLatin1String("stop_reason")).toString(), QStringLiteral("duration"));
        QCOMPARE(Test.value(QLatin1String("program_version")).toString(), QStringLiteral("1.1.0.0"));

        THistoryStore Store(Dir.path());
        const std::optional<THistoryRecord> Kept = Store.Load(Test.value(QLatin1String("id")).toInteger());
        QVERIFY(Kept);
        QCOMPARE(Kept->Samples.size(), 2); // the samples at one and two seconds, as the CSV rows
        QCOMPARE(Kept->Samples[1].ConnectionBytes, (QList<int64_t>{5000, 5000}));

        QByteArray Bytes;
        QDirIterator It(Dir.path(), QDir::Files);
        while (It.hasNext()) {
            QFile File(It.next());
            QVERIFY(File.open(QIODevice::ReadOnly));
            Bytes += File.readAll();
        }
        QVERIFY(Bytes.contains("ftp://ana:***@127.0.0.1"));
        QVERIFY(!Bytes.contains("s3cr3tPw"));
    }

    // A test that probed shows its latency in the listing, text and JSON.
    void listingShowsLatency()
    {
        QTemporaryDir Dir;
        {
            THistoryRecord R = Saved(4, QStringLiteral("c.example"), std::nullopt);
            TLatencyFigures F;
            F.IdleMs = 0.45;
            F.IdleCount = 5;
            F.LoadedMs = 69.2;
            F.LoadedCount = 42;
            F.IncreaseMs = 68.75;
            F.Rpm = 866.7;
            F.Grade = TLatencyGrade::C;
            F.Confidence = TLatencyConfidence::Medium;
            R.Latency = F;
            THistoryStore Store(Dir.path());
            QVERIFY(Store.Save(R));
        }
        const TCliResult Text = RunCli(Dir.path(), {QStringLiteral("history")});
        QCOMPARE(Text.ExitCode, 0);
        QCOMPARE(Text.Out, QByteArray("2024-05-04 08:30:15 | c.example:21 | 4 ligações | média Tempo insuficiente "
                                      "| medida 19.05 MB/s  (159.78 Mbps) | 200.00 MB | 10.500 s | limite de bytes atingido "
                                      "| latência 0.450 ms / 69.2 ms com carga, nota C, 867 RPM\n"));
        const TCliResult Json = RunCli(Dir.path(), {QStringLiteral("history"), QStringLiteral("--format"),
                                                    QStringLiteral("json")});
        const QJsonObject L = QJsonDocument::fromJson(Json.Out).object().value(QLatin1String("latency")).toObject();
        QCOMPARE(L.value(QLatin1String("loaded_ms")).toDouble(), 69.2);
        QCOMPARE(L.value(QLatin1String("idle_ms")).toDouble(), 0.45);
        QCOMPARE(L.value(QLatin1String("grade")).toString(), QStringLiteral("C"));
        QCOMPARE(L.value(QLatin1String("confidence")).toString(), QStringLiteral("medium"));
        QVERIFY(L.value(QLatin1String("jitter_ms")).isNull());
    }

    void listing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("text, newest first")
            << QStringList{}
            << QByteArray("2024-05-03 08:30:15 | b.example:21 | 4 ligações | média 1.46 MB/s  (12.29 Mbps) "
                          "| medida 19.05 MB/s  (159.78 Mbps) | 200.00 MB | 10.500 s | limite de bytes atingido "
                          "| limiares não cumpridos\n"
                          "2024-05-02 08:30:15 | a.example:21 | 4 ligações | média Tempo insuficiente "
                          "| medida 19.05 MB/s  (159.78 Mbps) | 200.00 MB | 10.500 s | limite de bytes atingido\n"
                          "2024-05-01 08:30:15 | a.example:21 | 4 ligações | média 19.07 MB/s  (160.00 Mbps) "
                          "| medida 19.05 MB/s  (159.78 Mbps) | 200.00 MB | 10.500 s | limite de bytes atingido "
                          "| limiares cumpridos\n");
        QTest::newRow("csv of one server")
            << QStringList{"--format", "csv", "--server", "a.example"}
            << QByteArray("id,started_at,address,host,port,connections,bytes_total,seconds,average_bps,peak_bps,"
                          "stop_reason,program_version,stop_rule_kind,stop_rule_value,stable,spread_pct,measured_bps,"
                          "direction,thresholds,family,min_rate_bps\n"
                          "2,2024-05-02T08:30:15.000Z,\"ftp://a.example/pub/a,b.bin\",a.example,21,4,209715200,"
                          "10.500,,25000000,limit,1.1.0.0,,,,,19972876,download,,any,\n"
                          "1,2024-05-01T08:30:15.000Z,\"ftp://a.example/pub/a,b.bin\",a.example,21,4,209715200,"
                          "10.500,20000000,25000000,limit,1.1.0.0,bytes,209715200,false,12.50,19972876,download,met,any,"
                          "12500000\n");
        QTest::newRow("json, the newest only")
            << QStringList{"--format", "json", "--limit", "1"}
            << QByteArray("{\"address\":\"ftp://b.example/pub/a,b.bin\",\"average_bps\":1536000,"
                          "\"bytes_total\":209715200,\"connections\":4,\"direction\":\"download\",\"family\":\"any\",\"host\":\"b.example\",\"id\":3,\"insecure\":false,"
                          "\"interface\":\"\",\"measured_bps\":19972876,\"peak_bps\":25000000,\"port\":21,\"program_version\":\"1.1.0.0\",\"seconds\":10.5,"
                          "\"source\":\"\",\"spread_pct\":12.5,\"stable\":false,\"started_at\":\"2024-05-03T08:30:15.000Z\","
                          "\"stop_reason\":\"limit\",\"stop_rule\":{\"kind\":\"bytes\",\"value\":209715200},"
                          "\"thresholds\":\"missed\"}\n");
    }

    void listing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, out);
        QTemporaryDir Dir;
        {
            THistoryStore Store(Dir.path());
            QVERIFY(Store.Save(Saved(1, QStringLiteral("a.example"), 20000000)));
            QVERIFY(Store.Save(Saved(2, QStringLiteral("a.example"), std::nullopt)));
            QVERIFY(Store.Save(Saved(3, QStringLiteral("b.example"), 1536000)));
        }
        const TCliResult R = RunCli(Dir.path(), QStringList{QStringLiteral("history")} + arguments);
        QCOMPARE(R.ExitCode, 0);
        QCOMPARE(R.Out, out);
    }

    // --since, --until, --direction and --server over a history file:
    // 1 and 2 download from a.example on days 1 and 2, 3 from b.example on
    // day 3 at 08:30:15 UTC, 4 an upload to b.example a second later.
    void filters_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QList<int>>("ids");
        QTest::newRow("all") << QStringList{} << "UTC" << QList<int>{4, 3, 2, 1};
        QTest::newRow("since a day") << QStringList{"--since", "2024-05-02"} << "UTC" << QList<int>{4, 3, 2};
        QTest::newRow("until a day, the whole day")
            << QStringList{"--until", "2024-05-02"} << "UTC" << QList<int>{2, 1};
        QTest::newRow("since a second") << QStringList{"--since", "2024-05-03T08:30:16Z"} << "UTC" << QList<int>{4};
        QTest::newRow("until a second, that second included")
            << QStringList{"--until", "2024-05-03 08:30:15Z"} << "UTC" << QList<int>{3, 2, 1};
        QTest::newRow("uploads") << QStringList{"--direction", "up"} << "UTC" << QList<int>{4};
        QTest::newRow("downloads of one server")
            << QStringList{"--direction", "down", "--server", "b.example"} << "UTC" << QList<int>{3};
        QTest::newRow("everything at once, limited")
            << QStringList{"--server", "a.example", "--since", "2024-05-01T08:31", "--until", "2024-05-03",
                           "--direction", "down", "--limit", "1"}
            << "UTC" << QList<int>{2};
        // Local time: 09:30:15 in Lisbon in May is 08:30:15 UTC.
        QTest::newRow("local time, Lisbon") << QStringList{"--since", "2024-05-02T09:30:15"} << "Europe/Lisbon"
                                            << QList<int>{4, 3, 2};
        QTest::newRow("local time, UTC") << QStringList{"--since", "2024-05-02T09:30:15"} << "UTC"
                                         << QList<int>{4, 3};
    }

    void filters()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, zone);
        QFETCH(QList<int>, ids);
        QTemporaryDir Dir;
        SaveFourTests(Dir.path());
        const TCliResult R = RunCli(Dir.path(), QStringList{"history", "--format", "json"} + arguments, zone);
        QCOMPARE(R.Err, QByteArray());
        QCOMPARE(R.ExitCode, 0);
        QList<int> Listed;
        for (const QString &Line : R.OutLines())
            Listed << QJsonDocument::fromJson(Line.toUtf8()).object().value(QLatin1String("id")).toInt();
        QCOMPARE(Listed, ids);
    }

    // A choice that matches nothing says so, not that the history is empty.
    void filtersMatchingNothing()
    {
        QTemporaryDir Dir;
        SaveFourTests(Dir.path());
        const TCliResult None = RunCli(Dir.path(), {"history", "--since", "2025-01-01"});
        QCOMPARE(None.ExitCode, 0);
        QCOMPARE(None.Out, QByteArray());
        QCOMPARE(None.Err, QByteArray("Nenhum teste do histórico corresponde à escolha.\n"));
        QTemporaryDir Empty;
        const TCliResult Nothing = RunCli(Empty.path(), {"history"});
        QCOMPARE(Nothing.Err, QByteArray("O histórico está vazio.\n"));
    }

    void exportWritesCsv()
    {
        QTemporaryDir Dir;
        {
            THistoryStore Store(Dir.path());
            QVERIFY(Store.Save(Saved(1, QStringLiteral("a.example"), 20000000)));
        }
        const QString File = Dir.filePath(QStringLiteral("out.csv"));
        const TCliResult R = RunCli(Dir.path(), {QStringLiteral("history"), QStringLiteral("--export"), File});
        QCOMPARE(R.ExitCode, 0);
        QCOMPARE(R.Out, QByteArray());
        QCOMPARE(R.Err, QStringLiteral("1 testes exportados para %1\n").arg(File).toUtf8());
        QFile Csv(File);
        QVERIFY(Csv.open(QIODevice::ReadOnly));
        QCOMPARE(Csv.readAll(), QByteArray("id,started_at,address,host,port,connections,bytes_total,seconds,"
                                           "average_bps,peak_bps,stop_reason,program_version,stop_rule_kind,"
                                           "stop_rule_value,stable,spread_pct,measured_bps,direction,thresholds,family,"
                                           "min_rate_bps\n"
                                           "1,2024-05-01T08:30:15.000Z,\"ftp://a.example/pub/a,b.bin\",a.example,21,"
                                           "4,209715200,10.500,20000000,25000000,limit,1.1.0.0,bytes,209715200,"
                                           "false,12.50,19972876,download,met,any,12500000\n"));
    }

    // A history that cannot be opened: the reason on stderr, exit 1; a run
    // still reports and succeeds, with the reason once on stderr.
    void unwritableFolder()
    {
        QTemporaryDir Dir;
        QFile Blocker(Dir.filePath(QStringLiteral("blocker")));
        QVERIFY(Blocker.open(QIODevice::WriteOnly));
        const QString Folder = Dir.filePath(QStringLiteral("blocker/data"));
        const QByteArray Reason =
            QStringLiteral("Não foi possível criar a pasta do histórico %1: Not a directory.\n").arg(Folder).toUtf8();
        const TCliResult List = RunCli(Folder, {QStringLiteral("history")});
        QCOMPARE(List.ExitCode, 1);
        QCOMPARE(List.Err, Reason);

        ScriptedFtpServer Server;
        Server.setRetrSize(1 << 20);
        Server.on("RETR", {Step::reply("150 Here\r\n"), Step::data(5000), Step::stall()});
        const TCliResult Run = RunCli(Folder, {QStringLiteral("--format"), QStringLiteral("csv"), QStringLiteral("--duration"),
                                               QStringLiteral("1.5"), QStringLiteral("-n"), QStringLiteral("1"),
                                               Server.url(QStringLiteral("f.bin"))});
        QCOMPARE(Run.ExitCode, 0);
        QCOMPARE(Run.Out.count('\n'), 3); // header, the one-second row and the last half second
        // The one-test lock lives in the same folder here: that it could not
        // be made is said, and stops nothing.
        const QByteArray NoLock =
            QStringLiteral("Não foi possível criar %1/quindral-test.lock: Not a directory\n").arg(Folder).toUtf8();
        QCOMPARE(Run.Err, NoLock + Reason);
    }

    void badHistoryOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("limit 0") << QStringList{"history", "--limit", "0"}
                                 << QByteArray("quindral-cli: Limite inválido: 0\n");
        QTest::newRow("format") << QStringList{"history", "--format", "xml"}
                                << QByteArray("quindral-cli: Formato inválido: xml (text, json ou csv)\n");
        QTest::newRow("address") << QStringList{"history", "ftp://h/f"}
                                 << QByteArray("quindral-cli: history não leva endereço.\n");
    }

    void badHistoryOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, err);
        QTemporaryDir Dir;
        const TCliResult R = RunCli(Dir.path(), arguments);
        QCOMPARE(R.ExitCode, 2);
        QCOMPARE(R.Err, err);
    }
};

QTEST_GUILESS_MAIN(TstCliHistory)
#include "tst_clihistory.moc"
