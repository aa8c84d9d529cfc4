#include "app/savedchart.h"

#include "app/speedchart.h"
#include "speedtest/connectionrates.h"
#include "speedtest/testphase.h"

#include <QLocale>
#include <QVBoxLayout>

TSavedChartWindow::TSavedChartWindow(const THistoryRecord &Record, bool ConnectionLines, QWidget *Parent)
    : QWidget(Parent, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("%1 — %2")
                       .arg(Record.Address, QLocale().toString(Record.StartedAt.toLocalTime(), QLocale::ShortFormat)));
    Chart = new TSpeedChart(this);
    Chart->SetConnectionLinesVisible(ConnectionLines);
    // A direction this version has no name for (a newer one saved it) is
    // drawn as every test was before there were two.
    TTransferDirection Direction;
    if (!DirectionFromName(Record.Direction, Direction))
        Direction = TTransferDirection::Download;
    Chart->SetDirection(Direction);
    Chart->SetCaption(Direction);
    TConnectionRates Rates;
    for (const THistorySample &S : Record.Samples) {
        // As the window drew it: whole KB/s of the sample's rate.
        Chart->Append(double(S.Second), double(S.Rate / 1024));
        QList<double> Ys;
        for (uint64_t Rate : Rates.Next(S.ConnectionBytes, S.Rate))
            Ys << double(Rate / 1024);
        if (!Ys.isEmpty())
            Chart->AppendConnections(double(S.Second), Ys);
    }
    auto *Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(4, 4, 4, 4);
    Layout->addWidget(Chart);
    resize(600, 320);
}
