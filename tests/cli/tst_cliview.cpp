// The window and quindral-cli are two views over the same test run: for the
// same server bytes and the same ticks they show the same numbers.

#include "app/form1.h"
#include "app/speedchart.h"
#include "cli/jsonreport.h"
#include "cli/textreport.h"
#include "messageboxrecorder.h"
#include "platform/tick.h"
#include "scriptedftpserver.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineSeries>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

using Step = ScriptedFtpServer::Step;

class TstCliView : public QObject
{
    Q_OBJECT

private slots:
    void sameNumbersAsTheWindow()
    {
        TMessageBoxRecorder Boxes;
        ScriptedFtpServer Server;
        Server.setRetrSize(300000);
        // Each connection gets its file in three parts, one per second of the test.
        Server.on("RETR", {Step::reply("150 Here\r\n"), Step::data(100000), Step::delay(300), Step::data(100000),
                           Step::delay(300), Step::data(), Step::closeData(), Step::reply("226 Done\r\n")});
        TForm1 Form{QString()};
        Form.Timer1->stop();
        SetTickCount(9000000, true);

        QString Json;
        QTextStream JsonOut(&Json);
        TJsonReport JsonReport(JsonOut);
        QString Text;
        QTextStream TextOut(&Text);
        TTextReport TextReport(TextOut, false);
        QList<TMeterSample> Samples;
        connect(&Form.Run, &TSpeedTest::Sampled, this, [&](const TMeterSample &Sample) {
            Samples << Sample;
            JsonReport.Sample(Sample, {});
            TextReport.Sample(Sample, {});
        });

        Form.ComboBox1->setEditText(Server.url(QStringLiteral("f.bin")));
        Form.SpinEdit1->setValue(2);
        Form.Button1Click();
        for (int Second = 0; Second < 4; ++Second) {
            QTest::qWait(350);
            AdvanceTickCount(1000);
            Form.Timer1Timer();
            QCOMPARE(Samples.size(), Second + 1);

            const QString Line = Json.section(u'\n', Second, Second);
            const QJsonObject Row = QJsonDocument::fromJson(Line.toUtf8()).object();
            // Label7: the total; Label6: the current speed; Label8: the seconds;
            // Series1: the chart's speed line.
            QCOMPARE(qint64(Row.value(QLatin1String("bytes_total")).toInteger()), qint64(Samples.last().Total));
            QCOMPARE(FormatSize(Row.value(QLatin1String("bytes_total")).toInteger(), Form.Separators),
                     Form.Label7->text());
            QCOMPARE(FormatRate(Row.value(QLatin1String("rate_bps")).toInteger(), Form.Separators),
                     Form.Label6->text());
            QCOMPARE(Row.value(QLatin1String("elapsed_s")).toInt(), Second);
            QCOMPARE(Form.Label8->text(), QStringLiteral("%1 segundos").arg(Second));
            QCOMPARE(Form.Series1->at(Second).y(), double(Row.value(QLatin1String("rate_bps")).toInteger() / 1024));

            const QString TextLine = Text.section(u'\n', Second, Second);
            QVERIFY2(TextLine.startsWith(Form.Label8->text() + QStringLiteral(" | ") + Form.Label7->text()
                                         + QStringLiteral(" | actual ") + Form.Label6->text() + QStringLiteral(" | ")),
                     qPrintable(TextLine));
        }
        // By the last tick both files were in: 600,000 bytes on both views.
        QCOMPARE(Samples.last().Total, 600000u);
        QCOMPARE(Form.Label7->text(), QStringLiteral("585.94 KB"));
        QVERIFY(Boxes.Boxes.isEmpty());
        ResetTickCount();
    }
};

QTEST_MAIN(TstCliView)
#include "tst_cliview.moc"
