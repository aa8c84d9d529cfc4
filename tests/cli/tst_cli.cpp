// quindral-cli as a process: whole tests against vsftpd and pyftpdlib, its
// output formats, its exit codes, and the server directory, all on 127.0.0.1.

#include "clirun.h"
#include "pacedftpserver.h"
#include "realftpserver.h"
#include "scriptedftpserver.h"
#include "scriptedhttpserver.h"
#include "realhttpserver.h"
#include "testca.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <net/if.h>

using Step = ScriptedFtpServer::Step;

// Makes the enum a metatype, so that realServers_data can store it in a column and QFETCH can take
// it out again as the same type.
Q_DECLARE_METATYPE(RealFtpServer::Kind)

namespace {

// Bounds the waits made inside a During callback. RunProgramIn starts its own 60 s limit after the
// callback returns, so the two add up: data that never comes costs 60 s here before the process's
// own limit begins.
const int RunTimeoutMs = 60000;

// Runs the CLI in this test's environment.
TCliResult RunCli(const QStringList &Arguments, const std::function<void(QProcess &)> &During = {})
{
    // The child gets a copy of this process's variables, so whatever environment the test was
    // started with also applies to the program it runs.
    return RunCliIn(QProcessEnvironment::systemEnvironment(), Arguments, During);
}

// Text that is not JSON, or JSON that is no object, gives an empty object. A lookup in it then
// yields an undefined value, so a caller's comparison fails with a readable message instead of the
// parse having to be checked at each call.
QJsonObject ParseLine(const QString &Line)
{
    QJsonParseError Error;
    const QJsonDocument Document = QJsonDocument::fromJson(Line.toUtf8(), &Error);
    return Error.error == QJsonParseError::NoError ? Document.object() : QJsonObject();
}

// Takes the last non-empty line of stdout without looking at its "type", so it fits runs with
// --format json, where the summary closes the output. With several phases it is the last phase's
// summary; uploadRealServers collects them itself for that reason. No output gives an empty
// object.
QJsonObject Summary(const TCliResult &Result)
{
    const QStringList Lines = Result.OutLines();
    return Lines.isEmpty() ? QJsonObject() : ParseLine(Lines.last());
}

} // namespace

// Each test sets up its own server in or from this process, runs the program to its end through
// RunCli, and then judges it from outside: exit code, stdout, stderr and what the server saw. The
// class has no members, so nothing is carried from one test to the next. A slot ending in _data
// fills the rows for the slot of the same name. Exit codes expected here are 0 when data arrived,
// 1 when the test could not deliver any, 2 for bad usage or a bad address, and 130 after a signal.
class TstCli : public QObject
{
    Q_OBJECT

private slots:
    // ---- Real servers -----------------------------------------------------------------

    void realServers_data()
    {
        QTest::addColumn<RealFtpServer::Kind>("kind");
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("ipv6"); // ftp://[::1]:port/...
        QTest::addColumn<bool>("zone"); // ftp://[::1%25<the loopback interface's number>]:port/...
        QTest::newRow("vsftpd json") << RealFtpServer::Kind::Vsftpd << "json" << false << false << false;
        QTest::newRow("vsftpd csv, active") << RealFtpServer::Kind::Vsftpd << "csv" << true << false << false;
        QTest::newRow("pyftpdlib json, active") << RealFtpServer::Kind::Pyftpdlib << "json" << true << false << false;
        QTest::newRow("pyftpdlib text") << RealFtpServer::Kind::Pyftpdlib << "text" << false << false << false;
        QTest::newRow("pyftpdlib json on ::1") << RealFtpServer::Kind::Pyftpdlib << "json" << false << true << false;
        QTest::newRow("vsftpd json on ::1, active") << RealFtpServer::Kind::Vsftpd << "json" << true << true << false;
        // A zone needs ipv6 to be true as well: realServers() puts it in by replacing the text
        // "[::1]" of the server's address, which an IPv4 address does not contain.
        QTest::newRow("pyftpdlib json on ::1 with a zone")
            << RealFtpServer::Kind::Pyftpdlib << "json" << false << true << true;
    }

    // Three connections download a 3,000,000-byte file to the end; the test
    // ends when every chain has ended, with every byte counted.
    void realServers()
    {
        QFETCH(RealFtpServer::Kind, kind);
        QFETCH(QString, format);
        QFETCH(bool, active);
        QFETCH(bool, ipv6);
        QFETCH(bool, zone);
        RealFtpServer Server{kind};
        // Path, size and family are all given before start(), and the address is read from url()
        // after it.
        Server.setFilePath(QStringLiteral("pub/f.bin"));
        Server.setFileSize(3000000);
        Server.setIPv6(ipv6);
        if (!Server.start())
            QFAIL(qPrintable(Server.errorString()));
        QStringList Arguments{QStringLiteral("-n"), QStringLiteral("3"), QStringLiteral("--format"), format};
        if (active)
            Arguments << QStringLiteral("--active");
        // Kept apart from the server's own url() because the zone case rewrites it; the summary is
        // later expected to give back exactly this text.
        QString Address = Server.url();
        if (zone) {
            const unsigned Loopback = if_nametoindex("lo");
            // if_nametoindex returns 0 when no interface has the name, and 0 is no usable zone.
            QVERIFY(Loopback != 0);
            // The text holds two things arg() could take for place markers, %25 and %1. arg()
            // replaces the lowest number, so %1 becomes the interface's number and %25 stays, as
            // the URL's escape for a percent sign: with interface 1 the host reads [::1%251]. A
            // second arg() on this text would replace the %25.
            Address.replace(QLatin1String("[::1]"), QStringLiteral("[::1%25%1]").arg(Loopback));
        }
        const TCliResult R = RunCli(Arguments << Address);
        QVERIFY2(R.ExitCode == 0, R.Err.constData());
        const QStringList Lines = R.OutLines();
        QVERIFY(!Lines.isEmpty());

        if (format == QLatin1String("json")) {
            // Stops one short of the end because the last line is the summary. A download that
            // ends within its first second leaves no such lines, and the loop then checks nothing.
            for (int i = 0; i + 1 < Lines.size(); ++i) {
                const QJsonObject Second = ParseLine(Lines[i]);
                QVERIFY2(Second.contains(QLatin1String("elapsed_s")), qPrintable(Lines[i]));
                QCOMPARE(Second.value(QLatin1String("connections")).toArray().size(), 3);
            }
            const QJsonObject S = Summary(R);
            QCOMPARE(S.value(QLatin1String("type")).toString(), QStringLiteral("summary"));
            // Three connections each fetch the whole file: 3 x 3,000,000 = 9,000,000.
            QCOMPARE(S.value(QLatin1String("bytes_total")).toInteger(), 9000000);
            QCOMPARE(S.value(QLatin1String("stop_reason")).toString(), QStringLiteral("completed"));
            QCOMPARE(S.value(QLatin1String("connections")).toInt(), 3);
            // The address comes back as it was given, with the zone's %25 still escaped.
            QCOMPARE(S.value(QLatin1String("address")).toString(), Address);
            // Checks the test's own address rather than the program's output: an IPv6 row must
            // really have used [::1], with the zone where one was asked for, and an IPv4 row must
            // not. Without it a row could pass over the wrong family unnoticed.
            QCOMPARE(Address.startsWith(QLatin1String(zone ? "ftp://[::1%25" : "ftp://[::1]:")), ipv6);
            QVERIFY(S.value(QLatin1String("errors")).toArray().isEmpty());
            const QJsonArray Each = S.value(QLatin1String("per_connection")).toArray();
            QCOMPARE(Each.size(), 3);
            for (const QJsonValue &C : Each) {
                QCOMPARE(C[QLatin1String("bytes")].toInteger(), 3000000);
                QCOMPARE(C[QLatin1String("state")].toString(), QStringLiteral("done"));
                // The default of -1 makes a missing or null figure fail, where plain toInteger()
                // would give 0 and pass.
                QVERIFY(C[QLatin1String("connect_ms")].toInteger(-1) >= 0);
                QVERIFY(C[QLatin1String("first_byte_ms")].toInteger(-1) >= C[QLatin1String("connect_ms")].toInteger());
            }
        } else if (format == QLatin1String("csv")) {
            // The header has one bytes_ column per connection between average_bps and latency_ms,
            // so a row has 10 + n fields and those after the bytes move with n. Here n is 3: 13
            // fields, with direction at index 9 and family at 10.
            QCOMPARE(Lines.first(), QStringLiteral("elapsed_s,bytes_total,rate_bps,average_bps,bytes_1,bytes_2,bytes_3,"
                                                   "latency_ms,measured_bps,direction,family,interface,source"));
            QVERIFY(Lines.size() >= 2);
            // Carries the total from one row to the next, to check that it does not go down.
            qint64 Last = 0;
            for (int i = 1; i < Lines.size(); ++i) {
                const QStringList Fields = Lines[i].split(u',');
                QCOMPARE(Fields.size(), 13);
                QCOMPARE(Fields[9], QStringLiteral("download"));
                QCOMPARE(Fields[10], QStringLiteral("any"));
                // The first column counts from 0: Lines[1] must read 0, Lines[2] must read 1. The
                // last row is left out because it holds the exact time of the end, with two
                // decimals, which is checked after the loop.
                if (i + 1 < Lines.size())
                    QCOMPARE(Fields[0], QString::number(i - 1)); // a whole second per sample
                QVERIFY(Fields[1].toLongLong() >= Last);
                Last = Fields[1].toLongLong();
                // The total and the connections' own columns must come from the same moment: a
                // total read later than its parts would not match their sum while data is still
                // arriving.
                QCOMPARE(Fields[4].toLongLong() + Fields[5].toLongLong() + Fields[6].toLongLong(), Last);
            }
            // The last row: the exact seconds to the end, and every byte the server sent.
            QVERIFY2(Lines.last().contains(QRegularExpression(QStringLiteral("^[0-9]+\\.[0-9]{2},9000000,"))),
                     qPrintable(Lines.last()));
        } else {
            // MB in the text output means 1,048,576 bytes: 9,000,000 / 1,048,576 is 8.58, and one
            // connection's 3,000,000 is 2.86.
            QVERIFY(R.Out.contains("Descarregado: 8.58 MB\n"));
            QVERIFY(R.Out.contains("Fim: todas as ligações terminaram\n"));
            QVERIFY(R.Out.contains("Ligação 3: 2.86 MB, done,"));
        }
    }

    // ---- Exit codes ---------------------------------------------------------------------

    void badAddressSendsNothing_data()
    {
        QTest::addColumn<QString>("path");
        // Both paths lack a file name at the end, which a download needs.
        QTest::newRow("no file") << "/";
        QTest::newRow("directory only") << "/pub/";
    }

    void badAddressSendsNothing()
    {
        QFETCH(QString, path);
        // It really listens on the port in the address, so a connection made in spite of the bad
        // path would show in sessionCount(). A port with no listener could not tell a refused
        // address from a failed connection.
        ScriptedFtpServer Server;
        const TCliResult R = RunCli({QStringLiteral("ftp://127.0.0.1:%1%2").arg(Server.port()).arg(path)});
        QCOMPARE(R.ExitCode, 2);
        QCOMPARE(R.Err, QByteArray("Tem de especificar um endereço de FTP para um ficheiro.\n"));
        QCOMPARE(R.Out, QByteArray());
        // Together with exit code 2, shows that the address was turned down before any connection
        // was made.
        QCOMPARE(Server.sessionCount(), 0);
    }

    void badOptionIsAUsageError()
    {
        // 11 is the first number past the allowed range. No server is started for it, as the
        // option has to be refused before the address matters.
        const TCliResult R = RunCli({QStringLiteral("-n"), QStringLiteral("11"), QStringLiteral("ftp://127.0.0.1/f")});
        QCOMPARE(R.ExitCode, 2);
        QCOMPARE(R.Err, QByteArray("quindral-cli: O número de ligações tem de ser de 1 a 10: 11\n"));
    }

    // --config: a bad line is a usage error that names it, before anything is sent.
    void badConfigLineIsAUsageError()
    {
        QTemporaryDir Folder;
        const QString Path = Folder.filePath(QStringLiteral("quindral-cli.conf"));
        QFile Conf(Path);
        QVERIFY(Conf.open(QIODevice::WriteOnly));
        Conf.write("# hourly\nconnections 2\nfast\n");
        // Closed before the program starts, so that what was written has left QFile's buffer and
        // the other process can read it.
        Conf.close();
        ScriptedFtpServer Server;
        const TCliResult R = RunCli({QStringLiteral("--config"), Path, Server.url(QStringLiteral("f.bin"))});
        QCOMPARE(R.ExitCode, 2);
        QCOMPARE(QString::fromUtf8(R.Err), QStringLiteral("quindral-cli: %1:3: opção desconhecida: fast\n").arg(Path));
        QCOMPARE(Server.sessionCount(), 0);
    }

    // A second test while one runs would measure what the first leaves of
    // the line: it ends at once with 1, names the first one's PID, sends
    // nothing and leaves the metrics file alone.
    void secondTestIsRefusedWhileOneRuns()
    {
        ScriptedFtpServer First;
        First.setRetrSize(1 << 20);
        // Sends 4096 of the promised 1,048,576 bytes and then nothing more, which keeps the first
        // test running until it is signalled.
        First.on("RETR", {Step::reply("150 Here\r\n"), Step::data(4096), Step::stall()});
        ScriptedFtpServer Second;
        QTemporaryDir Folder;
        const QString Metrics = Folder.filePath(QStringLiteral("q.prom"));
        TCliResult Refused;
        qint64 FirstPid = 0;
        // The second run is nested in the first one's During callback, so it starts and ends while
        // the first process is still alive. Only then is the first stopped, and all checks come
        // after both have ended.
        const TCliResult R = RunCli(
            {QStringLiteral("--no-history"), QStringLiteral("-n"), QStringLiteral("1"),
             First.url(QStringLiteral("f.bin"))},
            [&](QProcess &Process) {
                // Read while the process runs: QProcess gives 0 for the PID once it has ended, and
                // the message expected below needs the number.
                FirstPid = Process.processId();
                // Waits for the first program to be in the middle of its download. The result is
                // dropped on purpose: even when the data does not come, the callback has to go on
                // to the signal, or the first program would be left to the timeout.
                [[maybe_unused]] const bool Sent =
                    QTest::qWaitFor([&First] { return First.dataBytesSent() == 4096; }, RunTimeoutMs);
                Refused = RunCli({QStringLiteral("--no-history"), QStringLiteral("--prometheus"), Metrics,
                                  Second.url(QStringLiteral("f.bin"))});
                ::kill(pid_t(FirstPid), SIGINT);
            });
        // The signal stopped the first test and not the refusal of the second, whose attempt must
        // leave it undisturbed.
        QCOMPARE(R.ExitCode, 130);
        // 1 and not 2: the command line was good, the test just could not run now.
        QCOMPARE(Refused.ExitCode, 1);
        QCOMPARE(QString::fromUtf8(Refused.Err),
                 QStringLiteral("Já está a decorrer outro teste de velocidade (PID %1): espere que acabe.\n")
                     .arg(FirstPid));
        QCOMPARE(Refused.Out, QByteArray());
        QCOMPARE(Second.sessionCount(), 0);
        // The path was given with --prometheus, so the file's absence shows that a refused run
        // does not write figures, not even empty ones.
        QVERIFY(!QFile::exists(Metrics));
    }

    // A test in which no connection receives data fails, and says why.
    void failures_data()
    {
        QTest::addColumn<QByteArray>("verb"); // empty: nobody listens
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("kind");
        QTest::newRow("550 to RETR") << QByteArray("RETR") << QByteArray("550 No such file\r\n")
                                     << "550 No such file" << "reply";
        QTest::newRow("530 to PASS") << QByteArray("PASS") << QByteArray("530 Login incorrect\r\n")
                                     << "530 Login incorrect" << "reply";
        QTest::newRow("refused") << QByteArray() << QByteArray()
                                 << "500 Connect error - Connection refused (#10061)" << "network";
    }

    void failures()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, reply);
        QFETCH(QString, error);
        // Held by pointer so that the "refused" row can destroy the server and free its port
        // before the program runs.
        auto Server = std::make_unique<ScriptedFtpServer>();
        // Taken while the server still exists. After the reset the address is still well formed
        // but nobody listens at it, which is what makes the connection be refused.
        const QString Address = Server->url(QStringLiteral("f.bin"));
        if (verb.isEmpty())
            Server.reset();
        else
            Server->on(verb, {Step::reply(reply)});
        const TCliResult R = RunCli({QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("-n"),
                                     QStringLiteral("2"), Address});
        QCOMPARE(R.ExitCode, 1);
        const QJsonObject S = Summary(R);
        QCOMPARE(S.value(QLatin1String("stop_reason")).toString(), QStringLiteral("failed"));
        // The default of -1 tells a total of 0 from a summary without one.
        QCOMPARE(S.value(QLatin1String("bytes_total")).toInteger(-1), 0);
        const QJsonArray Errors = S.value(QLatin1String("errors")).toArray();
        // Two connections were asked for, and each reports its own failure even though the cause
        // is the same.
        QCOMPARE(Errors.size(), 2);
        QCOMPARE(Errors[0][QLatin1String("error")].toString(), error);
        // QTEST compares with this row's "kind" column directly, so the column needs no QFETCH
        // above.
        QTEST(Errors[0][QLatin1String("kind")].toString(), "kind");
        // "n" is the connection's number counted from 1, so the second entry of the array carries
        // 2.
        QCOMPARE(Errors[1][QLatin1String("n")].toInt(), 2);
    }

    // ---- HTTP -----------------------------------------------------------------------------

    // Whole downloads from nginx, exact byte counts, with the latency probes
    // (the default) holding the requests back until their idle phase ends.
    void httpRealServer_data()
    {
        QTest::addColumn<int>("connections");
        QTest::addColumn<bool>("ipv6");
        QTest::newRow("1 ipv4") << 1 << false;
        QTest::newRow("10 ipv4") << 10 << false;
        QTest::newRow("10 ipv6") << 10 << true;
    }

    void httpRealServer()
    {
        QFETCH(int, connections);
        QFETCH(bool, ipv6);
        RealHttpServer Server;
        Server.setFileSize(2000000);
        Server.setIPv6(ipv6);
        if (!Server.start())
            QFAIL(qPrintable(Server.errorString()));
        const TCliResult R = RunCli({QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("-n"),
                                     QString::number(connections), Server.url()});
        QVERIFY2(R.ExitCode == 0, R.Err.constData());
        const QJsonObject S = Summary(R);
        // Each connection downloads the whole file: 10 of them must give 20,000,000 bytes.
        QCOMPARE(S.value(QLatin1String("bytes_total")).toInteger(), connections * 2000000);
        QCOMPARE(S.value(QLatin1String("stop_reason")).toString(), QStringLiteral("completed"));
        QVERIFY(S.value(QLatin1String("errors")).toArray().isEmpty());
        const QJsonArray PerConnection = S.value(QLatin1String("per_connection")).toArray();
        QCOMPARE(PerConnection.size(), connections);
        for (const QJsonValue &C : PerConnection) {
            QCOMPARE(C[QLatin1String("state")].toString(), QStringLiteral("done"));
            QCOMPARE(C[QLatin1String("bytes")].toInteger(), 2000000);
            // A connection has to be open before its first byte can come. With the requests held
            // back for the idle phase, the gap between the two figures also holds that wait.
            QVERIFY(C[QLatin1String("first_byte_ms")].toInteger() >= C[QLatin1String("connect_ms")].toInteger());
        }
    }

    // Upload through the whole program: each phase reported with its
    // direction, the acknowledged bytes as the upload's total, and the
    // program gone only once every file it sent has been deleted.
    void uploadRealServers_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("direction");
        // This row gives a folder instead of a file, so the program has to choose the names to
        // store under. The nginx row gives a file's address, since its download phase needs one.
        QTest::newRow("vsftpd, a folder address") << "vsftpd" << "up";
        QTest::newRow("nginx, both ways") << "nginx" << "both";
    }

    void uploadRealServers()
    {
        QFETCH(QString, server);
        QFETCH(QString, direction);
        RealFtpServer Ftp(RealFtpServer::Kind::Vsftpd);
        RealHttpServer Http;
        QString Address;
        QString Folder;
        if (server == QLatin1String("vsftpd")) {
            Ftp.setUploadFolder(QStringLiteral("up"));
            if (!Ftp.start())
                QFAIL(qPrintable(Ftp.errorString()));
            // Cuts the file off the server's address: splitting at the slashes gives "ftp:", an
            // empty part and "host:port", and parts 0 to 2 joined again are the scheme and host.
            // "/up/" then makes it a folder's address, told by the slash at its end.
            Address = Ftp.url().section(u'/', 0, 2) + QStringLiteral("/up/");
            Folder = Ftp.uploadFolderPath();
        } else {
            Http.setUploadFolder(QStringLiteral("up"));
            // The file to download lies in the upload folder itself, so one address serves both
            // directions.
            Http.setFilePath(QStringLiteral("up/f.bin"));
            Http.setFileSize(1000000);
            if (!Http.start())
                QFAIL(qPrintable(Http.errorString()));
            Address = Http.url();
            Folder = Http.uploadFolderPath();
        }
        // Listed before the run and compared after it, because the folder need not start out
        // empty: the nginx case has its download file there. QDir sorts by name, so the two lists
        // can be compared as they are.
        const QStringList Before = QDir(Folder).entryList(QDir::Files);
        const TCliResult R = RunCli({QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("--direction"),
                                     direction, QStringLiteral("--duration"), QStringLiteral("1"), QStringLiteral("-n"),
                                     QStringLiteral("2"), QStringLiteral("--no-latency"), Address});
        QVERIFY2(R.ExitCode == 0, R.Err.constData());
        QList<QJsonObject> Summaries;
        for (const QString &Line : R.OutLines()) {
            const QJsonObject Object = ParseLine(Line);
            if (Object.value(QLatin1String("type")).toString() == QLatin1String("summary"))
                Summaries << Object;
        }
        // With "both" there is one summary per direction, the download's first; with "up" the
        // upload's is the only one.
        QCOMPARE(Summaries.size(), direction == QLatin1String("both") ? 2 : 1);
        if (Summaries.size() == 2) {
            QCOMPARE(Summaries[0].value(QLatin1String("direction")).toString(), QStringLiteral("download"));
            // Two connections with 1,000,000 bytes each. The phase has to end by completing its
            // files within the one second that --duration allows.
            QCOMPARE(Summaries[0].value(QLatin1String("bytes_total")).toInteger(), 2000000);
        }
        const QJsonObject Up = Summaries.last();
        QCOMPARE(Up.value(QLatin1String("direction")).toString(), QStringLiteral("upload"));
        QCOMPARE(Up.value(QLatin1String("stop_reason")).toString(), QStringLiteral("duration"));
        QVERIFY2(Up.value(QLatin1String("errors")).toArray().isEmpty(), R.Out.constData());
        qint64 Sum = 0;
        for (const QJsonValue &C : Up.value(QLatin1String("per_connection")).toArray()) {
            // Uploads have no end of their own here. The time rule stops them, so a healthy
            // connection is still "uploading" at the summary, not "done".
            QCOMPARE(C[QLatin1String("state")].toString(), QStringLiteral("uploading"));
            QVERIFY(C[QLatin1String("bytes")].toInteger() > 0);
            Sum += C[QLatin1String("bytes")].toInteger();
        }
        // Only agreement is checked, as the amount depends on the machine's speed; the loop has
        // already required more than 0 from each connection.
        QCOMPARE(Up.value(QLatin1String("bytes_total")).toInteger(), Sum);
        // Nothing left behind: the program waited for its deletions.
        QCOMPARE(QDir(Folder).entryList(QDir::Files), Before);
    }

    // What the server stored is the upload's total, and a deletion it
    // refuses is a warning, not a failure: the test still passes.
    void refusedDeletionIsAWarning()
    {
        ScriptedFtpServer Server;
        // The 226 is held until the data connection has ended, as a real server does. That makes
        // the whole of what was sent acknowledged, so the total can be compared with
        // dataBytesReceived() to the byte.
        Server.on("STOR", {Step::reply("150 Ok to send data.\r\n"), Step::awaitDataEnd(),
                           Step::reply("226 Transfer complete.\r\n")});
        Server.on("DELE", {Step::reply("550 Permission denied.\r\n")});
        const TCliResult R = RunCli({QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("--direction"),
                                     QStringLiteral("up"), QStringLiteral("--duration"), QStringLiteral("1"),
                                     QStringLiteral("-n"), QStringLiteral("1"), QStringLiteral("--no-latency"),
                                     Server.url(QStringLiteral("pub/"))});
        QVERIFY2(R.ExitCode == 0, R.Err.constData());
        const QJsonObject S = Summary(R);
        QVERIFY(S.value(QLatin1String("errors")).toArray().isEmpty());
        const QJsonArray Warnings = S.value(QLatin1String("warnings")).toArray();
        // The refusal must be in "warnings" alone: "errors" is empty and the exit code is 0,
        // although a file stays on the server.
        QCOMPARE(Warnings.size(), 1);
        QCOMPARE(Warnings[0][QLatin1String("n")].toInt(), 1);
        QCOMPARE(Warnings[0][QLatin1String("warning")].toString(),
                 QStringLiteral("o ficheiro enviado ficou no servidor: 550 Permission denied."));
        // Without this the next comparison could pass as 0 against 0.
        QVERIFY(Server.dataBytesReceived() > 0);
        QCOMPARE(S.value(QLatin1String("bytes_total")).toInteger(), Server.dataBytesReceived());
    }

    // Under load the HEAD probe answers on its own kept-alive connection, as
    // NOOP does for FTP.
    void httpLatencyProbes()
    {
        RealHttpServer Server;
        Server.setFileSize(qint64(64) << 30); // sparse: more than three seconds' worth
        if (!Server.start())
            QFAIL(qPrintable(Server.errorString()));
        const TCliResult R = RunCli({QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("-n"),
                                     QStringLiteral("2"), QStringLiteral("--duration"), QStringLiteral("3"), Server.url()});
        QVERIFY2(R.ExitCode == 0, R.Err.constData());
        const QJsonObject Latency = Summary(R).value(QLatin1String("latency")).toObject();
        QVERIFY2(Latency.value(QLatin1String("ended_because")).isNull(), R.Out.constData());
        // The application probe's figures are under "noop" for HTTP too; only "method" tells the
        // HEAD request from the FTP command.
        QVERIFY2(Latency[QLatin1String("noop")][QLatin1String("count")].toInt() >= 3, R.Out.constData());
        QCOMPARE(Latency[QLatin1String("noop")][QLatin1String("method")].toString(), QStringLiteral("http_head"));
        QVERIFY2(Latency.value(QLatin1String("loaded_count")).toInt() >= 3, R.Out.constData());
    }

    // https from nginx with a certificate of a CA made here: trusted with
    // --ca-file, the whole file; refused without it, before any request.
    void httpsRealServer()
    {
        TestCa Ca;
        if (!Ca.create())
            QFAIL(qPrintable(Ca.errorString()));
        RealHttpServer Server;
        Server.setFileSize(3000000);
        Server.setTls(Ca.certFile(TestCa::Cert::Good), Ca.keyFile(TestCa::Cert::Good));
        if (!Server.start())
            QFAIL(qPrintable(Server.errorString()));
        const TCliResult R = RunCli({QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("-n"),
                                     QStringLiteral("4"), QStringLiteral("--ca-file"), Ca.caFile(), Server.url()});
        QVERIFY2(R.ExitCode == 0, R.Err.constData());
        // Four connections with 3,000,000 bytes each.
        QCOMPARE(Summary(R).value(QLatin1String("bytes_total")).toInteger(), 12000000);
        QVERIFY(Summary(R).value(QLatin1String("errors")).toArray().isEmpty());

        // The same server again, now without --ca-file, so its certificate leads to no authority
        // the program knows. --log puts the conversation on stderr, where the check below looks
        // for a request.
        const TCliResult Refused = RunCli({QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("-n"),
                                           QStringLiteral("1"), QStringLiteral("--log"), Server.url()});
        QCOMPARE(Refused.ExitCode, 1);
        const QJsonArray Errors = Summary(Refused).value(QLatin1String("errors")).toArray();
        QCOMPARE(Errors.size(), 1);
        // Its own kind, "tls", keeps a refused certificate apart from a failed connection
        // ("network") and from a server's answer ("reply").
        QCOMPARE(Errors[0][QLatin1String("kind")].toString(), QStringLiteral("tls"));
        // The handshake failed, so the request and the path in it must not have gone out. The
        // check means something only because --log was given.
        QVERIFY2(!Refused.Err.contains("> GET"), Refused.Err.constData());
    }

    // The same file over FTP and over HTTP, one CLI session each: the same total.
    void sameFileOverFtpAndHttp()
    {
        RealFtpServer Ftp(RealFtpServer::Kind::Vsftpd);
        Ftp.setFileSize(5000000);
        RealHttpServer Http;
        Http.setFileSize(5000000);
        if (!Ftp.start())
            QFAIL(qPrintable(Ftp.errorString()));
        if (!Http.start())
            QFAIL(qPrintable(Http.errorString()));
        for (const QString &Address : {Ftp.url(), Http.url()}) {
            const TCliResult R = RunCli({QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("-n"),
                                         QStringLiteral("4"), QStringLiteral("--no-latency"), Address});
            QVERIFY2(R.ExitCode == 0, R.Err.constData());
            // 4 x 5,000,000 for both protocols. Bytes of control connections or HTTP headers
            // counted by mistake would push one of the totals above it.
            QCOMPARE(Summary(R).value(QLatin1String("bytes_total")).toInteger(), 20000000);
        }
    }

    // A status outside 2xx ends each connection with its status line, in
    // the log and in the JSON summary's errors.
    void httpStatusInErrors()
    {
        TScriptedHttpServer Server;
        QVERIFY(Server.Listen());
        // The answer is complete, with a length of 0, so the program has nothing left to wait for
        // and the failure can come from the status line alone.
        Server.SetRoute("/f.bin", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        const TCliResult R = RunCli({QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("-n"),
                                     QStringLiteral("2"), QStringLiteral("--log"), Server.UrlFor(QStringLiteral("/f.bin"))});
        QCOMPARE(R.ExitCode, 1);
        const QJsonObject S = Summary(R);
        QCOMPARE(S.value(QLatin1String("stop_reason")).toString(), QStringLiteral("failed"));
        const QJsonArray Errors = S.value(QLatin1String("errors")).toArray();
        QCOMPARE(Errors.size(), 2);
        // The status line stands as the error without its line end, as an FTP reply does in
        // failures(), and has the same kind, "reply".
        QCOMPARE(Errors[0][QLatin1String("error")].toString(), QStringLiteral("HTTP/1.1 404 Not Found"));
        QCOMPARE(Errors[0][QLatin1String("kind")].toString(), QStringLiteral("reply"));
        QVERIFY2(R.Err.contains("Ligação 2: ERRO: HTTP/1.1 404 Not Found"), R.Err.constData());
    }

    // Ctrl+C (SIGINT) and SIGTERM stop the test cleanly: the summary still
    // comes, with what had arrived.
    void signalStopsTheTest_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
    }

    void signalStopsTheTest()
    {
        QFETCH(int, signal);
        ScriptedFtpServer Server;
        Server.setRetrSize(1 << 20);
        // Each of the two connections gets 4096 bytes and then silence, so the total is known
        // beforehand (8192) and the test cannot finish before the signal.
        Server.on("RETR", {Step::reply("150 Here\r\n"), Step::data(4096), Step::stall()});
        const TCliResult R = RunCli(
            {QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("-n"), QStringLiteral("2"),
             Server.url(QStringLiteral("f.bin"))},
            [&Server, signal](QProcess &Process) {
                // Signalled even when the data never came: the byte count then fails the test.
                [[maybe_unused]] const bool Sent =
                    QTest::qWaitFor([&Server] { return Server.dataBytesSent() == 8192; }, RunTimeoutMs);
                // dataBytesSent() counts on the server's side. The program may not have read those
                // bytes yet, and a signal at this moment could leave them out of its total.
                QTest::qWait(200); // for the bytes to cross loopback
                ::kill(pid_t(Process.processId()), signal);
            });
        // Both signals give 130, the usual 128 + 2 of SIGINT, also when it was SIGTERM. It is the
        // program's own exit code: a process killed by the signal would not have exited normally,
        // and RunProgramIn would report -1.
        QCOMPARE(R.ExitCode, 130);
        const QJsonObject S = Summary(R);
        QCOMPARE(S.value(QLatin1String("stop_reason")).toString(), QStringLiteral("stopped"));
        QCOMPARE(S.value(QLatin1String("bytes_total")).toInteger(), 8192);
        // A stopped test drops its control connections without the closing command.
        QVERIFY(!Server.commands().contains("QUIT"));
    }

    void latency_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("probing");
        QTest::newRow("json") << "json" << true;
        QTest::newRow("text") << "text" << true;
        QTest::newRow("json, --no-latency") << "json" << false;
    }

    // Probing is on unless --no-latency: the summary carries the figures and
    // how each was measured; off, the server sees only the test's connections.
    void latency()
    {
        QFETCH(QString, format);
        QFETCH(bool, probing);
        ScriptedFtpServer Server;
        Server.setRetrSize(1 << 20);
        // Gives the application probe an answer, so that its figures under "noop" exist.
        Server.on("NOOP", {Step::reply("200 NOOP ok\r\n")});
        QStringList Arguments{QStringLiteral("--format"), format, QStringLiteral("-n"), QStringLiteral("2")};
        if (!probing)
            Arguments << QStringLiteral("--no-latency");
        const TCliResult R = RunCli(Arguments << Server.url(QStringLiteral("f.bin")));
        QCOMPARE(R.ExitCode, 0);
        if (format == QLatin1String("text")) {
            // In text the figures themselves vary, so only the labels are looked for. The leading
            // newline makes sure that each starts a line.
            QVERIFY2(R.Out.contains("\nLatência em repouso: "), R.Out.constData());
            QVERIFY(R.Out.contains("\nLatência com carga: "));
            QVERIFY(R.Out.contains("\nEstimativa do kernel (tcpi_rcv_rtt): "));
            return;
        }
        const QJsonObject S = Summary(R);
        // With --no-latency the key is missing altogether, not null or empty.
        QCOMPARE(S.contains(QLatin1String("latency")), probing);
        if (!probing) {
            // Exactly the two connections of -n 2: any probe would have added a session.
            QCOMPARE(Server.sessionCount(), 2);
            return;
        }
        const QJsonObject L = S.value(QLatin1String("latency")).toObject();
        QCOMPARE(L.value(QLatin1String("method")).toString(), QStringLiteral("tcp_connect"));
        QCOMPARE(L[QLatin1String("noop")][QLatin1String("method")].toString(), QStringLiteral("ftp_noop"));
        QCOMPARE(L[QLatin1String("kernel")][QLatin1String("method")].toString(), QStringLiteral("tcp_info_rcv_rtt"));
        QVERIFY2(L.value(QLatin1String("idle_count")).toInt() >= 5, qPrintable(R.OutLines().last()));
        QVERIFY(L.value(QLatin1String("idle_ms")).toDouble(-1) >= 0);
        QVERIFY(L.value(QLatin1String("ended_because")).isNull());
        // The probes connect on their own beside the two downloads, which the server sees as
        // further sessions.
        QVERIFY(Server.sessionCount() > 2);
        // All lines but the summary. A second without a measured latency must still have the key,
        // so that a reader finds the same fields in each line.
        for (const QString &Line : R.OutLines().mid(0, R.OutLines().size() - 1))
            QVERIFY2(ParseLine(Line).contains(QLatin1String("latency_ms")), qPrintable(Line));
    }

    // The duration ends a test whose server never finishes; the data that
    // came makes it a success.
    void durationEndsTheTest()
    {
        ScriptedFtpServer Server;
        Server.setRetrSize(1 << 20);
        // 5000 of the promised 1,048,576 bytes and then silence: neither end of file nor an error
        // can end the test, which leaves the 2.5 seconds.
        Server.on("RETR", {Step::reply("150 Here\r\n"), Step::data(5000), Step::stall()});
        const TCliResult R = RunCli({QStringLiteral("--format"), QStringLiteral("csv"), QStringLiteral("--duration"),
                                     QStringLiteral("2.5"), QStringLiteral("-n"), QStringLiteral("1"),
                                     Server.url(QStringLiteral("f.bin"))});
        QCOMPARE(R.ExitCode, 0);
        const QStringList Lines = R.OutLines();
        QCOMPARE(Lines.first(),
                 QStringLiteral("elapsed_s,bytes_total,rate_bps,average_bps,bytes_1,latency_ms,measured_bps,direction,family,"
                                "interface,source"));
        QCOMPARE(Lines.size(), 1 + 2 + 1); // the samples at one and two seconds, then the last half second
        // Lines[0] is the header and the rows count from 0, so Lines[2] is second 1. Its total is
        // that of second 0, since all 5000 bytes came at the start.
        QVERIFY(Lines[2].startsWith(QLatin1String("1,5000,")));
        QVERIFY2(Lines[2].endsWith(u",download,any,,"), qPrintable(Lines[2])); // bound to no device nor address
        // With one connection the fields after the bytes begin at index 5, which puts measured_bps
        // at 6.
        QCOMPARE(Lines[2].split(u',').value(6), QString()); // a second's row has no measured rate
        const QStringList Tail = Lines.last().split(u',');
        QVERIFY2(Tail[0].toDouble() >= 2.5 && Tail[0].toDouble() <= 2.6, qPrintable(Lines.last()));
        // In order: the total, a rate of 0 as nothing came lately, no average, the one
        // connection's bytes, and no latency.
        QCOMPARE(Tail.mid(1, 5), (QStringList{"5000", "0", "", "5000", ""}));
        // 5000 bytes over 2.5 to 2.6 seconds.
        QVERIFY2(Tail[6].toInt() >= 1923 && Tail[6].toInt() <= 2000, qPrintable(Lines.last()));
    }

    // A test over in less than a second, before any sample or average: its
    // summary has the rate over its measured time, as its highest too.
    void shortTestHasARate_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("json") << "json";
        QTest::newRow("csv") << "csv";
        QTest::newRow("text") << "text";
    }

    void shortTestHasARate()
    {
        QFETCH(QString, format);
        ScriptedFtpServer Server;
        Server.setRetrSize(1000000);
        const TCliResult R = RunCli({QStringLiteral("--format"), format, QStringLiteral("--no-history"),
                                     QStringLiteral("--no-latency"), QStringLiteral("-n"), QStringLiteral("2"),
                                     Server.url(QStringLiteral("f.bin"))});
        QVERIFY2(R.ExitCode == 0, R.Err.constData());
        const QStringList Lines = R.OutLines();
        if (format == QLatin1String("json")) {
            QVERIFY2(Lines.size() == 1, R.Out.constData()); // the summary alone: no whole second
            const QJsonObject S = Summary(R);
            QCOMPARE(S.value(QLatin1String("bytes_total")).toInteger(), 2000000);
            // Null and not 0: no average was ever formed, and 0 would read as a measured speed.
            QVERIFY(S.value(QLatin1String("average_bps")).isNull());
            const qint64 Measured = S.value(QLatin1String("measured_bps")).toInteger(-1);
            // The summary gives seconds, and the check that follows needs whole milliseconds.
            // Rounding takes away the small error of the decimal fraction, which a plain cast
            // could turn into one millisecond less.
            const qint64 Ms = qRound64(S.value(QLatin1String("seconds")).toDouble() * 1000);
            // Checked by whole numbers, without dividing: 2,000,000 bytes x 1000 is 2,000,000,000.
            // At 300 ms the rate must be 6,666,666, since that x 300 is 1,999,999,800 and one more
            // would give 2,000,000,100. A time of 0 would make the check pointless, so it is ruled
            // out first.
            QVERIFY2(Ms > 0 && Ms < 1000, R.Out.constData());
            // Whole bytes per second over those milliseconds, rounded down.
            QVERIFY2(Measured * Ms <= 2000000000 && (Measured + 1) * Ms > 2000000000, R.Out.constData());
            QCOMPARE(S.value(QLatin1String("peak_bps")).toInteger(), Measured);
        } else if (format == QLatin1String("csv")) {
            QCOMPARE(Lines.size(), 2); // the header and the part before the stop
            QCOMPARE(Lines[0], QStringLiteral("elapsed_s,bytes_total,rate_bps,average_bps,bytes_1,bytes_2,latency_ms,"
                                              "measured_bps,direction,family,interface,source"));
            const QStringList Row = Lines[1].split(u',');
            // 10 + 2 connections. One column less than in realServers() moves direction to 8,
            // family to 9 and measured_bps to 7.
            QCOMPARE(Row.size(), 12);
            QCOMPARE(Row[8], QStringLiteral("download"));
            QCOMPARE(Row[9], QStringLiteral("any"));
            QCOMPARE(Row[1], QStringLiteral("2000000"));
            QVERIFY2(Row[7].toLongLong() > 2000000, qPrintable(Lines[1])); // two million bytes in under a second
        } else {
            // The average's line is found by its text, and the two lines after it are read by
            // their place. indexOf gives -1 when it is missing, and 0 would mean that nothing
            // stood before it.
            const int Average = int(Lines.indexOf(QStringLiteral("Velocidade média: Tempo insuficiente")));
            QVERIFY2(Average > 0, R.Out.constData());
            // All that follows the first ": ", so the value can be compared whole with the one in
            // the line for the highest speed.
            const QString Measured = Lines.value(Average + 1).section(QStringLiteral(": "), 1);
            QVERIFY2(Lines.value(Average + 1).startsWith(QLatin1String("Velocidade medida: ")), R.Out.constData());
            QVERIFY2(Measured.endsWith(QLatin1String("bps)")), R.Out.constData());
            // With no whole second to take a maximum from, the highest speed is the measured one,
            // down to the same text.
            QCOMPARE(Lines.value(Average + 2), QStringLiteral("Velocidade máxima: ") + Measured);
        }
    }

    // A time rule ends the test at that many seconds from the start, never
    // before and within 100 ms after, and says so in the summary.
    void durationIsNeverShort_data()
    {
        QTest::addColumn<int>("seconds");
        // 1, 2 and 3 lie below the 4 seconds from which a spread is given, 10 above, so both sides
        // of that border are covered.
        for (int N : {1, 2, 3, 10})
            QTest::addRow("%d s", N) << N;
    }

    void durationIsNeverShort()
    {
        QFETCH(int, seconds);
        PacedFtpServer Server;
        // A paced server keeps sending for the whole of the longest row, so the time rule is what
        // ends the test.
        Server.setRate(20000000);
        if (!Server.start())
            QFAIL(qPrintable(Server.errorString()));
        const TCliResult R = RunCli({QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("--no-history"),
                                     QStringLiteral("--duration"), QString::number(seconds), Server.url()});
        QVERIFY2(R.ExitCode == 0, R.Err.constData());
        const QJsonObject S = Summary(R);
        QCOMPARE(S.value(QLatin1String("stop_reason")).toString(), QStringLiteral("duration"));
        const double Seconds = S.value(QLatin1String("seconds")).toDouble();
        // The lower bound has no tolerance: for 3 seconds, 3.0 passes and 2.99 fails, while up to
        // 3.1 is allowed for the stop to take effect.
        QVERIFY2(Seconds >= seconds && Seconds <= seconds + 0.1, qPrintable(QString::number(Seconds)));
        QCOMPARE(S.value(QLatin1String("stop_rule")).toObject(),
                 (QJsonObject{{"kind", "seconds"}, {"value", seconds}}));
        // A line per second, then the summary; on a busy machine the last
        // second's sample may come too late to be waited for.
        const int Lines = int(R.OutLines().size());
        QVERIFY2(Lines == seconds + 1 || Lines == seconds, qPrintable(QString::number(Lines)));
        QVERIFY(S.value(QLatin1String("stable")).isBool());
        // Under four seconds the spread is null, from four on a number. "stable" is a plain true
        // or false in both cases.
        QCOMPARE(S.value(QLatin1String("spread_pct")).isNull(), seconds < 4);
    }

    // The byte limit stops the test as the data arrives, not at the next
    // whole second: on loopback vsftpd sends a gibibyte in well under a
    // second, and 10 MiB asked for must not cost that.
    void limitHoldsOnAFastLine()
    {
        RealFtpServer Server{RealFtpServer::Kind::Vsftpd};
        Server.setFilePath(QStringLiteral("pub/1GiB.bin"));
        Server.setFileSize(qint64(1) << 30);
        if (!Server.start())
            QFAIL(qPrintable(Server.errorString()));
        const TCliResult R = RunCli({QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("--no-history"),
                                     QStringLiteral("--no-latency"), QStringLiteral("-n"), QStringLiteral("2"),
                                     QStringLiteral("--limit"), QStringLiteral("10MiB"), Server.url()});
        QVERIFY2(R.ExitCode == 0, R.Err.constData());
        const QJsonObject S = Summary(R);
        QCOMPARE(S.value(QLatin1String("stop_reason")).toString(), QStringLiteral("limit"));
        const qint64 Total = S.value(QLatin1String("bytes_total")).toInteger();
        // 10 MiB is 10,485,760 bytes. The total must be past it, as the data in which the limit is
        // crossed is counted too, but below 30,000,000. A limit looked at once a second could let
        // through far more of the 2 GiB that the two connections ask for.
        QVERIFY2(Total > 10485760 && Total < 30000000, qPrintable(QString::number(Total)));
    }

    // A time rule ends the test whatever the server does: with latency
    // measured (the default) the clock waits for the logins, but a server
    // that never greets holds it back only until the idle bound, 10 s from
    // the start.
    void durationEndsASilentServersTest()
    {
        QTcpServer Silent; // takes the connections and never says a word
        // No port is given, so the system picks a free one, and serverPort() tells which for the
        // address below.
        QVERIFY(Silent.listen(QHostAddress::LocalHost));
        QElapsedTimer Timer;
        Timer.start();
        const TCliResult R = RunCli({QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("--no-history"),
                                     QStringLiteral("-n"), QStringLiteral("2"), QStringLiteral("--duration"),
                                     QStringLiteral("3"),
                                     QStringLiteral("ftp://127.0.0.1:%1/f.bin").arg(Silent.serverPort())});
        QCOMPARE(R.ExitCode, 1); // no data arrived
        // About 13 seconds are expected: 10 until the idle phase is cut, then the 3 of --duration.
        // The rest is room for a slow machine, still far below RunProgramIn's 60.
        QVERIFY2(Timer.elapsed() < 20000, qPrintable(QString::number(Timer.elapsed())));
        const QJsonObject S = Summary(R);
        QCOMPARE(S.value(QLatin1String("stop_reason")).toString(), QStringLiteral("duration"));
        const double Seconds = S.value(QLatin1String("seconds")).toDouble();
        // The summary's time runs from the end of the idle phase, so it shows 3 seconds even
        // though the whole run takes some 13.
        QVERIFY2(Seconds >= 3 && Seconds <= 3.1, qPrintable(QString::number(Seconds)));
        QCOMPARE(S.value(QLatin1String("latency")).toObject().value(QLatin1String("ended_because")).toString(),
                 QStringLiteral("a fase sem carga foi cortada aos 10 s"));
    }

    // Data arrived and then every connection failed: the test failed, and
    // the exit code still says that data arrived.
    void everyConnectionFailedAfterData()
    {
        ScriptedFtpServer Server;
        Server.setRetrSize(3000);
        // 1000 of 3000 bytes, then the data connection is reset and the control connection reports
        // 426. Neither connection can finish, yet both have received something.
        Server.on("RETR", {Step::reply("150 Here\r\n"), Step::data(1000), Step::resetData(),
                           Step::reply("426 Connection closed; transfer aborted\r\n")});
        const TCliResult R = RunCli({QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("--no-history"),
                                     QStringLiteral("--no-latency"), QStringLiteral("-n"), QStringLiteral("2"),
                                     Server.url(QStringLiteral("f.bin"))});
        // The counterpart of failures(), which ends with 1: there no byte arrived, here 2 x 1000
        // did. A script that needs to know whether the test went well has to read stop_reason.
        QCOMPARE(R.ExitCode, 0);
        const QJsonObject S = Summary(R);
        QCOMPARE(S.value(QLatin1String("stop_reason")).toString(), QStringLiteral("failed"));
        QCOMPARE(S.value(QLatin1String("bytes_total")).toInteger(), 2000);
        const QJsonArray Errors = S.value(QLatin1String("errors")).toArray();
        QCOMPARE(Errors.size(), 2);
        // The server's own explanation is reported, not the reset of the data connection that came
        // before it.
        QCOMPARE(Errors[0][QLatin1String("error")].toString(), QStringLiteral("426 Connection closed; transfer aborted"));
    }

    // A byte limit passed before any average could appear: the summary as
    // ever, and a hint on stderr.
    void limitTooSmallForTheLink()
    {
        PacedFtpServer Server;
        Server.setRate(20000000);
        if (!Server.start())
            QFAIL(qPrintable(Server.errorString()));
        const TCliResult R = RunCli({QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("--no-history"),
                                     QStringLiteral("--limit"), QStringLiteral("1M"), Server.url()});
        QCOMPARE(R.ExitCode, 0);
        const QJsonObject S = Summary(R);
        QCOMPARE(S.value(QLatin1String("stop_reason")).toString(), QStringLiteral("limit"));
        // "1M" is decimal, 1,000,000, unlike the "10MiB" of limitHoldsOnAFastLine(), which is
        // 10,485,760.
        QCOMPARE(S.value(QLatin1String("stop_rule")).toObject(), (QJsonObject{{"kind", "bytes"}, {"value", 1000000}}));
        // On stderr, so stdout stays pure JSON for whoever parses it, and the exit code stays 0: a
        // hint is no failure.
        QCOMPARE(R.Err, QByteArray("A ligação é rápida demais para o limite de bytes: o teste acabou antes de haver "
                                   "uma média. Experimente --duration 15 ou --until-stable.\n"));
    }

    // Addresses no socket can reach are refused before anything is sent;
    // a service name is the socket's to take.
    void unreachableAddressSendsNothing_data()
    {
        QTest::addColumn<QString>("authority"); // %1: the server's port
        QTest::addColumn<QString>("err");
        QTest::newRow("port past 65535") << "127.0.0.1:99999" << "Porta inválida: 99999\n";
        QTest::newRow("port 0") << "127.0.0.1:0" << "Porta inválida: 0\n";
        QTest::newRow("port not a number") << "127.0.0.1:2x" << "Porta inválida: 2x\n";
        // The rows about the host have the listener's real port, so a program that trimmed the
        // host and went on would reach the server and be counted as a session.
        QTest::newRow("blank in the host") << "127.0.0.1 :%1" << "Nome de servidor inválido: \"127.0.0.1 \"\n";
        QTest::newRow("tab in the host") << "127.0.0.1\t:%1" << "Nome de servidor inválido: \"127.0.0.1\t\"\n";
        // A hex escape in C++ takes in all hex digits that follow. This one ends after 01 because
        // "h" is none; a host part starting with a digit or a letter from a to f would change the
        // character.
        QTest::newRow("control character in the host") << "local\x01host:%1"
                                                         << "Nome de servidor inválido: \"local\x01host\"\n";
    }

    void unreachableAddressSendsNothing()
    {
        QFETCH(QString, authority);
        QFETCH(QString, err);
        ScriptedFtpServer Server;
        // replace() and not arg(), because the rows about the port have no %1 and arg() would
        // print a warning for them. It changes the fetched copy of the column, not the row.
        const QString Address = QStringLiteral("ftp://") + authority.replace(QLatin1String("%1"), QString::number(Server.port()))
            + QStringLiteral("/f.bin");
        const TCliResult R = RunCli({Address});
        QCOMPARE(R.ExitCode, 2);
        QCOMPARE(QString::fromUtf8(R.Err), err);
        QCOMPARE(R.Out, QByteArray());
        QCOMPARE(Server.sessionCount(), 0);
    }

    // An address of 131,000 bytes (with the listener's port, five digits
    // like every ephemeral one): its line would be refused by the server, so
    // it is refused here, before any connection is opened.
    void overlongAddressConnectsNothing_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<int>("nameLength");
        QTest::addColumn<QString>("err");
        QTest::newRow("ftp") << "ftp" << 130978
                             << "Endereço demasiado longo: a linha RETR teria 130985 bytes e o servidor aceita até 4096\n";
        QTest::newRow("http") << "http" << 130977
                              << "Endereço demasiado longo: a linha GET teria 130993 bytes e o servidor aceita até 8192\n";
    }

    void overlongAddressConnectsNothing()
    {
        QFETCH(QString, scheme);
        QFETCH(int, nameLength);
        QFETCH(QString, err);
        QTcpServer Listener;
        QVERIFY(Listener.listen(QHostAddress::LocalHost));
        // Counts the connections that reach the listener. The signal comes through the event loop,
        // which is why the test waits a little before it reads the count.
        QSignalSpy Connected(&Listener, &QTcpServer::newConnection);
        const QString Address = QStringLiteral("%1://127.0.0.1:%2/").arg(scheme).arg(Listener.serverPort())
                              + QString(nameLength, u'f');
        // Guards the numbers in the rows: a port of fewer than five digits would shorten the
        // address, and this line would say so.
        QCOMPARE(Address.size(), 131000);
        const TCliResult R = RunCli({Address});
        QCOMPARE(R.ExitCode, 2);
        QCOMPARE(QString::fromUtf8(R.Err), err);
        QCOMPARE(R.Out, QByteArray());
        QTest::qWait(100); // a connection the program made would have been taken by now
        QCOMPARE(Connected.size(), 0);
    }

    // ---- The server directory ------------------------------------------------------------

    void directory()
    {
        ScriptedFtpServer Ftp;
        Ftp.setRetrSize(2000);
        TScriptedHttpServer Http;
        QVERIFY(Http.Listen());
        const QByteArray Entry = Ftp.url(QStringLiteral("pub/f.bin")).toLatin1();
        Http.SetResponse(TScriptedHttpServer::Response(
            200, "[lobrix]\r\nver=99.0.0.0\r\ndownload=http://127.0.0.1/new\r\n[ftps]\r\nn0=" + Entry + "\r\n"));

        const TCliResult List = RunCli({QStringLiteral("--servers"), QStringLiteral("--directory"), Http.Url()});
        QCOMPARE(List.ExitCode, 0);
        QCOMPARE(List.Out, Entry + '\n');
        // --servers prints the list and stops there; the server in it is not contacted.
        QCOMPARE(Ftp.sessionCount(), 0);

        // No address is given, so the program takes one from the directory, which has a single
        // entry here.
        const TCliResult Test = RunCli({QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("-n"),
                                        QStringLiteral("1"), QStringLiteral("--directory"), Http.Url()});
        QCOMPARE(Test.ExitCode, 0);
        QVERIFY2(Test.Err.contains("Está disponível uma nova versão do Quindral!\n"), Test.Err.constData());
        // The choice is told on stderr, so that stdout holds nothing but the JSON.
        QVERIFY(Test.Err.contains("Servidor: " + Entry + '\n'));
        QCOMPARE(Summary(Test).value(QLatin1String("bytes_total")).toInteger(), 2000);
    }

    // An http entry of the directory is a test like any other.
    void directoryHttpEntry()
    {
        TScriptedHttpServer Http;
        QVERIFY(Http.Listen());
        const QByteArray Entry = Http.UrlFor(QStringLiteral("/pub/f.bin")).toLatin1();
        // One server plays both parts: this is its general answer, the directory, and the route
        // set next answers for the file's path.
        Http.SetResponse(TScriptedHttpServer::Response(200, "[ftps]\r\nn0=" + Entry + "\r\n"));
        Http.SetRoute("/pub/f.bin", TScriptedHttpServer::Response(200, QByteArray(3000, 'x')));
        const TCliResult Test = RunCli({QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("-n"),
                                        QStringLiteral("2"), QStringLiteral("--no-latency"), QStringLiteral("--directory"),
                                        Http.Url()});
        QVERIFY2(Test.ExitCode == 0, Test.Err.constData());
        QVERIFY(Test.Err.contains("Servidor: " + Entry + '\n'));
        // Two connections with the 3000 bytes of the route.
        QCOMPARE(Summary(Test).value(QLatin1String("bytes_total")).toInteger(), 6000);
    }

    // --nearest: every entry knocked on, the one that answers first in the
    // list and tested; the others marked, last, in the list's order.
    void directoryNearest()
    {
        ScriptedFtpServer Ftp;
        Ftp.setRetrSize(2000);
        TScriptedHttpServer Http;
        QVERIFY(Http.Listen());
        // Opened just to get a port number that was free a moment ago. The number is read before
        // close(), after which serverPort() would give 0; a connection to the port is then
        // refused.
        QTcpServer Closed;
        QVERIFY(Closed.listen(QHostAddress::LocalHost));
        const QByteArray Refused = QStringLiteral("ftp://127.0.0.1:%1/pub/f.bin").arg(Closed.serverPort()).toLatin1();
        Closed.close();
        const QByteArray Entry = Ftp.url(QStringLiteral("pub/f.bin")).toLatin1();
        const QByteArray Invalid = "ftp://127.0.0.1:99999/f";
        // The reachable entry is put last, so finding it first in the output shows that the list
        // was reordered. The other two must keep their order, refused before invalid.
        Http.SetResponse(TScriptedHttpServer::Response(
            200, "[ftps]\r\nn0=" + Refused + "\r\nn1=" + Invalid + "\r\nn2=" + Entry + "\r\n"));

        const TCliResult List =
            RunCli({QStringLiteral("--servers"), QStringLiteral("--nearest"), QStringLiteral("--directory"), Http.Url()});
        QVERIFY2(List.ExitCode == 0, List.Err.constData());
        QCOMPARE(List.Err, QByteArray());
        const QStringList Lines = List.OutLines();
        QCOMPARE(Lines.size(), 3);
        // Address, tab, and the time as a number with a decimal point. The address is escaped
        // because its dots would otherwise match any character.
        QVERIFY2(QRegularExpression(QStringLiteral("^%1\t[0-9]+\\.[0-9]+$").arg(QRegularExpression::escape(QString::fromLatin1(Entry))))
                     .match(Lines[0])
                     .hasMatch(),
                 qPrintable(Lines[0]));
        QCOMPARE(Lines[1], QString::fromLatin1(Refused) + QStringLiteral("\tinacessível"));
        // A port that cannot exist does not stop the listing: the entry is shown as out of reach
        // like the refused one.
        QCOMPARE(Lines[2], QString::fromLatin1(Invalid) + QStringLiteral("\tinacessível"));

        const TCliResult Json = RunCli({QStringLiteral("--servers"), QStringLiteral("--nearest"),
                                        QStringLiteral("--format"), QStringLiteral("json"),
                                        QStringLiteral("--directory"), Http.Url()});
        QCOMPARE(Json.ExitCode, 0);
        const QStringList Objects = Json.OutLines();
        QCOMPARE(Objects.size(), 3);
        const QJsonObject Nearest = ParseLine(Objects[0]);
        QCOMPARE(Nearest.value(QLatin1String("type")).toString(), QStringLiteral("server"));
        QCOMPARE(Nearest.value(QLatin1String("address")).toString(), QString::fromLatin1(Entry));
        QVERIFY(Nearest.value(QLatin1String("reachable")).toBool());
        // The default of -1 makes a missing time fail the lower bound. Below 100 ms is generous
        // for a connection over loopback.
        const double Ms = Nearest.value(QLatin1String("connect_ms")).toDouble(-1);
        QVERIFY2(Ms >= 0 && Ms < 100, qPrintable(Objects[0]));
        // The whole object is compared, so connect_ms has to be there as null and no other key may
        // appear.
        QCOMPARE(ParseLine(Objects[1]), (QJsonObject{{"type", "server"}, {"address", QString::fromLatin1(Refused)},
                                                     {"connect_ms", QJsonValue::Null}, {"reachable", false}}));
        QCOMPARE(ParseLine(Objects[2]).value(QLatin1String("address")).toString(), QString::fromLatin1(Invalid));

        const TCliResult Test = RunCli({QStringLiteral("--nearest"), QStringLiteral("--format"), QStringLiteral("json"),
                                        QStringLiteral("-n"), QStringLiteral("1"), QStringLiteral("--no-history"),
                                        QStringLiteral("--directory"), Http.Url()});
        QVERIFY2(Test.ExitCode == 0, Test.Err.constData());
        // From ^ to $, so the line must be all of stderr. The decimal sign may be a point or a
        // comma here, unlike in the list, where it is a point.
        QVERIFY2(QRegularExpression(QStringLiteral("^Servidor mais próximo: %1 \\([0-9]+[.,][0-9]+ ms\\)\n$")
                                        .arg(QRegularExpression::escape(QString::fromLatin1(Entry))))
                     .match(QString::fromUtf8(Test.Err))
                     .hasMatch(),
                 Test.Err.constData());
        // Shows that the nearest server was not just named but tested: its address is in the
        // summary, and its 2000 bytes are the total.
        QCOMPARE(Summary(Test).value(QLatin1String("address")).toString(), QString::fromLatin1(Entry));
        QCOMPARE(Summary(Test).value(QLatin1String("bytes_total")).toInteger(), 2000);
    }

    void directoryNoneReachable_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("out");
        QTest::newRow("test") << QStringList{"--nearest"} << "";
        // The list is still printed, with the entry marked, while a test without a reachable
        // server leaves stdout empty. %1 stands for the address, known only once the test has a
        // port.
        QTest::newRow("list") << QStringList{"--servers", "--nearest"} << "%1\tinacessível\n";
    }

    // Nothing answered: nothing tested, and one line says why.
    void directoryNoneReachable()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, out);
        TScriptedHttpServer Http;
        QVERIFY(Http.Listen());
        QTcpServer Closed;
        QVERIFY(Closed.listen(QHostAddress::LocalHost));
        const QString Refused = QStringLiteral("ftp://127.0.0.1:%1/pub/f.bin").arg(Closed.serverPort());
        Closed.close();
        Http.SetResponse(TScriptedHttpServer::Response(200, "[ftps]\r\nn0=" + Refused.toLatin1() + "\r\n"));
        // Appends to the fetched copy of the column, so the row itself keeps its short list.
        const TCliResult R = RunCli(arguments << QStringLiteral("--directory") << Http.Url());
        QCOMPARE(R.ExitCode, 1);
        QCOMPARE(QString::fromUtf8(R.Err),
                 QStringLiteral("Nenhum servidor da lista respondeu em 2 s: estão todos inacessíveis.\n"));
        // The "test" row has no marker, and arg() on its empty text would print a warning, so it
        // is compared as it is.
        QCOMPARE(QString::fromUtf8(R.Out), out.contains(u'%') ? out.arg(Refused) : out);
    }

    void directoryFetchFails()
    {
        TScriptedHttpServer Http;
        QVERIFY(Http.Listen());
        // An answer did arrive, but with a status that makes its body no directory. The body must
        // not be read as an empty list or show up in the output.
        Http.SetResponse(TScriptedHttpServer::Response(404, "gone"));
        const TCliResult R = RunCli({QStringLiteral("--directory"), Http.Url()});
        // 1, as for other failures on the network side; 2 is kept for mistakes in the command line
        // or the address.
        QCOMPARE(R.ExitCode, 1);
        QCOMPARE(R.Err, QByteArray("Não foi possível obter lista de ftps para teste a partir do servidor.\n"));
        QCOMPARE(R.Out, QByteArray());
    }
};

// Runs the tests on a QCoreApplication: the servers need an event loop but no display.
QTEST_GUILESS_MAIN(TstCli)
#include "tst_cli.moc"
