// The latency probes against the scripted server on 127.0.0.1: one connect
// probe, the NOOP connection and the kernel's estimate each on its own, then
// whole runs with probing on and off: the order of the connections, a
// server that turns the extra connection away, and no extra connection at
// all when probing is off.

#include "ftp/ftpclient.h"
#include "latency/connectprobe.h"
#include "latency/kernelrtt.h"
#include "realftpserver.h"
#include "scriptedftpserver.h"
#include "speedtest/noopprobe.h"
#include "speedtest/speedtest.h"
#include "speedtest/testsummary.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <netinet/in.h>

using Step = ScriptedFtpServer::Step;
using Script = ScriptedFtpServer::Script;

Q_DECLARE_METATYPE(Script)

namespace {

const int RunTimeoutMs = 15000;

sockaddr_storage LoopbackPeer(quint16 Port, socklen_t &Length)
{
    sockaddr_storage Storage{};
    auto *In = reinterpret_cast<sockaddr_in *>(&Storage);
    In->sin_family = AF_INET;
    In->sin_port = htons(Port);
    In->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Length = sizeof(sockaddr_in);
    return Storage;
}

// A port nothing listens on: taken from the system, then let go.
quint16 ClosedPort()
{
    QTcpServer Server;
    Server.listen(QHostAddress::LocalHost, 0);
    return Server.serverPort();
}

// The login parts a test address gives, the anonymous password filled in.
TUrlParts LoginOf(const ScriptedFtpServer &Server)
{
    return TTestAddress::Read(Server.url(QStringLiteral("f")), AnonymousPassword()).Parts;
}

struct TCommand
{
    int Session;
    QByteArray Line;
};

} // namespace

class TstLatencyProbes : public QObject
{
    Q_OBJECT

private:
    // One whole test against the server at Url; returns its summary.
    static TTestSummary Run(const QString &Url, int Connections, bool Measure)
    {
        TSpeedTest Test;
        TTestSettings Settings;
        Settings.Address = TTestAddress::Read(Url, AnonymousPassword());
        Settings.Connections = Connections;
        Settings.MeasureLatency = Measure;
        QSignalSpy Ended(&Test, &TSpeedTest::AllChainsEnded);
        Test.Start(Settings);
        [&] { QTRY_COMPARE_WITH_TIMEOUT(Ended.size(), 1, RunTimeoutMs); }();
        Test.Stop(TStopReason::Completed);
        return TTestSummary::Of(Test);
    }

private slots:
    void connectProbe_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::addColumn<int>("outcome");
        QTest::newRow("server listens") << true << int(TConnectProbe::TOutcome::Connected);
        QTest::newRow("port closed") << false << int(TConnectProbe::TOutcome::Refused);
    }

    // A probe to a listening server is one connection that comes and goes;
    // one to a closed port is refused.
    void connectProbe()
    {
        QFETCH(bool, listening);
        QFETCH(int, outcome);
        ScriptedFtpServer Server;
        const quint16 Port = listening ? Server.port() : ClosedPort();
        socklen_t Length = 0;
        const sockaddr_storage Peer = LoopbackPeer(Port, Length);
        TConnectProbe Probe;
        Probe.SetPeer(Peer, Length);
        QSignalSpy Finished(&Probe, &TConnectProbe::Finished);
        QVERIFY(Probe.Start());
        QVERIFY(!Probe.Start()); // one at a time
        QTRY_COMPARE_WITH_TIMEOUT(Finished.size(), 1, 5000);
        QCOMPARE(int(Finished[0][0].value<TConnectProbe::TOutcome>()), outcome);
        if (listening) {
            const double Ms = Finished[0][1].toDouble();
            QVERIFY2(Ms > 0 && Ms < 50, qPrintable(QString::number(Ms)));
            QTRY_COMPARE(Server.sessionCount(), 1);
            QTRY_VERIFY(!Server.isControlOpen(0)); // closed at once
            QCOMPARE(Server.commandCount(), 0);
        }
        QVERIFY(!Probe.IsBusy());
    }

    // The NOOP connection logs in like a download, then sends only NOOP.
    void noopProbe()
    {
        ScriptedFtpServer Server;
        Server.on("NOOP", {Step::delay(30), Step::reply("200 NOOP ok\r\n")});
        TNoopProbe Probe;
        QSignalSpy LoggedIn(&Probe, &TNoopProbe::LoggedIn);
        QSignalSpy Measured(&Probe, &TNoopProbe::Measured);
        QSignalSpy Refused(&Probe, &TNoopProbe::Refused);
        Probe.LogIn(LoginOf(Server));
        QTRY_COMPARE_WITH_TIMEOUT(LoggedIn.size(), 1, 5000);
        QVERIFY(Probe.Probe());
        QVERIFY(!Probe.Probe()); // one out at a time
        QTRY_COMPARE_WITH_TIMEOUT(Measured.size(), 1, 5000);
        const double Ms = Measured[0][0].toDouble();
        QVERIFY2(Ms >= 30 && Ms < 1000, qPrintable(QString::number(Ms)));
        QCOMPARE(Refused.size(), 0);
        QCOMPARE(Server.commands(), (QList<QByteArray>{"USER anonymous", "PASS " + AnonymousPassword().toUtf8(), "NOOP"}));
    }

    void noopRefused_data()
    {
        QTest::addColumn<Script>("greeting");
        QTest::addColumn<QString>("why");
        QTest::newRow("421 greeting") << Script{Step::reply("421 Too many connections from your address\r\n"),
                                               Step::closeControl()}
                                      << "421 Too many connections from your address";
        QTest::newRow("reset at once") << Script{Step::resetControl()} << "";
    }

    // Turned away at the door: one Refused, no login, no NOOP.
    void noopRefused()
    {
        QFETCH(Script, greeting);
        QFETCH(QString, why);
        ScriptedFtpServer Server;
        Server.setGreeting(greeting);
        TNoopProbe Probe;
        QSignalSpy LoggedIn(&Probe, &TNoopProbe::LoggedIn);
        QSignalSpy Refused(&Probe, &TNoopProbe::Refused);
        Probe.LogIn(LoginOf(Server));
        QTRY_COMPARE_WITH_TIMEOUT(Refused.size(), 1, 5000);
        QVERIFY2(Refused[0][0].toString().contains(why), qPrintable(Refused[0][0].toString()));
        QVERIFY(!Probe.Probe());
        QTest::qWait(50);
        QCOMPARE(LoggedIn.size(), 0);
        QCOMPARE(Refused.size(), 1);
        QCOMPARE(Server.commandCount(), 0);
    }

    // A NOOP the server never answers gives the connection up in time.
    void noopUnanswered()
    {
        ScriptedFtpServer Server;
        Server.on("NOOP", {Step::stall()});
        TNoopProbe Probe;
        Probe.SetReplyLimitMs(300);
        QSignalSpy LoggedIn(&Probe, &TNoopProbe::LoggedIn);
        QSignalSpy Refused(&Probe, &TNoopProbe::Refused);
        Probe.LogIn(LoginOf(Server));
        QTRY_COMPARE_WITH_TIMEOUT(LoggedIn.size(), 1, 5000);
        QVERIFY(Probe.Probe());
        QTest::qWait(100);
        QCOMPARE(Refused.size(), 0); // still within its time
        QTRY_COMPARE_WITH_TIMEOUT(Refused.size(), 1, 5000);
        QCOMPARE(Refused[0][0].toString(), QStringLiteral("sem resposta do servidor"));
        QVERIFY(!Probe.Probe());
    }

    // The kernel's estimates: the handshake's round trip on a fresh loopback
    // connection, nothing for a socket that is not a connected TCP one.
    void kernelEstimate()
    {
        QTcpServer Listener;
        QVERIFY(Listener.listen(QHostAddress::LocalHost, 0));
        QTcpSocket Client;
        Client.connectToHost(QHostAddress::LocalHost, Listener.serverPort());
        QVERIFY(Client.waitForConnected(5000));
        const auto Handshake = TKernelRtt::SmoothedRttMs(int(Client.socketDescriptor()));
        QVERIFY(Handshake);
        QVERIFY2(*Handshake > 0 && *Handshake < 10, qPrintable(QString::number(*Handshake)));
        QVERIFY(!TKernelRtt::ReceiveRttMs(-1));
        QVERIFY(!TKernelRtt::SmoothedRttMs(-1));
        QTcpSocket Unconnected;
        Unconnected.bind();
        QVERIFY(!TKernelRtt::ReceiveRttMs(int(Unconnected.socketDescriptor())));
    }

    // Downloads connect and log in first, then the NOOP connection, then RETR;
    // the idle figure has its five samples.
    void wholeRunOrder()
    {
        ScriptedFtpServer Server;
        Server.setRetrSize(200000);
        Server.on("NOOP", {Step::reply("200 ok\r\n")});
        QList<TCommand> Commands;
        connect(&Server, &ScriptedFtpServer::commandReceived, this,
                [&Commands](int Session, const QByteArray &Line) { Commands << TCommand{Session, Line}; });
        const TTestSummary Summary = Run(Server.url(QStringLiteral("file.bin")), 2, true);
        QVERIFY(Summary.Latency);
        QCOMPARE(Summary.BytesTotal, 400000u);
        QVERIFY2(Summary.Latency->IdleCount >= 5, qPrintable(QString::number(Summary.Latency->IdleCount)));
        QVERIFY(*Summary.Latency->IdleMs < 50);
        QVERIFY(Summary.Latency->EndedBecause.isEmpty());
        int LastType = -1, NoopUser = -1, FirstRetr = -1, NoopSession = -1;
        for (int i = 0; i < Commands.size(); ++i) {
            const TCommand &C = Commands[i];
            if (C.Line == "TYPE I")
                LastType = i;
            if (C.Line.startsWith("RETR") && FirstRetr < 0)
                FirstRetr = i;
            if (C.Line.startsWith("USER") && C.Session >= 2 && NoopUser < 0)
                NoopUser = i, NoopSession = C.Session;
        }
        QVERIFY2(LastType >= 0 && NoopUser > LastType && FirstRetr > NoopUser,
                 qPrintable(QStringLiteral("TYPE %1, NOOP's USER %2, RETR %3").arg(LastType).arg(NoopUser).arg(FirstRetr)));
        QCOMPARE(Server.commands(NoopSession).mid(0, 2),
                 (QList<QByteArray>{"USER anonymous", "PASS " + AnonymousPassword().toUtf8()}));
        for (const QByteArray &Line : Server.commands(NoopSession).mid(2))
            QCOMPARE(Line, QByteArray("NOOP"));
    }

    void perAddressLimit_data()
    {
        QTest::addColumn<bool>("vsftpd"); // max_per_ip; the scripted server otherwise
        QTest::newRow("scripted") << false;
        QTest::newRow("vsftpd") << true;
    }

    // A server that takes no more connections than the test's own: the NOOP
    // connection is turned away, probing ends and says so, and every download
    // still completes.
    void perAddressLimit()
    {
        QFETCH(bool, vsftpd);
        const int Connections = 3;
        const qint64 Size = 3000000;
        ScriptedFtpServer Scripted;
        Scripted.setRetrSize(Size);
        for (int Session = Connections; Session < Connections + 40; ++Session)
            Scripted.onSession(Session, "GREETING",
                               {Step::reply("421 There are too many connections from your internet address.\r\n"),
                                Step::closeControl()});
        RealFtpServer Real(RealFtpServer::Kind::Vsftpd);
        Real.setFileSize(Size);
        Real.setMaxPerIp(Connections);
        if (vsftpd && !Real.start())
            QFAIL(qPrintable(Real.errorString()));
        if (vsftpd)
            QVERIFY(Real.waitUntilNoSessions());
        const TTestSummary Summary = Run(vsftpd ? Real.url() : Scripted.url(QStringLiteral("file.bin")), Connections, true);
        for (const TConnectionSummary &C : Summary.PerConnection)
            QVERIFY2(C.State == TConnectionState::Done, qPrintable(C.Failure.Text));
        QCOMPARE(Summary.BytesTotal, uint64_t(Connections * Size));
        QVERIFY(Summary.Latency);
        QVERIFY2(Summary.Latency->EndedBecause.contains(QStringLiteral("421 There are too many")),
                 qPrintable(Summary.Latency->EndedBecause));
        QCOMPARE(Summary.Latency->LoadedCount, 0);
    }

    // Probing off: the server sees the test's connections and no other.
    void probingOff()
    {
        ScriptedFtpServer Server;
        Server.setRetrSize(100000);
        const TTestSummary Summary = Run(Server.url(QStringLiteral("file.bin")), 3, false);
        QCOMPARE(Summary.BytesTotal, 300000u);
        QVERIFY(!Summary.Latency);
        QCOMPARE(Server.sessionCount(), 3);
        QVERIFY(!Server.commands().contains("NOOP"));
    }
};

QTEST_MAIN(TstLatencyProbes)
#include "tst_latencyprobes.moc"
