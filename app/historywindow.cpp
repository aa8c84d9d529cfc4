/*
 * Shows the saved tests as a table above a trend chart of their averages, for one server or for
 * all, and lets the user export, delete or open them. The window's own store supplies the model's
 * database connection and the records for the chart, the export and a single opened test. The
 * writer, which may be null, announces new saves and supplies messages for the status line.
 * Choosing a server filters the model, then redraws the chart and the status, which both read the
 * choice back from the box.
 */
#include "app/historywindow.h"

#include "app/historymodel.h"
#include "app/savedchart.h"
#include "app/savefiledialog.h"
#include "app/speedchart.h"
#include "history/historycsv.h"
#include "history/historywriter.h"
#include "platform/messagebox.h"
#include "speedtest/testphase.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QDir>
#include <QFontMetrics>
#include <QLocale>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QTableView>
#include <QValueAxis>
#include <QVBoxLayout>

namespace {

// Entry 0 of the server box. The choice of all servers is recognised by that index, not by this
// text.
const char *const AllServers = "Todos";

// A direction's lines on the trend: its tests' averages, solid, and the
// minimum rate they were held to, dashed, in the same colour.
struct TTrendLines
{
    QLineSeries *Average = nullptr;
    QLineSeries *Minimum = nullptr;
};

// Both series are created without an owner: FillAverageChart() either hands each to the chart or
// deletes it.
TTrendLines TrendLinesOf(TTransferDirection Direction)
{
    TTrendLines Lines{new QLineSeries, new QLineSeries};
    Lines.Average->setName(DirectionText(Direction));
    Lines.Average->setPen(QPen(TSpeedChart::TotalColour(Direction), 2));
    Lines.Minimum->setName(QStringLiteral("Mínimo (%1)").arg(DirectionText(Direction)));
    // The dashed style is more than looks: FillAverageChart() tells averages from minimums by it
    // when it decides which points to mark.
    Lines.Minimum->setPen(QPen(TSpeedChart::TotalColour(Direction), 1.5, Qt::DashLine));
    return Lines;
}

} // namespace

// Qt::Window makes this a window of its own even with a parent, which still owns it. The store has
// to exist before the body runs, since the model, the server list, the chart and the status all
// read from it.
THistoryWindow::THistoryWindow(THistoryWriter *Writer, const TNumberSeparators &Separators, QWidget *Parent)
    : QWidget(Parent, Qt::Window)
    , m_writer(Writer)
    , m_separators(Separators)
    , m_store(std::make_unique<THistoryStore>())
{
    setWindowTitle(QStringLiteral("Histórico"));

    auto *ServerLabel = new QLabel(QStringLiteral("&Servidor:"), this);
    ServerBox = new QComboBox(this);
    ServerBox->setMinimumContentsLength(24);
    ServerLabel->setBuddy(ServerBox);

    m_model = new THistoryModel(m_store->Database(), m_separators, this);
    Table = new QTableView(this);
    Table->setModel(m_model);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->verticalHeader()->hide();
    Table->verticalHeader()->setDefaultSectionSize(Table->fontMetrics().height() + 6);
    Table->horizontalHeader()->setStretchLastSection(true);
    for (int C = 0; C < THistoryModel::ColumnCount; ++C)
        Table->setColumnHidden(C, THistoryModel::IsHidden(C));
    // Past the fixed columns the positions depend on the database, so the real column count is
    // used and the model decides by field name.
    for (int C = THistoryModel::ColumnCount; C < m_model->columnCount(); ++C)
        Table->setColumnHidden(C, m_model->IsHiddenLatency(C));
    // Widths from the longest texts the columns hold, not from the rows: a
    // large history is never read through to size a column.
    const QFontMetrics Metrics = Table->fontMetrics();
    // The 16 extra pixels leave room around the text inside the cell.
    const auto Fit = [&](int Column, const QString &Longest) {
        Table->setColumnWidth(Column, Metrics.horizontalAdvance(Longest) + 16);
    };
    // A date with two digits in its day, month and hour, so that the short format comes out about
    // as long as it gets.
    Fit(THistoryModel::ColStartedAt,
        QLocale().toString(QDateTime(QDate(2000, 12, 28), QTime(23, 58)), QLocale::ShortFormat));
    Fit(THistoryModel::ColHost, QStringLiteral("speedtest.example.net"));
    QHeaderView *Header = Table->horizontalHeader();
    if (m_model->DirectionColumn() >= 0) { // beside the server: the two say what was measured
        Fit(m_model->DirectionColumn(), DirectionText(TTransferDirection::Download)); // the longer
        // Moves only the visual position. Logical indexes stay as they were, so the Col constants
        // and the hidden flags still hold afterwards.
        Header->moveSection(Header->visualIndex(m_model->DirectionColumn()),
                            Header->visualIndex(THistoryModel::ColHost) + 1);
    }
    Fit(THistoryModel::ColConnections, QStringLiteral("Ligações"));
    Fit(THistoryModel::ColBytesTotal, QStringLiteral("1,000.00 MB"));
    Fit(THistoryModel::ColSeconds, QStringLiteral("10000.0 s"));
    Fit(THistoryModel::ColAverage, QStringLiteral("Tempo insuficiente"));
    // Beside the speed they go with, not past the end of the row.
    const auto BesideAverage = [Header](int Column) {
        // Each call puts its column directly after the average and pushes the previous one along.
        // Latency goes first and the measured rate second, so the row reads average, measured,
        // latency.
        Header->moveSection(Header->visualIndex(Column), Header->visualIndex(THistoryModel::ColAverage) + 1);
    };
    if (m_model->LatencyColumn() >= 0) {
        Fit(m_model->LatencyColumn(), QStringLiteral("1000.0 ms, A+"));
        BesideAverage(m_model->LatencyColumn());
    }
    if (m_model->MeasuredColumn() >= 0) {
        Fit(m_model->MeasuredColumn(), QStringLiteral("1,000.00 MB/s"));
        BesideAverage(m_model->MeasuredColumn());
    }
    // Enabling sorting sorts at once by the header's indicator, so the indicator is set first, to
    // the newest-first order the model starts with.
    Table->horizontalHeader()->setSortIndicator(THistoryModel::ColStartedAt, Qt::DescendingOrder);
    Table->setSortingEnabled(true);
    connect(Table, &QTableView::doubleClicked, this, [this](const QModelIndex &Index) { OpenChart(Index.row()); });

    m_chart = new QChart;
    m_chart->legend()->hide();
    m_chart->setTitle(QStringLiteral("Velocidade média (KB/s)"));
    m_chart->setMargins(QMargins(4, 4, 4, 4));
    // The view takes ownership of the chart; m_chart is only a pointer to it from here on.
    AverageChart = new QChartView(m_chart, this);
    AverageChart->setMinimumHeight(200);
    AverageChart->setRenderHint(QPainter::Antialiasing);

    ExportButton = new QPushButton(QStringLiteral("&Exportar CSV…"), this);
    DeleteButton = new QPushButton(QStringLiteral("&Apagar"), this);
    Status = new QLabel(this);
    Status->setTextInteractionFlags(Qt::TextSelectableByMouse); // a path to copy
    Status->setWordWrap(true);
    connect(ExportButton, &QPushButton::clicked, this, &THistoryWindow::ExportCsv);
    connect(DeleteButton, &QPushButton::clicked, this, &THistoryWindow::DeleteSelected);

    auto *Top = new QHBoxLayout;
    Top->addWidget(ServerLabel);
    Top->addWidget(ServerBox);
    Top->addStretch();
    auto *Bottom = new QHBoxLayout;
    Bottom->addWidget(ExportButton);
    Bottom->addWidget(DeleteButton);
    Bottom->addWidget(Status, 1);
    auto *Layout = new QVBoxLayout(this);
    Layout->addLayout(Top);
    Layout->addWidget(Table, 3);
    Layout->addWidget(AverageChart, 2);
    Layout->addLayout(Bottom);
    resize(860, 600);

    // Filled before the handler below is connected. The model already shows every server, which
    // matches entry 0.
    FillServers();
    connect(ServerBox, &QComboBox::currentIndexChanged, this, [this] {
        // Both 0 and -1 (nothing chosen) give an empty host, which SetHost() takes as no filter.
        // CurrentHost() follows the same rule.
        m_model->SetHost(ServerBox->currentIndex() <= 0 ? QString() : ServerBox->currentText());
        FillAverageChart();
        ShowStatus();
    });
    // Without a writer the window still shows the history, but is not told when a test is saved.
    if (m_writer) {
        connect(m_writer, &THistoryWriter::Saved, this, &THistoryWindow::Refresh);
        connect(m_writer, &THistoryWriter::ProblemChanged, this, &THistoryWindow::ShowStatus);
        connect(m_writer, &THistoryWriter::NoticeChanged, this, &THistoryWindow::ShowStatus);
    }
    FillAverageChart();
    ShowStatus();
}

// Left to Qt, the model would be deleted as a child by the base class, after the members, and the
// store with them, were already gone.
THistoryWindow::~THistoryWindow()
{
    // The model's queries go before the connection they run on.
    delete m_model;
    m_model = nullptr;
}

void THistoryWindow::Refresh()
{
    m_model->Refresh();
    FillServers();
    FillAverageChart();
    ShowStatus();
}

void THistoryWindow::FillServers()
{
    // The choice is remembered by name because a new host can shift the indexes.
    const QString Current = ServerBox->currentIndex() > 0 ? ServerBox->currentText() : QString();
    // Clearing and filling the box change its current index, and each change would run the handler
    // with a passing choice.
    const QSignalBlocker Blocker(ServerBox);
    ServerBox->clear();
    ServerBox->addItem(QLatin1String(AllServers));
    ServerBox->addItems(m_store->Hosts());
    const int Index = Current.isEmpty() ? 0 : ServerBox->findText(Current);
    // A host no longer in the list gives -1 from findText(), which becomes entry 0.
    ServerBox->setCurrentIndex(std::max(Index, 0));
}

QString THistoryWindow::CurrentHost() const
{
    return ServerBox->currentIndex() <= 0 ? QString() : ServerBox->currentText();
}

// A download's rate and an upload's are not one trend: each direction has a
// line of its own, in the colour the main chart draws it in, and no line runs
// from one direction's test to the other's. Tests held to a minimum rate draw
// it as a dashed step of their direction's colour, and every test that missed
// a threshold is ringed.
void THistoryWindow::FillAverageChart()
{
    // This deletes the series but leaves the axes. removeAxis() hands each axis back to the
    // caller, so the loop deletes it as well.
    m_chart->removeAllSeries();
    for (QAbstractAxis *Axis : m_chart->axes())
        m_chart->removeAxis(Axis), delete Axis;
    TTrendLines Downloads = TrendLinesOf(TTransferDirection::Download);
    TTrendLines Uploads = TrendLinesOf(TTransferDirection::Upload);
    auto *Missed = new QScatterSeries;
    Missed->setName(QStringLiteral("Limiar não cumprido"));
    Missed->setMarkerShape(QScatterSeries::MarkerShapeCircle);
    Missed->setMarkerSize(13);
    Missed->setBrush(Qt::NoBrush);
    Missed->setPen(QPen(Qt::black, 2));
    // At most ChartPoints tests, newest first. The loop walks the list backwards because a line
    // joins its points in the order they are appended.
    const QList<THistoryRecord> Recent = m_store->List({CurrentHost(), ChartPoints, {}});
    // Starts at 1 so that the vertical axis has some height even when there is nothing to draw.
    double MaxY = 1;
    QDateTime First, Last;
    for (qsizetype i = Recent.size() - 1; i >= 0; --i) { // oldest first
        const THistoryRecord &R = Recent[i];
        TTransferDirection Direction;
        // Skipped before anything is appended, so such a test affects neither the lines and rings
        // nor the range of either axis.
        if (!R.AverageRate || !DirectionFromName(R.Direction, Direction)) // a way a newer version wrote
            continue;
        TTrendLines &Lines = Direction == TTransferDirection::Upload ? Uploads : Downloads;
        const double X = double(R.StartedAt.toMSecsSinceEpoch());
        // From bytes a second to the KB/s of the chart's title: 2097152 becomes 2048. The minimum
        // is divided likewise, so the two can be compared on one axis.
        const double Y = double(*R.AverageRate / 1024);
        Lines.Average->append(X, Y);
        MaxY = std::max(MaxY, Y);
        if (R.MinRateBps) {
            const double Minimum = *R.MinRateBps / 1024;
            const int Count = int(Lines.Minimum->count());
            // The old value is repeated at the new time before the new one is added. From 500 to
            // 800 the line gets (X, 500) and then (X, 800), a vertical step instead of a slope
            // between two tests.
            if (Count > 0 && Lines.Minimum->at(Count - 1).y() != Minimum) // a step where the minimum changed
                Lines.Minimum->append(X, Lines.Minimum->at(Count - 1).y());
            Lines.Minimum->append(X, Minimum);
            MaxY = std::max(MaxY, Minimum);
        }
        if (R.Thresholds == QLatin1String("missed"))
            Missed->append(X, Y);
        // First and Last cover only the tests drawn, oldest to newest, and set the range of the
        // time axis below.
        if (!First.isValid())
            First = R.StartedAt;
        Last = R.StartedAt;
    }
    // The two averages always come first; the rest only when there is
    // something to draw.
    QList<QXYSeries *> Drawn{Downloads.Average, Uploads.Average};
    for (QXYSeries *Series : {static_cast<QXYSeries *>(Downloads.Minimum), static_cast<QXYSeries *>(Uploads.Minimum),
                              static_cast<QXYSeries *>(Missed)}) {
        // The chart owns what is added to it; an empty series never gets there, so it is deleted
        // here.
        if (Series->count() > 0)
            Drawn << Series;
        else
            delete Series;
    }
    int WithPoints = 0;
    for (QXYSeries *Series : Drawn) {
        // The ring series is not a line, so the cast gives null and its markers stay as set.
        // Points matter most for a single test, since a line with one point has no segment to
        // show; from 60 points on they are left out.
        if (auto *Line = qobject_cast<QLineSeries *>(Series))
            Line->setPointsVisible(Line->count() < 60 && Line->pen().style() == Qt::SolidLine); // averages only
        // The legend has markers for a series only once it belongs to the chart, so adding it
        // comes before hiding them.
        m_chart->addSeries(Series);
        const bool HasPoints = Series->count() > 0;
        // Counts the series with something to show, since an average without points is still added
        // to the chart.
        WithPoints += HasPoints ? 1 : 0;
        for (QLegendMarker *Marker : m_chart->legend()->markers(Series))
            Marker->setVisible(HasPoints); // an empty direction is not named
    }
    // Which line is which only needs saying when there are two.
    m_chart->legend()->setVisible(WithPoints > 1);
    auto *X = new QDateTimeAxis;
    X->setFormat(QStringLiteral("dd/MM/yy"));
    X->setTickCount(5);
    if (First.isValid()) {
        // A single test still gets a day around it to be drawn in.
        const bool OnePoint = First == Last;
        // 43200 seconds is half a day: a lone test at 12:00 gets an axis from 00:00 that day to
        // 00:00 the next. With no test drawn, no range is set.
        X->setRange((OnePoint ? First.addSecs(-43200) : First).toLocalTime(),
                    (OnePoint ? Last.addSecs(43200) : Last).toLocalTime());
    }
    auto *Y = new QValueAxis;
    // Leaves a tenth of headroom, so a peak of 1000 asks for 1100; applyNiceNumbers() then adjusts
    // the range to round tick values.
    Y->setRange(0, MaxY * 1.1);
    Y->applyNiceNumbers();
    Y->setLabelFormat(QStringLiteral("%.0f"));
    m_chart->addAxis(X, Qt::AlignBottom);
    m_chart->addAxis(Y, Qt::AlignLeft);
    // A series can be attached only to axes its chart already has, so this loop comes after both
    // addAxis() calls.
    for (QXYSeries *Series : Drawn) {
        Series->attachAxis(X);
        Series->attachAxis(Y);
    }
}

// Problems come before notices, the writer's before the store's, and the result of the last export
// comes last. The count and the file path appear only when there is none of these.
void THistoryWindow::ShowStatus()
{
    QStringList Parts;
    if (m_writer && !m_writer->Problem().isEmpty())
        Parts << m_writer->Problem();
    if (!m_store->Problem().isEmpty())
        Parts << m_store->Problem();
    if (m_writer && !m_writer->Notice().isEmpty())
        Parts << m_writer->Notice();
    if (!m_store->Notice().isEmpty())
        Parts << m_store->Notice();
    if (!m_problem.isEmpty())
        Parts << m_problem;
    if (Parts.isEmpty())
        Parts << QStringLiteral("%1 testes guardados em %2")
                     .arg(m_store->Count(CurrentHost()))
                     .arg(QDir::toNativeSeparators(m_store->FilePath()));
    Status->setText(Parts.join(u'\n'));
}

QList<int64_t> THistoryWindow::SelectedIds() const
{
    QList<int64_t> Ids;
    // Rows are turned into ids at once, because a refresh or a new sort can put other tests in the
    // same rows.
    for (const QModelIndex &Index : Table->selectionModel()->selectedRows())
        Ids << m_model->IdAt(Index.row());
    return Ids;
}

void THistoryWindow::ExportCsv()
{
    // Taken before the file is chosen, so a table refreshed meanwhile does not change what is
    // exported. With no row selected the list is empty and, as in the chart's query, restricts
    // nothing: the chosen server's tests are exported.
    const QList<int64_t> Ids = SelectedIds();
    const QString Path = AskSaveFileName(this, QStringLiteral("Exportar CSV"), QStringLiteral("quindral-historico.csv"),
                                         QStringLiteral("Ficheiros CSV (*.csv)"));
    if (Path.isEmpty())
        return;
    const QList<THistoryRecord> Records = m_store->List({CurrentHost(), 0, Ids});
    QString Error;
    // Despite its name, m_problem receives the success message as well. It stays in the status
    // through later refreshes, until another export replaces it or a deletion clears it.
    if (WriteHistoryCsv(Path, Records, Error))
        m_problem = QStringLiteral("%1 testes exportados para %2").arg(Records.size()).arg(QDir::toNativeSeparators(Path));
    else
        m_problem = QStringLiteral("Não foi possível escrever %1: %2").arg(QDir::toNativeSeparators(Path), Error);
    ShowStatus();
}

void THistoryWindow::DeleteSelected()
{
    const QList<int64_t> Ids = SelectedIds();
    // An empty list means no restriction when records are listed, so it must not go on to a
    // deletion.
    if (Ids.isEmpty())
        return;
    TMessageBoxRequest Box;
    Box.Text = Ids.size() == 1 ? QStringLiteral("Apagar o teste seleccionado do histórico?")
                               : QStringLiteral("Apagar os %1 testes seleccionados do histórico?").arg(Ids.size());
    Box.Caption = QStringLiteral("Quindral");
    Box.Icon = TMsgIcon::Question;
    Box.Buttons = TMsgButtons::YesNo;
    if (ShowMessageBox(Box) != TMsgResult::Yes)
        return;
    // Drops the last export's message, which would otherwise keep the new count out of the status
    // line.
    m_problem.clear();
    m_store->Remove(Ids);
    // Reloads the table, the server list and the chart, and ends with ShowStatus(), which shows
    // any problem the store reports.
    Refresh();
}

QWidget *THistoryWindow::OpenChart(int Row)
{
    // Loaded by id from the store, not from the table's cells, which hold display text. If there
    // is no record, the status is rewritten to show what the store reports, and the caller gets
    // null.
    const std::optional<THistoryRecord> Record = m_store->Load(m_model->IdAt(Row));
    if (!Record) {
        ShowStatus();
        return nullptr;
    }
    auto *Window = new TSavedChartWindow(*Record, TSpeedChart::ConnectionLinesRemembered(), this);
    Window->show();
    return Window;
}
