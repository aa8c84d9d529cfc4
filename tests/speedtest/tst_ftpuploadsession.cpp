// The FTP session's upload direction: a new file of a random name in the
// address's folder, sent to until WindUp, confirmed, checked on the server's
// disk against the acknowledged count, deleted, and the folder left empty;
// against vsftpd and pyftpdlib, plain and with TLS, passive and active. The
// failures against the scripted server: the partial file deleted, a refused
// one not, and the wind-up's bound.
#include "ftp/ftpclient.h"
#include "platform/failure.h"
#include "platform/payloadblock.h"
#include "realftpserver.h"
#include "scriptedftpserver.h"
#include "speedtest/ftptestsession.h"
#include "speedtest/testsessionlistener.h"
#include "speedtest/testsettings.h"
#include "speedtest/windupoutcome.h"
#include "testca.h"
#include "tls/tlscontext.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

Q_DECLARE_METATYPE(RealFtpServer::Kind)
using Step = ScriptedFtpServer::Step;
using Script = ScriptedFtpServer::Script;
Q_DECLARE_METATYPE(ScriptedFtpServer::Script)

namespace {

constexpr qint64 MiB = 1024 * 1024;

// The engine as the session drives it, with a look at each command before
// it goes: the test's seam to read the server's disk after the upload was
// confirmed and before DELE removes it.
class TWatchedFtpClient : public TFtpClient
{
public:
    std::function<void(const QString &Cmd)> BeforeCommand;
    QStringList Commands;

protected:
    void SendCommand(QString Cmd) override
    {
        Commands << Cmd;
        if (BeforeCommand)
            BeforeCommand(Cmd);
        TFtpClient::SendCommand(Cmd);
    }
};

// What the session told, and whether anything came after WindUp.
class TRecordingListener final : public TTestSessionListener
{
public:
    bool WoundUp = false;
    int CallsAfterWindUp = 0;
    QStringList Log;
    QList<TFailure> Failures;
    QList<TConnectionState> Ended;

    void SessionStateChanged(TTestSession &, TConnectionState) override { Note(); }
    void SessionConnected(TTestSession &) override { Note(); }
    void SessionSocketConnected(TTestSession &, int) override { Note(); }
    void SessionFirstByte(TTestSession &) override { Note(); }
    void SessionDataArrived(TTestSession &) override { Note(); }
    void SessionLog(TTestSession &, const QString &Line) override
    {
        Note();
        Log << Line;
    }
    void SessionFailed(TTestSession &, const TFailure &Failure) override
    {
        Note();
        Failures << Failure;
    }
    void SessionEnded(TTestSession &, TConnectionState State) override
    {
        Note();
        Ended << State;
    }
    void SessionReady(TTestSession &) override { Note(); }
    bool SessionUntrusted(TTestSession &, const QString &, int, const TCertificateCheck &, const TFailure &) override
    {
        Note();
        return false;
    }

private:
    void Note() { CallsAfterWindUp += WoundUp ? 1 : 0; }
};

TTestSettings UploadSettings(const QString &Address, bool Passive)
{
    TTestSettings Settings;
    Settings.Address = TTestAddress::Read(Address, AnonymousPassword());
    Settings.Direction = TTransferDirection::Upload;
    Settings.Passive = Passive;
    Settings.Connections = 1;
    return Settings;
}

// Winds the session up and waits, bounded, for Done; the number of Done
// calls, and what the last one told.
int WindUpAndWait(TFtpTestSession &Session, TRecordingListener &Listener, int TimeoutMs,
                  TWindUpOutcome *Told = nullptr)
{
    int DoneCalls = 0;
    Listener.WoundUp = true;
    Session.WindUp([&DoneCalls, Told](const TWindUpOutcome &Outcome) {
        ++DoneCalls;
        if (Told)
            *Told = Outcome;
    });
    if (QTest::qWaitFor([&] { return DoneCalls > 0; }, TimeoutMs))
        QTest::qWait(50); // room for a second call, which must not come
    return DoneCalls;
}

const QRegularExpression UploadName(QStringLiteral("^quindral-[0-9a-f]{32}\\.bin$"));

} // namespace

class TestFtpUploadSession : public QObject
{
    Q_OBJECT

private:
    TestCa m_ca;

private slots:
    void initTestCase()
    {
        if (!m_ca.create())
            QFAIL(qPrintable(m_ca.errorString()));
    }

    void realServers_data()
    {
        QTest::addColumn<RealFtpServer::Kind>("kind");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("passive");
        QTest::addColumn<QString>("path"); // of the address, after the port

        const auto Vsftpd = RealFtpServer::Kind::Vsftpd;
        const auto Pyftpdlib = RealFtpServer::Kind::Pyftpdlib;
        QTest::newRow("pyftpdlib, passive") << Pyftpdlib << "ftp" << true << "up/file.bin";
        QTest::newRow("pyftpdlib, active, folder address") << Pyftpdlib << "ftp" << false << "up/";
        QTest::newRow("vsftpd, passive, folder address") << Vsftpd << "ftp" << true << "up/";
        QTest::newRow("vsftpd, active") << Vsftpd << "ftp" << false << "up/file.bin";
        QTest::newRow("vsftpd, ftpes, passive") << Vsftpd << "ftpes" << true << "up/file.bin";
        QTest::newRow("vsftpd, ftpes, active") << Vsftpd << "ftpes" << false << "up/file.bin";
    }

    // What the server stored when it confirmed is what the session counted;
    // then the file goes, and nothing reaches the listener after WindUp.
    void realServers()
    {
        QFETCH(RealFtpServer::Kind, kind);
        QFETCH(QString, scheme);
        QFETCH(bool, passive);
        QFETCH(QString, path);
        const bool Tls = scheme == QLatin1String("ftpes");

        RealFtpServer Server(kind);
        Server.setUploadFolder(QStringLiteral("up"));
        if (Tls)
            Server.setTls(m_ca.bundleFile(TestCa::Cert::Good), false);
        if (!Server.start())
            QFAIL(qPrintable(Server.errorString()));
        const QDir Folder(Server.uploadFolderPath());

        TTestSettings Settings = UploadSettings(
            QStringLiteral("%1://localhost:%2/%3").arg(scheme).arg(Server.port()).arg(path), passive);
        Settings.Tls.CaFile = m_ca.caFile();
        TSessionShared Shared;
        Shared.Payload = TPayloadBlock::Make(1 * MiB);
        QVERIFY(Shared.Payload);
        if (Tls) {
            QString Error;
            Shared.Tls = TTlsContext::Create(Settings.Tls, Error);
            QVERIFY2(Shared.Tls, qPrintable(Error));
        }

        auto *Client = new TWatchedFtpClient;
        qint64 StoredAtDele = -1;
        int64_t CountAtDele = -1;
        Client->BeforeCommand = [&](const QString &Cmd) {
            if (!Cmd.startsWith(QLatin1String("DELE ")))
                return;
            StoredAtDele = QFileInfo(Folder.filePath(Cmd.mid(5))).size();
            CountAtDele = Client->ByteCount();
        };
        TFtpTestSession Session(Client);
        TRecordingListener Listener;
        Session.Start(Listener, Settings, Shared);

        // More than the block: it is sent again from its start.
        QVERIFY2(QTest::qWaitFor([&] { return Session.ByteCount() >= 3 * MiB || !Listener.Ended.isEmpty(); }, 20000),
                 qPrintable(Listener.Log.join(u'\n')));
        QVERIFY2(Listener.Failures.isEmpty(), qPrintable(Listener.Log.join(u'\n')));
        TWindUpOutcome Outcome;
        QCOMPARE(WindUpAndWait(Session, Listener, 12000, &Outcome), 1);

        QCOMPARE(Listener.CallsAfterWindUp, 0);
        QVERIFY2(CountAtDele >= 3 * MiB, qPrintable(Client->Commands.join(u'\n')));
        QCOMPARE(StoredAtDele, CountAtDele);
        QVERIFY(Outcome.Confirmed);
        QCOMPARE(Outcome.Bytes, StoredAtDele);
        QVERIFY(!Outcome.Failure.Failed());
        QVERIFY(!Outcome.DeleteFailure.Failed());
        QCOMPARE(Session.ByteCount(), CountAtDele);
        QCOMPARE(Folder.entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());

        QStringList Commands = Client->Commands;
        const qsizetype Cwd = Commands.indexOf(QStringLiteral("CWD up"));
        QVERIFY2(Cwd > 0, qPrintable(Commands.join(u'\n')));
        Commands = Commands.mid(Cwd);
        const QString Name = Commands.value(Tls ? 5 : 3).mid(5);
        QVERIFY2(UploadName.match(Name).hasMatch(), qPrintable(Name));
        const QString Data = passive ? QStringLiteral("PASV") : QStringLiteral("PORT");
        QStringList Expected{QStringLiteral("CWD up"), QStringLiteral("TYPE I"), Data, QStringLiteral("STOR ") + Name,
                             QStringLiteral("DELE ") + Name, QStringLiteral("QUIT")};
        if (Tls)
            Expected.insert(2, QStringLiteral("PBSZ 0"));
        if (Tls)
            Expected.insert(3, QStringLiteral("PROT P"));
        if (!passive)
            Commands[Expected.indexOf(Data)].truncate(4); // the port named is of the moment
        QCOMPARE(Commands, Expected);
    }

    void failures_data()
    {
        QTest::addColumn<Script>("stor");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("deleted"); // DELE of the file before QUIT

        QTest::newRow("553 to STOR") << Script{Step::reply("553 Could not create file.\r\n")} << 553 << false;
        QTest::newRow("552 midway") << Script{Step::reply("150 Ok to send data.\r\n"), Step::awaitDataBytes(MiB),
                                              Step::closeData(), Step::delay(50), Step::reply("552 Disk full.\r\n")}
                                    << 552 << true;
    }

    // A failed upload is told at once and ends the chain failed; what the
    // server had begun to store is deleted.
    void failures()
    {
        QFETCH(Script, stor);
        QFETCH(int, code);
        QFETCH(bool, deleted);

        ScriptedFtpServer Server;
        Server.on("STOR", stor);
        TSessionShared Shared;
        Shared.Payload = TPayloadBlock::Make(256 * 1024);
        TFtpTestSession Session;
        TRecordingListener Listener;
        Session.Start(Listener, UploadSettings(Server.url(QStringLiteral("pub/f.bin")), true), Shared);
        QVERIFY(QTest::qWaitFor([&] { return !Listener.Ended.isEmpty(); }, 10000));

        QCOMPARE(Listener.Ended, QList<TConnectionState>{TConnectionState::Failed});
        QCOMPARE(Listener.Failures.size(), 1);
        QCOMPARE(Listener.Failures[0].Code, code);
        QCOMPARE(Listener.Failures[0].Kind, TFailureKind::Reply);
        const QList<QByteArray> Commands = Server.commands();
        QVERIFY(Commands.size() >= 6);
        QCOMPARE(Commands.mid(0, 4), (QList<QByteArray>{"USER anonymous", "PASS " + AnonymousPassword().toLatin1(),
                                                         "CWD pub", "TYPE I"}));
        const QByteArray Stor = Commands[5];
        QVERIFY(Stor.startsWith("STOR "));
        QVERIFY(UploadName.match(QString::fromLatin1(Stor.mid(5))).hasMatch());
        QList<QByteArray> After{"QUIT"};
        if (deleted)
            After.prepend("DELE " + Stor.mid(5));
        QCOMPARE(Commands.mid(6), After);
    }

    // A deletion refused after the stop is the wind-up's word, not a
    // failure told to the listener; the count is what the server took.
    void refusedDeletionIsOnlyTold()
    {
        ScriptedFtpServer Server;
        Server.on("STOR", {Step::reply("150 Ok to send data.\r\n"), Step::awaitDataEnd(),
                           Step::reply("226 Transfer complete.\r\n")});
        Server.on("DELE", {Step::reply("550 Permission denied.\r\n")});
        TSessionShared Shared;
        Shared.Payload = TPayloadBlock::Make(256 * 1024);
        TFtpTestSession Session;
        TRecordingListener Listener;
        Session.Start(Listener, UploadSettings(Server.url(QStringLiteral("f.bin")), true), Shared);
        QVERIFY(QTest::qWaitFor([&] { return Server.dataBytesReceived() > MiB; }, 10000));

        TWindUpOutcome Outcome;
        QCOMPARE(WindUpAndWait(Session, Listener, 12000, &Outcome), 1);
        QCOMPARE(Listener.CallsAfterWindUp, 0);
        QVERIFY(Listener.Failures.isEmpty());
        QVERIFY(Outcome.Confirmed);
        QCOMPARE(Outcome.Bytes, int64_t(Server.dataBytesReceived()));
        QVERIFY(!Outcome.Failure.Failed());
        QCOMPARE(Outcome.DeleteFailure.Code, 550);
        QCOMPARE(Outcome.DeleteFailure.Kind, TFailureKind::Reply);
    }

    // A server that never confirms holds the wind-up for its bound, no more:
    // the connection is cut and Done comes once.
    void windUpIsBounded()
    {
        ScriptedFtpServer Server;
        Server.on("STOR", {Step::reply("150 Ok to send data.\r\n"), Step::awaitDataEnd(), Step::stall()});
        TSessionShared Shared;
        Shared.Payload = TPayloadBlock::Make(256 * 1024);
        TFtpTestSession Session;
        TRecordingListener Listener;
        Session.Start(Listener, UploadSettings(Server.url(QStringLiteral("f.bin")), true), Shared);
        QVERIFY(QTest::qWaitFor([&] { return Server.dataBytesReceived() > 0; }, 10000));

        QElapsedTimer Clock;
        Clock.start();
        TWindUpOutcome Outcome;
        QCOMPARE(WindUpAndWait(Session, Listener, 15000, &Outcome), 1);
        QVERIFY2(Clock.elapsed() >= 9500 && Clock.elapsed() < 12000, qPrintable(QString::number(Clock.elapsed())));
        QCOMPARE(Listener.CallsAfterWindUp, 0);
        QVERIFY(!Outcome.Confirmed);
        QCOMPARE(Outcome.Failure.Text, QStringLiteral("Tempo esgotado à espera do servidor (10 s)"));
        QVERIFY(!Outcome.DeleteFailure.Failed());
        QVERIFY(QTest::qWaitFor([&] { return !Server.isControlOpen(0); }, 2000));
        for (const QByteArray &Command : Server.commands())
            QVERIFY(!Command.startsWith("DELE"));
    }
};

QTEST_GUILESS_MAIN(TestFtpUploadSession)
#include "tst_ftpuploadsession.moc"
