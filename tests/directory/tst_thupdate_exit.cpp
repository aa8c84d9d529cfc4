// The window going away while the directory worker still runs. Kept apart from
// the other worker tests because Shutdown ends the hand-overs for the rest of
// the process.
#include "fakedirectoryview.h"
#include "platform/messagebox.h"
#include "scriptedhttpserver.h"
#include "directory/thupdate.h"

#include <QElapsedTimer>
#include <QTest>

class TestThUpdateExit : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void windowDestroyedDuringFetch();
    void shutdownWhileWaiting_data();
    void shutdownWhileWaiting(); // must stay last: it ends the hand-overs

private:
    QStringList m_events;
};

void TestThUpdateExit::init()
{
    m_events.clear();
    SetMessageBoxHandler([this](const TMessageBoxRequest &box) {
        m_events.append(QStringLiteral("box ") + box.Text);
        return TMsgResult::Ok;
    });
}

void TestThUpdateExit::cleanup()
{
    SetMessageBoxHandler({});
}

void TestThUpdateExit::windowDestroyedDuringFetch()
{
    TScriptedHttpServer server;
    QVERIFY(server.Listen());
    server.SetResponse(TScriptedHttpServer::Response(200, "[ftps]\nn0=ftp://a/x\nn1=ftp://b/x\n"), 0);

    auto *view = new TFakeDirectoryView(&m_events);
    thupdate::Start(server.Url(), view, view);
    QTRY_COMPARE_WITH_TIMEOUT(server.Requests.size(), 1, 5000);
    delete view;
    server.Release();

    // The worker still ends and frees itself, touching nothing of the window.
    QTRY_COMPARE_WITH_TIMEOUT(thupdate::ActiveCount(), 0, 5000);
    QCOMPARE(m_events, QStringList());
}

void TestThUpdateExit::shutdownWhileWaiting_data()
{
    QTest::addColumn<int>("trickleMs"); // -1: the server sends nothing
    QTest::newRow("silent server") << -1;
    QTest::newRow("trickle") << 20;
}

void TestThUpdateExit::shutdownWhileWaiting()
{
    QFETCH(int, trickleMs);
    TScriptedHttpServer server;
    QVERIFY(server.Listen());
    const QByteArray response = TScriptedHttpServer::Response(200, "[ftps]\nn0=ftp://a/x\n;" + QByteArray(500, 'p'));
    if (trickleMs >= 0)
        server.SetTrickle(response, trickleMs);
    else
        server.SetResponse(response, 0);

    TFakeDirectoryView view(&m_events);
    thupdate::Start(server.Url(), &view, &view); // the real read timeout and deadline
    QTRY_COMPARE_WITH_TIMEOUT(server.Requests.size(), 1, 5000);
    if (trickleMs >= 0)
        QTRY_VERIFY_WITH_TIMEOUT(server.BytesSent >= 5, 5000); // well inside the trickle

    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(thupdate::Shutdown(2000));
    QVERIFY2(elapsed.elapsed() < 1000, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(thupdate::ActiveCount(), 0);

    // The GET was aborted, not left hanging; and nothing reached the window,
    // not even once the server answers after all.
    QTRY_COMPARE_WITH_TIMEOUT(server.Disconnects, 1, 5000);
    server.Release();
    QTest::qWait(100);
    QCOMPARE(m_events, QStringList());
}

QTEST_GUILESS_MAIN(TestThUpdateExit)
#include "tst_thupdate_exit.moc"
