// The nearest server by its connect latency, over paths of known delay:
// quindral-cli in a client namespace ranks a directory of three servers
// whose packets a delay line holds for 10, 40 and 120 ms. A connect's time
// is the delay plus well under a millisecond, so each figure is its path's.
// Needs root, iproute2 and /dev/net/tun: without them the test fails and says why.

#include "clirun.h"
#include "delayline.h"
#include "scriptedhttpserver.h"

#include <QRegularExpression>
#include <QTest>

namespace {

const quint16 ServerPort = 2121;
const double SchedulingAllowanceMs = 20;

QString Entry(const QString &Address)
{
    return QStringLiteral("ftp://%1:%2/pub/f.bin").arg(Address).arg(ServerPort);
}

} // namespace

class TstNearestDelays : public QObject
{
    Q_OBJECT

private slots:
    void threeServersSortByDelay()
    {
        DelayLine Net({{QStringLiteral("198.18.6.10"), 10},
                       {QStringLiteral("198.18.6.40"), 40},
                       {QStringLiteral("198.18.6.120"), 120}});
        if (!Net.setUp() || !Net.listen(ServerPort))
            QFAIL(qPrintable(Net.errorString()));
        // The directory on the client namespace's own loopback, in the list's
        // order: farthest first, nearest last.
        TScriptedHttpServer Directory;
        QVERIFY(Directory.Listen());
        Directory.SetResponse(TScriptedHttpServer::Response(
            200, QStringLiteral("[ftps]\r\nn0=%1\r\nn1=%2\r\nn2=%3\r\n")
                     .arg(Entry(QStringLiteral("198.18.6.120")), Entry(QStringLiteral("198.18.6.40")),
                          Entry(QStringLiteral("198.18.6.10")))
                     .toLatin1()));

        const TCliResult R = RunCliIn(QProcessEnvironment::systemEnvironment(),
                                      {QStringLiteral("--servers"), QStringLiteral("--nearest"),
                                       QStringLiteral("--directory"), Directory.Url()});
        for (const QString &Line : R.OutLines())
            qInfo("%s", qPrintable(Line));
        QVERIFY2(R.ExitCode == 0, (R.Err + R.Out).constData());
        const QStringList Lines = R.OutLines();
        QCOMPARE(Lines.size(), 3);
        const QList<QPair<QString, int>> Expected{{QStringLiteral("198.18.6.10"), 10},
                                                  {QStringLiteral("198.18.6.40"), 40},
                                                  {QStringLiteral("198.18.6.120"), 120}};
        static const QRegularExpression Line(QStringLiteral("^(\\S+)\t([0-9]+\\.[0-9]+)$"));
        for (int i = 0; i < Lines.size(); ++i) {
            const QRegularExpressionMatch Match = Line.match(Lines[i]);
            QVERIFY2(Match.hasMatch(), qPrintable(Lines[i]));
            QCOMPARE(Match.captured(1), Entry(Expected[i].first));
            // The delay, plus the loop's and the kernel's share: under a
            // millisecond on a quiet machine; on two cores shared by several
            // builds a program waiting to be scheduled adds up to 10 ms or so.
            const double Ms = Match.captured(2).toDouble();
            QVERIFY2(Ms >= Expected[i].second && Ms < Expected[i].second + SchedulingAllowanceMs, qPrintable(Lines[i]));
        }
    }
};

QTEST_GUILESS_MAIN(TstNearestDelays)
#include "tst_nearestdelays.moc"
