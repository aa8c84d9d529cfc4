// Saves a PNG of the main window as it looks on a real display (run it under
// Xvfb: scripts/screenshot). Not a test; a tool for looking at the layout.
//
//   quindral_screenshot OUT.png            the window at start-up
//   quindral_screenshot OUT.png --running  during a test: meter values, list, chart
//   quindral_screenshot OUT.png --log      during a test, with the log shown
//   quindral_screenshot OUT.png --connections  during a test, with a line per connection
//   quindral_screenshot OUT.png --menu     the same, with the chart's context menu open (whole screen area)
//   quindral_screenshot OUT.png --latency  during a test with "Medir latência" on: the latency line
//   quindral_screenshot OUT.png --history  the history window over 60 made-up tests, downloads and uploads
//   quindral_screenshot OUT.png --saved    a saved test's chart (the newest, an upload), opened from the history
//   quindral_screenshot OUT.png --rules    the chart's menu with "Fim do teste" open (whole screen area)
//   quindral_screenshot OUT.png --direction  the chart's menu with "Direção" open (whole screen area)
//   quindral_screenshot OUT.png --family  the chart's menu with "Protocolo IP" open (whole screen area)
//   quindral_screenshot OUT.png --interface  the chart's menu with "Interface de rede" open (whole screen area)
//   quindral_screenshot OUT.png --upload   the upload phase of a "Download e upload" test, run by the
//                                          window over scripted connections
//   quindral_screenshot OUT.png --certificate  the question about a self-signed certificate (the box alone)
//   quindral_screenshot OUT.png --servers  "Servidores…" half a second in: three listeners and a closed
//                                          port on 127.0.0.1 measured, a silent server still being measured
//   quindral_screenshot OUT.png --servers-done  the same dialog once its deadline has passed
//   quindral_screenshot OUT.png --live URL a real 15-second test ("Fim do teste": "Após 15 segundos")
//                                          against URL, taken when it ends; prints the average and its
//                                          window on the monotonic clock in milliseconds

#include "app/certificatepins.h"
#include "app/directionmenu.h"
#include "app/familymenu.h"
#include "app/interfacemenu.h"
#include "app/form1.h"
#include "app/historywindow.h"
#include "app/serversdialog.h"
#include "app/messageboxes.h"
#include "app/speedchart.h"
#include "app/stoprulemenu.h"
#include "history/historystore.h"
#include "speedtest/testphase.h"
#include "platform/tick.h"
#include "scriptedform.h"
#include "silentserver.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <cmath>

namespace {

// What a test two minutes in shows; drawn in directly, no connections.
void ShowTestInProgress(TForm1 &Form)
{
    Form.HideNotice();
    Form.ComboBox1->setEditText(QStringLiteral("ftp://ftp.example.org/pub/test/100MB.bin"));
    Form.Button1->setText(QStringLiteral("&Parar"));
    // ListBox1: each connection's bytes; Label6 the current speed, Label7 the
    // total, Label8 the seconds, Label9 the average; Memo1 the log.
    for (int N = 1; N <= 4; ++N)
        Form.ListBox1->addItem(QStringLiteral("Ligação %1: %2").arg(N).arg(FormatSize(int64_t(N) * 7340032 + 123456, Form.Separators)));
    Form.Label6->setText(FormatByteRate(1536000, Form.Separators) + QStringLiteral("  (")
                         + FormatBitRate(12288000, Form.Separators) + QStringLiteral(")"));
    Form.Label7->setText(FormatSize(74000000, Form.Separators));
    Form.Label8->setText(QStringLiteral("120 segundos"));
    Form.Label9->setText(FormatByteRate(1490000, Form.Separators) + QStringLiteral("  (")
                         + FormatBitRate(11920000, Form.Separators) + QStringLiteral(")"));
    for (int X = 0; X < 120; ++X)
        Form.Chart1->Append(X, X == 0 ? 0 : std::floor(1400 + 150 * std::sin(X / 7.0) + (X * 37 % 11) * 8));
    for (int N = 1; N <= 4; ++N) {
        Form.Memo1->appendPlainText(QStringLiteral("Ligação %1: < 220 Welcome to the test server").arg(N));
        Form.Memo1->appendPlainText(QStringLiteral("Ligação %1: > USER anonymous").arg(N));
    }
}

// Four connections sharing the chart's total unevenly, one of them slow.
void ShowConnectionLines(TForm1 &Form)
{
    const QList<QPointF> Total = Form.Chart1->Series()->points();
    for (const QPointF &P : Total) {
        const double X = P.x();
        const double Shares[4] = {0.34 + 0.03 * std::sin(X / 5.0), 0.30, 0.26 - 0.03 * std::sin(X / 5.0), 0.10};
        QList<double> Ys;
        for (double Share : Shares)
            Ys << std::floor(P.y() * Share);
        Form.Chart1->AppendConnections(X, Ys);
    }
    Form.ConnectionLinesAction->setChecked(true);
}

// A line that fills its queue: a few milliseconds at first, then about 70.
void ShowLatencyLine(TForm1 &Form)
{
    Form.MeasureLatencyAction->setChecked(true);
    for (int X = 1; X < 120; ++X)
        Form.Chart1->AppendLatency(X, X < 2 ? 4.0 : 62 + 6 * std::sin(X / 3.0) + (X * 13 % 7));
}

// "Servidores…" over a list on 127.0.0.1: listeners answer, a closed port
// refuses, the silent one waits for the deadline.
int ShowServers(TForm1 &Form, const QString &Out, bool Done)
{
    QTcpServer Listeners[3];
    for (QTcpServer &Listener : Listeners) {
        if (!Listener.listen(QHostAddress::LocalHost))
            return 1;
    }
    QTcpServer Taken;
    if (!Taken.listen(QHostAddress::LocalHost))
        return 1;
    const int Closed = Taken.serverPort();
    Taken.close();
    const TSilentServer Quiet;
    const int Silent = Quiet.Port();
    Form.HideNotice();
    Form.AddServerEntry(QStringLiteral("ftp://127.0.0.1:%1/pub/100MB.bin").arg(Listeners[0].serverPort()));
    Form.AddServerEntry(QStringLiteral("ftp://127.0.0.1:%1/pub/100MB.bin").arg(Silent));
    Form.AddServerEntry(QStringLiteral("http://127.0.0.1:%1/100MB.bin").arg(Listeners[1].serverPort()));
    Form.AddServerEntry(QStringLiteral("ftp://127.0.0.1:%1/pub/100MB.bin").arg(Closed));
    Form.AddServerEntry(QStringLiteral("ftps://127.0.0.1:%1/pub/100MB.bin").arg(Listeners[2].serverPort()));
    Form.show();
    TServersDialog *Dialog = Form.ShowServers();
    int Result = 1;
    const auto Ended = [Dialog] { return !Dialog->Ranking().IsRunning(); };
    if (QTest::qWaitForWindowExposed(Dialog, 5000)) {
        QTest::qWait(500);
        if (!Done || QTest::qWaitFor(Ended, 5000))
            Result = Dialog->grab().save(Out) ? 0 : 1;
    }
    return Result;
}

// Sixty tests over two months on three servers, in a history of their own;
// every fourth an upload, slower, as home uplinks are.
void FillHistory(THistoryStore &Store)
{
    const QString Hosts[] = {QStringLiteral("ftp.example.org"), QStringLiteral("speedtest.example.net"),
                             QStringLiteral("mirror.example.pt")};
    const QString Reasons[] = {QStringLiteral("limit"), QStringLiteral("limit"), QStringLiteral("stopped"),
                               QStringLiteral("limit"), QStringLiteral("closed")};
    for (int i = 0; i < 60; ++i) {
        THistoryRecord R;
        R.StartedAt = QDateTime(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC).addSecs(i * 86400 + (i * 7919 % 40000));
        R.Host = Hosts[i % 3];
        const bool Upload = i % 4 == 3;
        R.Direction = DirectionName(Upload ? TTransferDirection::Upload : TTransferDirection::Download);
        R.Address = QLatin1String(Upload ? "ftp://%1/incoming/" : "ftp://%1/pub/100MB.bin").arg(R.Host);
        R.Port = 21;
        R.Connections = 1 + i % 10;
        R.Seconds = 8 + (i * 13 % 50) / 10.0;
        const uint64_t Rate =
            uint64_t((1500000 + 400000 * std::sin(i / 6.0) + (i % 3) * 300000) * (Upload ? 0.3 : 1.0));
        R.AverageRate = i % 11 == 5 ? std::nullopt : std::optional<uint64_t>(Rate);
        R.BytesTotal = uint64_t(Rate * R.Seconds);
        R.MeasuredRate = Rate; // the bytes are that rate over the seconds
        R.PeakRate = Rate * 11 / 10;
        R.StopReason = Reasons[i % 5];
        R.ProgramVersion = QStringLiteral("1.1.0.0");
        if (i >= 20) { // a schedule held to what the line is paid for, raised on day 45
            R.MinRateBps = Upload ? 400000 : i >= 45 ? 1600000 : 1300000;
            R.Thresholds = double(Rate) >= *R.MinRateBps ? QStringLiteral("met") : QStringLiteral("missed");
        }
        if (i % 2 == 0) { // every other test measured its latency
            TLatencyFigures F;
            F.IdleMs = 0.4 + (i % 5) / 10.0;
            F.LoadedMs = 20.0 + (i * 37 % 150);
            F.IncreaseMs = *F.LoadedMs - *F.IdleMs;
            F.Grade = TLatencyFigures::GradeOf(*F.IncreaseMs);
            F.Confidence = TLatencyConfidence::Medium;
            R.Latency = F;
        }
        for (uint32_t S = 0; S < 10; ++S) {
            const uint64_t SampleRate = S == 0 ? 0 : uint64_t(Rate * (0.8 + 0.04 * S));
            QList<int64_t> Bytes;
            for (int C = 0; C < R.Connections; ++C)
                Bytes << int64_t(S * Rate / uint64_t(R.Connections) * uint64_t(C + 2) / 3);
            R.Samples << THistorySample{S, S * Rate, SampleRate, std::nullopt, Bytes, std::nullopt};
        }
        Store.Save(R);
    }
}

// Seconds of one phase on four connections sharing Total KB/s unevenly.
void MoveSeconds(TScriptedForm &Form, int Seconds, double Total)
{
    const int First = int(Form.Made.size()) - 4;
    for (int S = 0; S < Seconds; ++S) {
        const double Wave = Total * (1 + 0.08 * std::sin(S / 2.0));
        const double Shares[4] = {0.34, 0.30, 0.24, 0.12};
        for (int N = 0; N < 4; ++N)
            Form.Made[First + N]->Move(int64_t(Wave * Shares[N] * 1024));
        Form.Tick(1000);
    }
}

// A test of both directions run by the window itself: the download's 15
// seconds, then ten of the upload.
bool RunUntilUpload(TScriptedForm &Form)
{
    Form.HideNotice();
    Form.StartTest(2, QStringLiteral("ftp://ftp.example.org/pub/test/100MB.bin"), 4);
    if (!QTest::qWaitFor([&Form] { return Form.Transferring(); }, 5000))
        return false;
    Form.Tick(1000);
    MoveSeconds(Form, 14, 1400);
    Form.Run.CheckDeadline(); // the 15 seconds are up
    if (!QTest::qWaitFor([&Form] { return Form.Run.IsRunning() && Form.Transferring(); }, 5000))
        return false;
    Form.Tick(1000);
    MoveSeconds(Form, 10, 450);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication Application(argc, argv);
    const QStringList Args = QApplication::arguments();
    if (Args.size() < 2) {
        qWarning("usage: quindral_screenshot OUT.png [--running|--log]");
        return 2;
    }
    QStandardPaths::setTestModeEnabled(true); // the line choice stays out of the user's settings
    QTemporaryDir DataDir; // the history of the --history and --saved pictures
    qputenv("QUINDRAL_DATA_DIR", DataDir.path().toLocal8Bit());
    TSpeedChart::RememberLatency(false); // as a new user finds it, unless --latency turns it on
    TForm1 Form{QString()}; // no directory fetch: the notice stays up
    const bool Connections = Args.contains(QLatin1String("--connections")) || Args.contains(QLatin1String("--menu"));
    if (Args.contains(QLatin1String("--running")) || Args.contains(QLatin1String("--log")) || Connections)
        ShowTestInProgress(Form);
    if (Connections)
        ShowConnectionLines(Form);
    if (Args.contains(QLatin1String("--latency"))) {
        ShowTestInProgress(Form);
        ShowLatencyLine(Form);
    }
    if (Args.contains(QLatin1String("--history")) || Args.contains(QLatin1String("--saved"))) {
        {
            THistoryStore Store;
            FillHistory(Store);
        }
        THistoryWindow *History = Form.ShowHistory();
        if (!QTest::qWaitForWindowExposed(History, 5000))
            return 1;
        QTest::qWait(300);
        if (Args.contains(QLatin1String("--history")))
            return History->grab().save(Args.at(1)) ? 0 : 1;
        QWidget *Saved = History->OpenChart(0);
        if (!Saved || !QTest::qWaitForWindowExposed(Saved, 5000))
            return 1;
        QTest::qWait(300);
        return Saved->grab().save(Args.at(1)) ? 0 : 1;
    }
    if (Args.contains(QLatin1String("--servers")) || Args.contains(QLatin1String("--servers-done")))
        return ShowServers(Form, Args.at(1), Args.contains(QLatin1String("--servers-done")));
    if (Args.contains(QLatin1String("--certificate"))) {
        // The real box of the real seam, as a user meets it; answered No
        // once taken, so that nothing is pinned.
        InstallMessageBoxes(&Form);
        Form.show();
        if (!QTest::qWaitForWindowExposed(&Form, 5000))
            return 1;
        bool Saved = false;
        QTimer::singleShot(500, &Form, [&] {
            auto *Box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!Box)
                return;
            Saved = Box->grab().save(Args.at(1));
            Box->button(QMessageBox::No)->click();
        });
        TCertificateCheck Check;
        Check.Reason = QStringLiteral("autoassinado");
        Check.Subject = QStringLiteral("CN=nas.example.org,O=Casa");
        Check.Issuer = Check.Subject;
        Check.Fingerprint = QStringLiteral("3F:A2:9C:11:7B:E4:05:D8:6A:C1:92:4E:B7:30:FF:58:"
                                           "21:9D:C4:6E:0B:7A:E3:15:88:D2:4F:A0:6C:39:B5:E7");
        AskToTrustCertificate(QStringLiteral("nas.example.org"), 990, Check);
        return Saved ? 0 : 1;
    }
    if (Args.contains(QLatin1String("--upload"))) {
        TScriptedForm Scripted;
        Scripted.show();
        if (!QTest::qWaitForWindowExposed(&Scripted, 5000) || !RunUntilUpload(Scripted))
            return 1;
        QTest::qWait(300);
        const bool Saved = Scripted.grab().save(Args.at(1));
        Scripted.Button1Click();
        return Saved ? 0 : 1;
    }
    const qsizetype Live = Args.indexOf(QLatin1String("--live"));
    if (Live > 0 && Live + 1 < Args.size()) {
        Form.HideNotice();
        Form.StopRuleMenu->Choices()[2]->trigger(); // "Após 15 segundos"
        Form.ComboBox1->setEditText(Args.at(Live + 1));
        Form.show();
        if (!QTest::qWaitForWindowExposed(&Form, 5000))
            return 1;
        uint32_t AverageStart = 0, AverageEnd = 0;
        QObject::connect(&Form.Run, &TSpeedTest::Sampled, &Form, [&](const TMeterSample &S) {
            AverageStart = Form.Run.Meter().AverageStartTick;
            if (S.AverageRate)
                AverageEnd = S.Tick;
        });
        Form.Button1->click();
        if (!QTest::qWaitFor([&Form] { return !Form.Run.IsRunning(); }, 30000))
            return 1;
        QTest::qWait(300);
        // The tick is the steady clock's milliseconds, modulo 2^32.
        printf("average %s over ticks %u..%u; %s\n", qPrintable(Form.Label9->text()), AverageStart, AverageEnd,
               qPrintable(QString::number(Form.Run.LastAverage().value_or(0))));
        return Form.grab().save(Args.at(1)) ? 0 : 1;
    }
    if (Args.contains(QLatin1String("--log"))) {
        Form.CheckBox1->setChecked(true);
        Form.CheckBox1Click();
    }
    Form.show();
    if (!QTest::qWaitForWindowExposed(&Form, 5000))
        return 1;
    QTest::qWait(300); // let the chart lay itself out
    const bool Direction = Args.contains(QLatin1String("--direction"));
    const bool Family = Args.contains(QLatin1String("--family"));
    const bool Interface = Args.contains(QLatin1String("--interface"));
    if (Args.contains(QLatin1String("--menu")) || Args.contains(QLatin1String("--rules")) || Direction || Family
        || Interface) {
        // The menu is a window of its own: the screen around both is taken.
        QMenu Menu;
        Menu.addActions(Form.Chart1->actions());
        const QPoint At = Form.Chart1->mapToGlobal(QPoint(200, 90));
        Menu.popup(At);
        if (!QTest::qWaitForWindowExposed(&Menu, 5000))
            return 1;
        QTest::qWait(300);
        QRect Area = Form.frameGeometry().united(Menu.geometry());
        QMenu *const Submenu = Direction ? static_cast<QMenu *>(Form.DirectionMenu)
                               : Family  ? static_cast<QMenu *>(Form.FamilyMenu)
                               : Interface ? static_cast<QMenu *>(Form.InterfaceMenu)
                               : Args.contains(QLatin1String("--rules")) ? static_cast<QMenu *>(Form.StopRuleMenu)
                                                                         : nullptr;
        if (Submenu) {
            Menu.setActiveAction(Submenu->menuAction());
            QTest::keyClick(&Menu, Qt::Key_Right);
            if (!QTest::qWaitForWindowExposed(Submenu, 5000))
                return 1;
            QTest::qWait(300);
            Area = Area.united(Submenu->geometry());
        }
        return QGuiApplication::primaryScreen()->grabWindow(0, Area.x(), Area.y(), Area.width(), Area.height())
                   .save(Args.at(1)) ? 0 : 1;
    }
    return Form.grab().save(Args.at(1)) ? 0 : 1;
}
