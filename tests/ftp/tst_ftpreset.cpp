// Every byte that reached the client before the server cut a download short
// is counted (and written, on the copying path): a reset of the data
// connection followed by a 426, and a 426 that comes while received bytes
// still wait in the kernel to be read. Four connections at once, twenty
// times over, on the null device's discarding path and a real file's
// copying path, on an idle machine and with both cores taken by busy loops.
#include "busycores.h"
#include "cutshortscripts.h"
#include "ftpdataprobe.h"
#include "scriptedftpserver.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <array>

using Script = ScriptedFtpServer::Script;
Q_DECLARE_METATYPE(ScriptedFtpServer::Script)

namespace {

using CutShort::PerConnection;
constexpr int Runs = 20;

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class TestFtpReset : public QObject
{
    Q_OBJECT

private slots:
    void everyByteBeforeTheEndIsCounted_data();
    void everyByteBeforeTheEndIsCounted();
};

void TestFtpReset::everyByteBeforeTheEndIsCounted_data()
{
    QTest::addColumn<Script>("retr");
    QTest::addColumn<bool>("toFile"); // a real file (copying) or the null device (discarding)
    QTest::addColumn<bool>("busy");   // both cores taken by busy loops
    QTest::addColumn<int>("limit");   // the client's rate limit in bytes per second; 0: none

    const Script resetThen426 = CutShort::resetThen426();
    const Script aheadOfData = CutShort::aheadOfData();
    for (const bool busy : {false, true}) {
        const char *load = busy ? ", both cores busy" : "";
        QTest::addRow("reset, 426, null device%s", load) << resetThen426 << false << busy << 0;
        QTest::addRow("reset, 426, file%s", load) << resetThen426 << true << busy << 0;
        QTest::addRow("426 ahead of unread data, null device%s", load) << aheadOfData << false << busy << 0;
        QTest::addRow("426 ahead of unread data, file%s", load) << aheadOfData << true << busy << 0;
    }
    // The rate limit pauses the data connection after 1,400,000 bytes (in a
    // sampling period of 100 ms), so the last 100,000 are surely still
    // unread when the end comes.
    QTest::newRow("reset, 426, paused, null device") << resetThen426 << false << false << 14000000;
    QTest::newRow("reset, 426, paused, file") << resetThen426 << true << false << 14000000;
    QTest::newRow("426 ahead, paused, null device") << aheadOfData << false << false << 14000000;
    QTest::newRow("426 ahead, paused, file") << aheadOfData << true << false << 14000000;
}

void TestFtpReset::everyByteBeforeTheEndIsCounted()
{
    QFETCH(Script, retr);
    QFETCH(bool, toFile);
    QFETCH(bool, busy);
    QFETCH(int, limit);

    const BusyCores load(busy ? 2 : 0);
    QCOMPARE(load.running(), busy ? 2 : 0);
    QTemporaryDir dir;
    ScriptedFtpServer server;
    server.setRetrSize(PerConnection);
    server.on("RETR", retr);
    std::array<DataProbe, 4> clients;
    for (size_t i = 0; i < clients.size(); ++i) {
        clients[i].aimAt(server.port(), QStringLiteral("f.bin"),
                         toFile ? dir.filePath(QStringLiteral("out%1.bin").arg(i)) : QStringLiteral("nul"));
        clients[i].setBandwidthControl(limit > 0);
        clients[i].BandwidthLimit = limit;
        clients[i].BandwidthSampling = 100;
        QVERIFY(clients[i].logIn());
    }

    QStringList short_; // "run R, connection C: counted N", for every miscount
    for (int run = 0; run < Runs; ++run) {
        const qint64 sentBefore = server.dataBytesSent();
        std::array<qsizetype, 4> doneBefore{};
        for (size_t i = 0; i < clients.size(); ++i) {
            doneBefore[i] = clients[i].done.size();
            clients[i].GetAsync();
        }
        QVERIFY(DataProbe::waitUntil(
            [&] {
                for (size_t i = 0; i < clients.size(); ++i) {
                    if (clients[i].done.size() == doneBefore[i])
                        return false;
                }
                return true;
            },
            10000));
        for (size_t i = 0; i < clients.size(); ++i) {
            QCOMPARE(clients[i].done.last().RqType, ftpGetAsync);
            QCOMPARE(int(clients[i].done.last().ErrCode), 426);
            QCOMPARE(clients[i].ErrorMessage(), QString::fromLatin1(CutShort::Aborted));
            if (clients[i].ByteCount() != PerConnection)
                short_ << QStringLiteral("run %1, connection %2: counted %3").arg(run).arg(i).arg(clients[i].ByteCount());
            else if (toFile && fileContent(clients[i].LocalFileName) != server.fileBytes(0, PerConnection))
                short_ << QStringLiteral("run %1, connection %2: the file differs").arg(run).arg(i);
        }
        // The server wrote everything, and waited until the client's
        // kernel had it all: what arrived is exactly the file.
        QCOMPARE(server.dataBytesSent() - sentBefore, 4 * PerConnection);
    }
    QVERIFY2(short_.isEmpty(), qPrintable(short_.join(QStringLiteral("; "))));
    for (DataProbe &client : clients)
        QVERIFY(client.run(&TCustomFtpCli::QuitAsync));
}

QTEST_GUILESS_MAIN(TestFtpReset)
#include "tst_ftpreset.moc"
