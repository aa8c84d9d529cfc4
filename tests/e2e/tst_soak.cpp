// Long use of the window: many start/stop cycles of ten connections against a
// local vsftpd, stopped at every stage of the chains, with the heap flat across
// them; and the program closed in the middle of a test and in the middle of
// the directory fetch, each in a process of its own that has to end promptly
// and cleanly (under the sanitizers, with their leak check at exit).

#include "app/form1.h"
#include "platform/messagebox.h"
#include "messageboxrecorder.h"
#include "realftpserver.h"
#include "residentmemory.h"
#include "scriptedftpserver.h"
#include "scriptedhttpserver.h"
#include "testrunlog.h"
#include "directory/thupdate.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <optional>

#if defined(__SANITIZE_ADDRESS__)
#define QUINDRAL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUINDRAL_ASAN 1
#endif
#endif
#ifdef QUINDRAL_ASAN
// The sanitizer's own count; its header is not installed everywhere.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

using namespace TestRun;

namespace {

const int Connections = 10;
const int Cycles = 200;
const int WarmUpCycles = 40;
// Heap growth allowed between the end of the warm-up and the last cycle: far
// below what a leak of one connection (its sockets, buffers and window) per
// cycle would add up to over 160 cycles.
const qint64 HeapTolerance = 1 << 20;
// A window left behind is some 30 KB of chart alone.
const qint64 WindowTolerance = 256 << 10;

qint64 HeapInUse()
{
#ifdef QUINDRAL_ASAN
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 Info = mallinfo2();
    return qint64(Info.uordblks + Info.hblkhd);
#endif
}

// Lets everything the stop left behind (deferred deletions, socket
// notifications of closed sockets) run before memory is read.
void Settle()
{
    QTest::qWait(20);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool HasBytesOrFailed(const TForm1 &Form)
{
    const QString Log = Form.Memo1->toPlainText();
    for (int i = 0; i < Form.Run.Sessions().size(); ++i) {
        if (Form.Run.Sessions()[i]->ByteCount() == 0
            && !Log.contains(QStringLiteral("Ligação %1: ERRO").arg(i + 1)))
            return false;
    }
    return true;
}

// ---- The programs closed midway, each run as a child process ------------------

// Prints what a child observed; the parent reads it from stdout.
void Say(const char *Text)
{
    std::printf("%s\n", Text);
    std::fflush(stdout);
}

// main() of the program, with the window's directory address and a test
// started from the test: closes the window as soon as `CloseWhen` holds.
int RunProgram(const QString &DirectoryUrl, const std::function<void(TForm1 &)> &Begin,
               const std::function<bool(TForm1 &)> &CloseWhen)
{
    int Boxes = 0;
    SetMessageBoxHandler([&Boxes](const TMessageBoxRequest &) {
        ++Boxes;
        return TMsgResult::Ok;
    });
    int Result = 0;
    {
        TForm1 Form{DirectoryUrl};
        Form.show();
        Begin(Form);
        QString LogAtClose;
        QTimer Poll;
        QObject::connect(&Poll, &QTimer::timeout, &Form, [&] {
            if (!CloseWhen(Form))
                return;
            Poll.stop();
            LogAtClose = Form.Memo1->toPlainText();
            Form.close();
        });
        Poll.start(5);
        Result = QApplication::exec();
        thupdate::Shutdown();
        bool AllGone = true;
        for (const TTestSession *Client : std::as_const(Form.Run.Sessions()))
            AllGone = AllGone && Client == nullptr;
        if (AllGone && Form.Memo1->toPlainText() == LogAtClose)
            Say("closed quietly");
    }
    SetMessageBoxHandler(nullptr);
    if (Boxes != 0)
        Say("message box shown");
    return Result;
}

int CloseDuringTest(const QString &Address)
{
    return RunProgram(
        QString(), [&Address](TForm1 &Form) { Start(Form, Address, Connections); },
        [](TForm1 &Form) {
            for (const TTestSession *Client : std::as_const(Form.Run.Sessions())) {
                if (Client->ByteCount() == 0)
                    return false;
            }
            return true;
        });
}

int CloseDuringFetch(const QString &DirectoryUrl)
{
    QElapsedTimer Shown;
    Shown.start();
    // The directory server holds its answer back: the fetch is still running
    // when the window closes.
    return RunProgram(
        DirectoryUrl, [](TForm1 &) {},
        [&Shown](TForm1 &Form) { return Shown.elapsed() > 300 && Form.Panel2->isVisible(); });
}

struct TChildResult
{
    bool Finished = false;
    int ExitCode = -1;
    QProcess::ExitStatus Status = QProcess::CrashExit;
    QString Out;
    QString Err;
    qint64 Milliseconds = 0;
};

// Runs this test program as the child `Mode`, keeping the event loop running
// (the parent's servers live in it) for at most TimeoutMs.
TChildResult RunChild(const QString &Mode, const QString &Argument, int TimeoutMs)
{
    TChildResult Result;
    QProcess Child;
    QElapsedTimer Elapsed;
    Elapsed.start();
    Child.start(QCoreApplication::applicationFilePath(), {Mode, Argument});
    if (!Child.waitForStarted(5000))
        return Result;
    Result.Finished = QTest::qWaitFor([&Child] { return Child.state() == QProcess::NotRunning; }, TimeoutMs);
    Result.Milliseconds = Elapsed.elapsed();
    if (!Result.Finished) {
        Child.kill();
        Child.waitForFinished(5000);
    }
    Result.ExitCode = Child.exitCode();
    Result.Status = Child.exitStatus();
    Result.Out = QString::fromLocal8Bit(Child.readAllStandardOutput());
    Result.Err = QString::fromLocal8Bit(Child.readAllStandardError());
    return Result;
}

} // namespace

class TstSoak : public QObject
{
    Q_OBJECT

private slots:
    void startStopCycles()
    {
        RealFtpServer Server{RealFtpServer::Kind::Vsftpd};
        Server.setFileSize(64 << 20);
        if (!Server.start())
            QFAIL(qPrintable(Server.errorString()));
        TMessageBoxRecorder Boxes;
        TForm1 Form{QString()};
        Form.Timer1->stop(); // the cycles tick the meter themselves
        Form.ComboBox1->setEditText(Server.url());
        Form.SpinEdit1->setValue(Connections);

        std::optional<TStopReason> Ended;
        connect(&Form.Run, &TSpeedTest::Finished, this, [&Ended](TStopReason Reason) { Ended = Reason; });

        qint64 HeapAfterWarmUp = 0, ResidentAfterWarmUp = 0;
        int StoppedMidDownload = 0;
        for (int Cycle = 0; Cycle < Cycles; ++Cycle) {
            Ended.reset();
            Form.Button1Click();
            QCOMPARE(Form.Run.Sessions().size(), Connections);
            // Stopped at once, somewhere in the log-ins, or in the downloads.
            switch (Cycle % 4) {
            case 0:
                break;
            case 1: {
                const int Lines = 1 + Cycle % 60;
                QVERIFY2(QTest::qWaitFor([&] { return LogLines(Form).size() >= Lines; }, 10000),
                         qPrintable(Form.Memo1->toPlainText()));
                break;
            }
            default:
                QVERIFY2(QTest::qWaitFor([&] { return HasBytesOrFailed(Form); }, 10000),
                         qPrintable(Form.Memo1->toPlainText()));
                // On a busy machine more than 200 MiB may be in by this
                // first sample, which then stops the test itself.
                Form.Timer1Timer();
                if (!Ended)
                    StoppedMidDownload += !Form.Memo1->toPlainText().contains(QLatin1String("ERRO"));
                break;
            }
            if (Ended)
                QCOMPARE(*Ended, TStopReason::Limit);
            else
                Form.Button1Click();
            QVERIFY(Form.Run.Sessions().isEmpty());
            if (Cycle + 1 == WarmUpCycles) {
                Settle();
                HeapAfterWarmUp = HeapInUse();
                ResidentAfterWarmUp = ResidentBytes();
            }
        }
        Settle();
        const qint64 HeapAtEnd = HeapInUse();
        const qint64 ResidentAtEnd = ResidentBytes();
        qInfo("%d cycles of %d connections, %d stopped in the middle of all downloads; heap in use %lld after "
              "%d cycles, %lld at the end (%+lld); resident %lld KiB, then %lld KiB",
              Cycles, Connections, StoppedMidDownload, HeapAfterWarmUp, WarmUpCycles, HeapAtEnd,
              HeapAtEnd - HeapAfterWarmUp, ResidentAfterWarmUp / 1024, ResidentAtEnd / 1024);
        QVERIFY(StoppedMidDownload > 0);
        QVERIFY2(HeapAtEnd - HeapAfterWarmUp < HeapTolerance,
                 qPrintable(QStringLiteral("%1 bytes more").arg(HeapAtEnd - HeapAfterWarmUp)));
        QVERIFY(Boxes.Boxes.isEmpty());
    }

    // Windows made and destroyed again leave nothing behind (the chart view
    // once kept the chart it had made for itself when it was given ours).
    void windowsLeaveNothingBehind()
    {
        const auto MakeWindows = [](int Count) {
            for (int i = 0; i < Count; ++i) {
                TForm1 Form{QString()};
                Form.show();
                QVERIFY(QTest::qWaitForWindowExposed(&Form));
            }
            Settle();
        };
        MakeWindows(5);
        const qint64 Before = HeapInUse();
        MakeWindows(30);
        const qint64 After = HeapInUse();
        qInfo("heap in use before 30 windows %lld, after %lld (%+lld)", Before, After, After - Before);
        QVERIFY2(After - Before < WindowTolerance, qPrintable(QStringLiteral("%1 bytes more").arg(After - Before)));
    }

    // Ten connections in the middle of their downloads: the program ends at
    // once, sending no QUIT and showing nothing.
    void closeDuringTest()
    {
        ScriptedFtpServer Server;
        Server.setRetrSize(1 << 20);
        Server.on("RETR", {Step::reply("150 Here it comes\r\n"), Step::data(4096), Step::stall()});
        const TChildResult Child = RunChild(QStringLiteral("--close-during-test"),
                                            Server.url(QStringLiteral("d/big.bin")), 30000);
        QVERIFY2(Child.Finished, qPrintable(Child.Err));
        QCOMPARE(Child.Status, QProcess::NormalExit);
        QVERIFY2(Child.ExitCode == 0, qPrintable(Child.Err));
        QCOMPARE(Child.Out, QStringLiteral("closed quietly\n"));
        QCOMPARE(Server.commands().count("RETR big.bin"), Connections);
        QTRY_VERIFY_WITH_TIMEOUT(!Server.isControlOpen(Server.sessionCount() - 1), 5000);
        QVERIFY(!Server.commands().contains("QUIT"));
        QVERIFY(!Server.commands().contains("ABOR"));
    }

    // The directory server never answers: closing the window ends the program
    // promptly all the same, long before the fetch's read time-out.
    void closeDuringDirectoryFetch()
    {
        TScriptedHttpServer Http;
        QVERIFY(Http.Listen());
        Http.SetResponse(TScriptedHttpServer::Response(200, "[ftps]\r\nn0=ftp://127.0.0.1/f\r\n"), 0);
        const TChildResult Child = RunChild(QStringLiteral("--close-during-fetch"), Http.Url(), 30000);
        QVERIFY2(Child.Finished, qPrintable(Child.Err));
        QCOMPARE(Child.Status, QProcess::NormalExit);
        QVERIFY2(Child.ExitCode == 0, qPrintable(Child.Err));
        QCOMPARE(Child.Out, QStringLiteral("closed quietly\n"));
        QCOMPARE(Http.Requests.size(), 1);
        // Shutdown waits two seconds at most; the read time-out is a minute.
        QVERIFY2(Child.Milliseconds < 20000, qPrintable(QString::number(Child.Milliseconds)));
        QTRY_COMPARE_WITH_TIMEOUT(Http.Disconnects, 1, 5000);
    }

private:
    using Step = ScriptedFtpServer::Step;
};

int main(int argc, char *argv[])
{
    if (argc == 3 && (qstrcmp(argv[1], "--close-during-test") == 0 || qstrcmp(argv[1], "--close-during-fetch") == 0)) {
        int Argc = 1;
        QApplication Application(Argc, argv);
        const QString Argument = QString::fromLocal8Bit(argv[2]);
        return qstrcmp(argv[1], "--close-during-test") == 0 ? CloseDuringTest(Argument) : CloseDuringFetch(Argument);
    }
    QApplication Application(argc, argv);
    TstSoak Test;
    return QTest::qExec(&Test, argc, argv);
}

#include "tst_soak.moc"
