// The ranking of the server list by connect time, against sockets on
// 127.0.0.1: listening ones that answer, closed ports that refuse, and a
// listener whose accept queue is full, which drops every SYN and so stays
// silent until the deadline.

#include "latency/serverranking.h"
#include "speedtest/testaddress.h"
#include "silentserver.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QScopeGuard>
#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>


namespace {

// A port of 127.0.0.1 that refuses: taken, then let go.
int ClosedPort()
{
    // Given no port, listen takes a free one of the system's choosing, and once it is closed a
    // connect to that number is refused. A failed listen gives 0, which the caller must check for.
    QTcpServer Taken;
    if (!Taken.listen(QHostAddress::LocalHost))
        return 0;
    const int Port = Taken.serverPort();
    Taken.close();
    return Port;
}

// How many connections the listener has taken since it started.
int AcceptAll(QTcpServer &Listener)
{
    // QTcpServer fills its pending list only while the event loop runs, so the count is right only
    // after the test has waited. Counting empties the list: a second call sees only what came
    // since.
    int Count = 0;
    while (Listener.hasPendingConnections()) {
        delete Listener.nextPendingConnection();
        ++Count;
    }
    return Count;
}

QString FtpEntry(int Port)
{
    return QStringLiteral("ftp://127.0.0.1:%1/pub/f.bin").arg(Port);
}

QStringList EntriesOf(const QList<TServerLatency> &Servers)
{
    QStringList Entries;
    for (const TServerLatency &Server : Servers)
        Entries << Server.Entry;
    return Entries;
}

// No Ms with Measured true is a server whose outcome is known and is a failure; Measured false is
// one with no outcome yet.
TServerLatency Server(const char *Entry, std::optional<double> Ms, bool Measured = true)
{
    return TServerLatency{QString::fromLatin1(Entry), Ms, Measured};
}

} // namespace

// addColumn and QFETCH carry their values in the meta-type system, so these column types are
// declared to it, at global scope as the macro demands.
Q_DECLARE_METATYPE(QList<double>)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(QList<TServerLatency>)

class TstServerRanking : public QObject
{
    Q_OBJECT

private slots:
    // ---- The arithmetic ---------------------------------------------------------------

    void median_data()
    {
        QTest::addColumn<QList<double>>("connected");
        QTest::addColumn<std::optional<double>>("median");
        // Deliberately unsorted: sorted, the middle of 1.25, 4.5 and 40 is 4.5, while the middle
        // as given would be 1.25.
        QTest::newRow("three up") << QList<double>{4.5, 1.25, 40} << std::optional<double>(4.5);
        // The expected figures fit a median over three attempts in which a failed one counts as
        // slower than any time: 41, 121, failed has 121 in the middle, and 0.5, failed, failed has
        // no time there, hence the empty result for one up.
        QTest::newRow("two up: the slower") << QList<double>{41, 121} << std::optional<double>(121);
        QTest::newRow("one up") << QList<double>{0.5} << std::optional<double>();
        QTest::newRow("none up") << QList<double>{} << std::optional<double>();
    }

    void median()
    {
        QFETCH(QList<double>, connected);
        QFETCH(std::optional<double>, median);
        QCOMPARE(TServerRanking::ConnectMedian(connected), median);
    }

    void order_data()
    {
        QTest::addColumn<QList<TServerLatency>>("servers");
        QTest::addColumn<QStringList>("ranked");
        // c and f tie at 0.3 and must stay in that order, so the sort has to be stable; then e at
        // 41 and a at 121. b and d have no time and go last, d no differently for being
        // unmeasured.
        QTest::newRow("nearest first, ties and the unreachable in the list's order")
            << QList<TServerLatency>{Server("a", 121), Server("b", std::nullopt), Server("c", 0.3),
                                     Server("d", std::nullopt, false), Server("e", 41), Server("f", 0.3)}
            << QStringList{"c", "f", "e", "a", "b", "d"};
        QTest::newRow("none reachable") << QList<TServerLatency>{Server("a", std::nullopt), Server("b", std::nullopt)}
                                        << QStringList{"a", "b"};
        QTest::newRow("empty") << QList<TServerLatency>{} << QStringList{};
    }

    void order()
    {
        QFETCH(QList<TServerLatency>, servers);
        QFETCH(QStringList, ranked);
        QCOMPARE(EntriesOf(TServerRanking::Ranked(servers)), ranked);
    }

    void targets_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("ftp, default port") << "ftp://mirror.example/pub/f.bin" << "mirror.example" << 21;
        QTest::newRow("ftps, default port") << "ftps://u:p@mirror.example/f" << "mirror.example" << 990;
        QTest::newRow("http, given port") << "http://127.0.0.1:8080/f" << "127.0.0.1" << 8080;
        QTest::newRow("https over IPv6") << "https://[::1]/f" << "::1" << 443;
        // 99999 is above 65535, the highest port there is. Port 0 marks an entry that cannot be
        // connected to, yet the host is still read; an unknown scheme ends the same way.
        QTest::newRow("port out of range") << "ftp://127.0.0.1:99999/f" << "127.0.0.1" << 0;
        QTest::newRow("no scheme a test speaks") << "gopher://127.0.0.1/f" << "127.0.0.1" << 0;
    }

    void targets()
    {
        QFETCH(QString, entry);
        QFETCH(QString, host);
        QFETCH(int, port);
        const TServerTarget Target = ServerTargetOf(entry);
        // The entry comes back exactly as given, login included, since the other tests match
        // results to the list by this text.
        QCOMPARE(Target.Entry, entry);
        QCOMPARE(Target.Host, host);
        QCOMPARE(Target.Port, port);
    }

    // ---- Against sockets ----------------------------------------------------------------

    // Every entry has its outcome, each told once; the listening ones are
    // knocked on exactly three times and come first.
    void reachableAndNot()
    {
        QTcpServer First, Second;
        QVERIFY(First.listen(QHostAddress::LocalHost));
        QVERIFY(Second.listen(QHostAddress::LocalHost));
        // Taken while both listeners hold their ports, so the closed port cannot be one of theirs.
        const int Closed = ClosedPort();
        QVERIFY(Closed > 0);
        // The two that cannot be reached stand first, so the expected ranking differs from the
        // order given.
        const QStringList Entries{FtpEntry(Closed), QStringLiteral("ftp://127.0.0.1:99999/f"),
                                  FtpEntry(First.serverPort()),
                                  QStringLiteral("http://127.0.0.1:%1/").arg(Second.serverPort())};
        QList<TServerTarget> Targets;
        for (const QString &Entry : Entries)
            Targets << ServerTargetOf(Entry);

        TServerRanking Ranking;
        QSignalSpy Measured(&Ranking, &TServerRanking::Measured);
        QSignalSpy Finished(&Ranking, &TServerRanking::Finished);
        Ranking.Start(Targets);
        QCOMPARE(Measured.size(), 0); // nothing from inside Start
        QVERIFY(Ranking.IsRunning());
        QVERIFY(Finished.wait(5000));
        QTest::qWait(50); // a second Finished, or a late Measured, would have come by now
        QCOMPARE(Finished.size(), 1);
        // The order in which outcomes arrive is left to chance, so the indexes are sorted first.
        // Equality with 0 to 3 then shows that none is missing and none told twice.
        QList<int> Told;
        for (const QList<QVariant> &Signal : std::as_const(Measured))
            Told << Signal.at(0).toInt();
        std::sort(Told.begin(), Told.end());
        QCOMPARE(Told, (QList<int>{0, 1, 2, 3}));
        QVERIFY(!Ranking.IsRunning());

        const QList<TServerLatency> Ranked = Ranking.Ranked();
        QCOMPARE(Ranked.size(), 4);
        QVERIFY(Ranked[0].Reachable() && Ranked[1].Reachable());
        // Either loopback listener may prove the faster, so the first two places are compared as a
        // set.
        QCOMPARE((QSet<QString>{Ranked[0].Entry, Ranked[1].Entry}), (QSet<QString>{Entries[2], Entries[3]}));
        QVERIFY(*Ranked[0].Ms <= *Ranked[1].Ms);
        QVERIFY2(*Ranked[1].Ms < 100, "a connect on loopback takes well under 100 ms");
        QCOMPARE(Ranked[2].Entry, Entries[0]);
        QVERIFY(!Ranked[2].Reachable());
        QCOMPARE(Ranked[3].Entry, Entries[1]);
        QVERIFY(!Ranked[3].Reachable());
        // An entry with no usable port still gets an outcome: measured, and not reachable.
        QVERIFY(Ranked[3].Measured);

        QCOMPARE(AcceptAll(First), 3);
        QCOMPARE(AcceptAll(Second), 3);
    }

    // The connects leave from the address a test is bound to. The probes
    // close at once, so the listener reads where each came from off accept()
    // itself: a closed connection has no peer left to ask.
    void boundSource()
    {
        // Non-blocking, so that the accept loop below ends with an error once the queue is empty
        // instead of hanging.
        const int Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        QVERIFY(Listener >= 0);
        const auto CloseListener = qScopeGuard([Listener] { ::close(Listener); });
        sockaddr_in Local{};
        Local.sin_family = AF_INET;
        Local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t Length = sizeof Local;
        QVERIFY(::bind(Listener, reinterpret_cast<sockaddr *>(&Local), sizeof Local) == 0);
        // Nothing is accepted until the ranking has finished, so the backlog must hold all three
        // probes at once.
        QVERIFY(::listen(Listener, 8) == 0);
        // bind was given port 0; this writes the port the system chose back into Local, in network
        // byte order.
        QVERIFY(::getsockname(Listener, reinterpret_cast<sockaddr *>(&Local), &Length) == 0);

        TServerRanking Ranking;
        QSignalSpy Finished(&Ranking, &TServerRanking::Finished);
        Ranking.Start({ServerTargetOf(FtpEntry(ntohs(Local.sin_port)))}, TSocketFamily::IPv4,
                      TSocketBinding{QString(), QStringLiteral("127.0.0.2")});
        QVERIFY(Finished.wait(5000));
        QVERIFY(Ranking.Entries().at(0).Reachable());
        QStringList From;
        for (;;) {
            sockaddr_in Peer{};
            // accept overwrites the length, so it is set anew for each call.
            socklen_t PeerLength = sizeof Peer;
            const int Fd = ::accept(Listener, reinterpret_cast<sockaddr *>(&Peer), &PeerLength);
            if (Fd < 0)
                break;
            ::close(Fd);
            From << QHostAddress(ntohl(Peer.sin_addr.s_addr)).toString();
        }
        QCOMPARE(From, (QStringList{"127.0.0.2", "127.0.0.2", "127.0.0.2"}));
    }

    // A server that never answers is given up at the deadline, and the rest
    // keep what they measured before it.
    void silentServerAtDeadline()
    {
        TSilentServer Silent;
        QVERIFY(Silent.Port() > 0);
        QTcpServer Listener;
        QVERIFY(Listener.listen(QHostAddress::LocalHost));
        TServerRanking Ranking;
        QSignalSpy Measured(&Ranking, &TServerRanking::Measured);
        QSignalSpy Finished(&Ranking, &TServerRanking::Finished);
        QElapsedTimer Clock;
        Clock.start();
        Ranking.Start({ServerTargetOf(FtpEntry(Silent.Port())), ServerTargetOf(FtpEntry(Listener.serverPort()))});
        QVERIFY(Measured.wait(1000));
        QCOMPARE(Measured.first().at(0).toInt(), 1); // the listener, long before the deadline
        QVERIFY(Ranking.Entries()[1].Reachable());
        QVERIFY(!Ranking.Entries()[0].Measured);
        QVERIFY(Finished.wait(5000));
        const qint64 Elapsed = Clock.elapsed();
        // The lower bound shows that the silent server was waited for, the upper that its attempts
        // did not each take a full deadline in turn.
        QVERIFY2(Elapsed >= 1900 && Elapsed < 2900, qPrintable(QString::number(Elapsed)));
        QCOMPARE(EntriesOf(Ranking.Ranked()), (QStringList{FtpEntry(Listener.serverPort()), FtpEntry(Silent.Port())}));
        QVERIFY(!Ranking.Ranked()[1].Reachable());
        // Giving up is an outcome too: Measured was false for this server while the run was on.
        QVERIFY(Ranking.Ranked()[1].Measured);
    }

    // A second start drops the first: only the second list is told.
    void restart()
    {
        TSilentServer Silent;
        QVERIFY(Silent.Port() > 0);
        QTcpServer Listener;
        QVERIFY(Listener.listen(QHostAddress::LocalHost));
        TServerRanking Ranking;
        QSignalSpy Finished(&Ranking, &TServerRanking::Finished);
        Ranking.Start({ServerTargetOf(FtpEntry(Silent.Port()))});
        Ranking.Start({ServerTargetOf(FtpEntry(Listener.serverPort()))});
        // Shorter than the deadline, so the silent server's expiry cannot be what ends this wait.
        QVERIFY(Finished.wait(1000));
        QCOMPARE(EntriesOf(Ranking.Entries()), (QStringList{FtpEntry(Listener.serverPort())}));
        QVERIFY(Ranking.Entries()[0].Reachable());
        QTest::qWait(2200); // past the first start's deadline: nothing more
        QCOMPARE(Finished.size(), 1);
    }

    void emptyList()
    {
        TServerRanking Ranking;
        QSignalSpy Finished(&Ranking, &TServerRanking::Finished);
        Ranking.Start({});
        // Even with nothing to measure, Finished comes from the event loop and not from inside
        // Start, so a caller may rely on one order of events.
        QCOMPARE(Finished.size(), 0);
        QVERIFY(Finished.wait(1000));
        QVERIFY(Ranking.Ranked().isEmpty());
    }
};

// Runs on a QCoreApplication: the sockets and timers get their event loop without a display.
QTEST_GUILESS_MAIN(TstServerRanking)
#include "tst_serverranking.moc"
