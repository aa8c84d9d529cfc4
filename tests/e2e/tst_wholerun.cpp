// Whole runs of the real window against real FTP servers on loopback: the
// address list comes from a directory file served over HTTP, a first test is
// stopped by hand in the middle of the downloads, and a second one runs until
// the byte limit stops it past 200 MiB. Downloads are real; only the meter's clock
// is the test's, so the run is fast and every shown value can be checked.

#include "app/form1.h"
#include "meterclock.h"
#include "messageboxrecorder.h"
#include "speedtest/quantityformat.h"
#include "realftpserver.h"
#include "scriptedhttpserver.h"
#include "testrunlog.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

using namespace TestRun;

namespace {

const QString Directory = QStringLiteral("pub");
const QString File = QStringLiteral("file.bin");

bool IsPrefix(const QStringList &Part, const QStringList &Whole)
{
    return Part.size() <= Whole.size() && Whole.mid(0, Part.size()) == Part;
}

} // namespace

class TstWholeRun : public QObject
{
    Q_OBJECT

private slots:
    void startStopRestartAutoStop_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("ipv6"); // the server on ::1, the address ftp://[::1]:port/...
        for (const auto Kind : {RealFtpServer::Kind::Vsftpd, RealFtpServer::Kind::Pyftpdlib}) {
            const char *const Name = Kind == RealFtpServer::Kind::Vsftpd ? "vsftpd" : "pyftpdlib";
            for (const int Count : {1, 4, 10})
                QTest::addRow("%s, %d connections", Name, Count) << int(Kind) << Count << false;
        }
        QTest::newRow("pyftpdlib on ::1, 4 connections") << int(RealFtpServer::Kind::Pyftpdlib) << 4 << true;
        QTest::newRow("vsftpd on ::1, 4 connections") << int(RealFtpServer::Kind::Vsftpd) << 4 << true;
    }

    void startStopRestartAutoStop()
    {
        QFETCH(int, kind);
        QFETCH(int, count);
        QFETCH(bool, ipv6);

        // Every connection downloads the same file; together they pass
        // 200 MiB only with (nearly) their last block.
        RealFtpServer Server{RealFtpServer::Kind(kind)};
        Server.setFilePath(Directory + u'/' + File);
        const qint64 FileSize = TMeterClock::AutoStopBytes / count + 1;
        Server.setFileSize(FileSize);
        Server.setIPv6(ipv6);
        if (!Server.start())
            QFAIL(qPrintable(Server.errorString()));

        TScriptedHttpServer Http;
        QVERIFY(Http.Listen());
        Http.SetResponse(TScriptedHttpServer::Response(
            200, "[lobrix]\r\nver=0.0.0.1\r\n[ftps]\r\nn0=" + Server.url().toLatin1() + "\r\n"));

        TMessageBoxRecorder Boxes;
        TForm1 Form{Http.Url()};
        TMeterClock Clock{Form};

        // The list fills from the directory, and its one address is picked.
        QTRY_VERIFY_WITH_TIMEOUT(Form.Panel2->isHidden(), 10000);
        QCOMPARE(Form.ComboBox1->count(), 1);
        QCOMPARE(Form.ComboBox1->currentText(), Server.url());

        // ---- First test: stopped by hand in the middle of the downloads.
        Form.SpinEdit1->setValue(count);
        Form.Button1Click();
        QCOMPARE(Form.Run.Sessions().size(), count);
        QCOMPARE(Form.Button1->text(), QStringLiteral("&Parar"));
        const auto AllAskedForTheFile = [&] {
            const QStringList Lines = LogLines(Form);
            for (int N = 1; N <= count; ++N) {
                if (!Course(Lines, N).contains(QStringLiteral("> RETR ") + File))
                    return false;
            }
            return true;
        };
        if (!Clock.Drive(AllAskedForTheFile, 30000, 50)) {
            qWarning().noquote() << Form.Memo1->toPlainText();
            QFAIL("not every connection asked for the file");
        }
        Clock.Tick(); // at least one sample in the middle
        QCOMPARE(ListLines(Form), Clock.ExpectedList(Form.Separators));
        Form.Button1Click();

        QVERIFY(Form.Run.Sessions().isEmpty());
        QCOMPARE(Form.Button1->text(), QStringLiteral("&Iniciar"));
        QCOMPARE(Form.Label6->text(), QString());
        QCOMPARE(Form.Label9->text(), Clock.ExpectedAverageAfterStop(Form.Separators));
        QCOMPARE(TMeterClock::Points(Form.Series1), Clock.ExpectedPoints());
        QCOMPARE(ListLines(Form), Clock.ExpectedList(Form.Separators));
        const QString LogAtStop = Form.Memo1->toPlainText();
        const QStringList Lines = LogLines(Form);
        const QStringList Whole = WholeCourse(Directory, File, ipv6);
        int Unfinished = 0;
        for (int N = 1; N <= count; ++N) {
            const QStringList Got = Course(Lines, N);
            QVERIFY2(IsPrefix(Got, Whole), qPrintable(Got.join(u'|')));
            Unfinished += !Got.contains(QStringLiteral("< 226"));
        }
        QVERIFY(Unfinished > 0);
        QVERIFY(!LogAtStop.contains(QLatin1String("ERRO")));
        // Nothing of the destroyed connections arrives afterwards.
        QTest::qWait(300);
        QCOMPARE(Form.Memo1->toPlainText(), LogAtStop);
        QCOMPARE(Form.Series1->count(), Clock.Samples.size());

        // ---- Second test: runs until the meter stops it past 200 MiB.
        Clock.Samples.clear();
        Form.Button1Click();
        QCOMPARE(Form.Run.Sessions().size(), count);
        QCOMPARE(Form.Series1->count(), 0);
        QCOMPARE(Form.ListBox1->count(), 0);
        QVERIFY(!Form.Memo1->toPlainText().contains(QLatin1String("< ")));
        QCOMPARE(Form.Label7->text(), QString());
        QCOMPARE(Form.Label9->text(), QStringLiteral("A Calcular..."));
        // A tick due once the last bytes are in waits until every connection
        // has quit, so that the stop is the limit's own, as the bytes arrive.
        const auto TickAllowed = [&] {
            return Clock.Total() <= TMeterClock::AutoStopBytes || AllQuit(Form, count);
        };
        if (!Clock.Drive([&] { return Form.Run.Sessions().isEmpty(); }, 90000, 20, TickAllowed)) {
            qWarning().noquote() << Form.Memo1->toPlainText();
            QFAIL("the test did not stop by itself");
        }

        QCOMPARE(Form.Button1->text(), QStringLiteral("&Iniciar"));
        QVERIFY(Clock.Samples.last().Total > TMeterClock::AutoStopBytes);
        for (int i = 0; i + 1 < Clock.Samples.size(); ++i)
            QVERIFY(Clock.Samples.at(i).Total <= TMeterClock::AutoStopBytes);
        // The stop comes with the byte that passes the limit: the last few
        // of the count bytes past it may still have been on their way.
        const uint64_t Stopped = Clock.Samples.last().Total;
        QVERIFY2(Stopped <= uint64_t(FileSize * count), qPrintable(QString::number(Stopped)));
        QCOMPARE(Form.Label6->text(), QString());
        QCOMPARE(Form.Label7->text(), FormatSize(int64_t(Stopped), Form.Separators));
        QCOMPARE(Form.Label8->text(), QStringLiteral("%1 segundos").arg(Clock.Samples.size() - 1));
        QCOMPARE(Form.Label9->text(), Clock.ExpectedAverageAfterStop(Form.Separators));
        QCOMPARE(TMeterClock::Points(Form.Series1), Clock.ExpectedPoints());
        QCOMPARE(ListLines(Form), Clock.ExpectedList(Form.Separators));
        for (int64_t Bytes : Clock.Samples.last().Counts)
            QVERIFY(Bytes <= FileSize && Bytes > FileSize - count);

        const QStringList Final = LogLines(Form);
        for (const QString &Line : Final)
            QVERIFY2(Line.contains(QRegularExpression(QStringLiteral("^Ligação ([1-9]|10): ")))
                         && Line.section(u':', 0, 0).mid(8).toInt() <= count,
                     qPrintable(Line));
        // The limit stops the test as the byte that passes it arrives, so the
        // last connection to finish may not have had its 226 or quit yet
        // (each has its file, but for the last bytes the limit left): every course
        // reaches the download, and none goes astray.
        for (int N = 1; N <= count; ++N) {
            const QStringList Got = Course(Final, N);
            QVERIFY2(IsPrefix(Got, Whole) && Got.contains(QStringLiteral("< 150")), qPrintable(Got.join(u'|')));
        }
        QVERIFY(Boxes.Boxes.isEmpty());
    }
};

QTEST_MAIN(TstWholeRun)
#include "tst_wholerun.moc"
