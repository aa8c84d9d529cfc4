#include "app/speedchart.h"

#include <QChart>
#include <QFont>
#include <QGraphicsItem>
#include <QGraphicsSimpleTextItem>
#include <QImage>
#include <QLineSeries>
#include <QPainter>
#include <QSettings>
#include <QLocale>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

namespace {

// "###0.###": no thousands separator, at most three decimals, no trailing
// zeros. The ticks are multiples of 1, 2 or 5 times a power of ten and y is in
// whole KB/s (at most seven digits), so %.7g writes every label that way. The
// chart localizes it: the decimal mark is the number locale's.
const char *const AxisLabelFormat = "%.7g";

QFont ChartTitleFont()
{
    QFont Font(QStringLiteral("Arial"));
    Font.setStyleHint(QFont::SansSerif);
    Font.setPixelSize(11); // 8 points on a 96 dpi screen
    return Font;
}

// Changes range and tick interval in the order that never asks, even for a
// moment, a wide range to be cut at a fine interval (thousands of ticks).
void SetAxisRange(QValueAxis *Axis, double Min, double Max)
{
    const double Interval = TSpeedChart::NiceTickInterval(Max - Min);
    if (Interval >= Axis->tickInterval()) {
        Axis->setTickInterval(Interval);
        Axis->setRange(Min, Max);
    } else {
        Axis->setRange(Min, Max);
        Axis->setTickInterval(Interval);
    }
}

// Where Qt Charts stacks a line series: above the plot area, grid and axes.
constexpr qreal LineZValue = 4;
// The latency: over the connections' lines, under the total.
constexpr qreal LatencyLineZValue = LineZValue - 0.25;
const QColor LatencyColour(0x00, 0x80, 0x00);
// The connections' lines: under the total, over the grid.
constexpr qreal ConnectionLineZValue = LineZValue - 0.5;

// Ten connections at most; none of them red or blue, which are the totals'.
const QColor ConnectionColours[] = {QColor(0x1f, 0x77, 0xb4), QColor(0x2c, 0xa0, 0x2c), QColor(0xff, 0x7f, 0x0e),
                                    QColor(0x94, 0x67, 0xbd), QColor(0x17, 0xbe, 0xcf), QColor(0x8c, 0x56, 0x4b),
                                    QColor(0xe3, 0x77, 0xc2), QColor(0xbc, 0xbd, 0x22), QColor(0x00, 0x00, 0x80),
                                    QColor(0x7f, 0x7f, 0x7f)};

// The series as a line inside the plot area, in the axes' current ranges,
// segment by segment as Qt Charts draws a solid line, clipped as it clips.
// Points that fall in one pixel column are drawn as that column's first, lowest,
// highest and last point, in their order: each column covers the same heights
// as with every segment drawn (pixel for pixel the same line until the points
// outnumber the columns), at a cost bounded by the chart's width.
class TSpeedLineItem : public QGraphicsItem
{
public:
    TSpeedLineItem(QChart *Chart, const QLineSeries *Series, const QValueAxis *AxisX, const QValueAxis *AxisY)
        : QGraphicsItem(Chart)
        , m_series(Series)
        , m_axisX(AxisX)
        , m_axisY(AxisY)
    {
        setZValue(LineZValue);
    }

    void SetArea(const QRectF &Area)
    {
        prepareGeometryChange();
        m_area = Area;
    }

    QRectF boundingRect() const override { return m_area; }

    void paint(QPainter *Painter, const QStyleOptionGraphicsItem *, QWidget *) override
    {
        const QList<QPointF> Points = m_series->points();
        const double MinX = m_axisX->min();
        const double MinY = m_axisY->min();
        const double SpanX = m_axisX->max() - MinX;
        const double SpanY = m_axisY->max() - MinY;
        if (Points.size() < 2 || m_area.isEmpty() || !(SpanX > 0) || !(SpanY > 0))
            return;
        const double ScaleX = m_area.width() / SpanX;
        const double ScaleY = m_area.height() / SpanY;
        const auto Map = [&](const QPointF &P) {
            return QPointF(m_area.left() + (P.x() - MinX) * ScaleX, m_area.bottom() - (P.y() - MinY) * ScaleY);
        };

        QList<QPointF> Vertices;
        Vertices.reserve(std::min<qsizetype>(Points.size(), 4 * qsizetype(m_area.width()) + 8));
        // The current column's first, lowest, highest and last point (indexes).
        qsizetype First = 0, Low = 0, High = 0, Last = 0;
        double Column = 0;
        const auto EndColumn = [&] {
            const qsizetype Middle[2] = {std::min(Low, High), std::max(Low, High)};
            qsizetype Previous = First;
            Vertices << Map(Points[First]);
            for (qsizetype I : {Middle[0], Middle[1], Last}) {
                if (I != Previous)
                    Vertices << Map(Points[I]);
                Previous = I;
            }
        };
        for (qsizetype I = 0; I < Points.size(); ++I) {
            const double C = std::floor(m_area.left() + (Points[I].x() - MinX) * ScaleX);
            if (I == 0 || C != Column) {
                if (I > 0)
                    EndColumn();
                Column = C;
                First = Low = High = I;
            }
            if (Points[I].y() < Points[Low].y())
                Low = I;
            if (Points[I].y() > Points[High].y())
                High = I;
            Last = I;
        }
        EndColumn();

        Painter->save();
        // Half a pixel wider, as Qt Charts clips: a line along an edge keeps its width.
        Painter->setClipRect(m_area.adjusted(-0.5, -0.5, 0.5, 0.5));
        Painter->setPen(m_series->pen());
        Painter->setBrush(Qt::NoBrush);
        for (qsizetype I = 1; I < Vertices.size(); ++I)
            Painter->drawLine(Vertices[I - 1], Vertices[I]);
        Painter->restore();
    }

private:
    const QLineSeries *m_series;
    const QValueAxis *m_axisX;
    const QValueAxis *m_axisY;
    QRectF m_area;
};

} // namespace

const QColor TSpeedChart::UploadColour(0x00, 0x00, 0xff);

QColor TSpeedChart::TotalColour(TTransferDirection Direction)
{
    return Direction == TTransferDirection::Upload ? UploadColour : QColor(Qt::red);
}

TSpeedChart::TSpeedChart(QWidget *Parent)
    : QChartView(Parent)
{
    m_chart = new QChart;
    m_chart->legend()->hide();
    m_chart->setBackgroundRoundness(0);
    m_chart->setDropShadowEnabled(false);
    m_chart->setBackgroundBrush(palette().window());
    m_chart->setPlotAreaBackgroundVisible(false);

    // Qt's own chart title is always centred; ours sits at the left.
    m_title = new QGraphicsSimpleTextItem(m_chart);
    SetCaption(TTransferDirection::Download);
    m_title->setFont(ChartTitleFont());
    m_title->setBrush(Qt::black);
    m_title->setPos(8, 4);
    m_chart->setMargins(QMargins(4, int(m_title->boundingRect().height()) + 2, 8, 2));

    // Not added to the chart: TSpeedLineItem draws it (see the header).
    m_series = new QLineSeries(this);
    m_series->setPen(QPen(TotalColour(TTransferDirection::Download), 2));
    m_series->setPointsVisible(false);

    m_axisX = new QValueAxis;
    m_axisX->setMinorTickCount(0);
    m_axisX->setLabelFormat(QLatin1String(AxisLabelFormat));
    m_axisX->setTickType(QValueAxis::TicksDynamic);
    m_axisX->setTickAnchor(0);
    m_axisY = new QValueAxis;
    m_axisY->setLabelFormat(QLatin1String(AxisLabelFormat));
    m_axisY->setTickType(QValueAxis::TicksDynamic);
    m_axisY->setTickAnchor(0);
    m_axisX->setLabelsFont(ChartTitleFont());
    m_axisY->setLabelsFont(ChartTitleFont());
    m_chart->addAxis(m_axisX, Qt::AlignBottom);
    m_chart->addAxis(m_axisY, Qt::AlignLeft);

    AddLineItem(m_series);
    m_uploadSeries = new QLineSeries(this);
    m_uploadSeries->setPen(QPen(TotalColour(TTransferDirection::Upload), 2));
    m_uploadSeries->setPointsVisible(false);
    AddLineItem(m_uploadSeries);
    m_current = m_series;

    m_axisLatency = new QValueAxis;
    m_axisLatency->setLabelFormat(QLatin1String(AxisLabelFormat));
    m_axisLatency->setTickType(QValueAxis::TicksDynamic);
    m_axisLatency->setTickAnchor(0);
    m_axisLatency->setLabelsFont(ChartTitleFont());
    m_axisLatency->setLabelsColor(LatencyColour);
    m_axisLatency->setTitleFont(ChartTitleFont());
    m_axisLatency->setTitleBrush(LatencyColour);
    m_axisLatency->setTitleText(QStringLiteral("Latência (ms)"));
    m_axisLatency->setGridLineVisible(false);
    m_axisLatency->setVisible(false);
    m_chart->addAxis(m_axisLatency, Qt::AlignRight);
    m_latencySeries = new QLineSeries(this);
    m_latencySeries->setPen(QPen(LatencyColour, 1.5));
    m_latencyItem = AddLineItem(m_latencySeries, m_axisLatency);
    m_latencyItem->setZValue(LatencyLineZValue);
    m_latencyItem->setVisible(false);

    // The view gives up the chart it made for itself without deleting it.
    QChart *const Replaced = chart();
    setChart(m_chart);
    delete Replaced;
    setRubberBand(QChartView::NoRubberBand);
    setDragMode(QGraphicsView::NoDrag);
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    SetNumberLocale(QLocale::system());
    Clear();
}

// An item of ours drawing Series, owned by the chart, redrawn whenever the
// points, the pen or a range change.
QGraphicsItem *TSpeedChart::AddLineItem(QLineSeries *Series)
{
    return AddLineItem(Series, m_axisY);
}

QGraphicsItem *TSpeedChart::AddLineItem(QLineSeries *Series, QValueAxis *AxisY)
{
    auto *Line = new TSpeedLineItem(m_chart, Series, m_axisX, AxisY);
    Line->SetArea(m_chart->plotArea());
    connect(m_chart, &QChart::plotAreaChanged, Series, [Line](const QRectF &Area) { Line->SetArea(Area); });
    const auto Redraw = [Line] { Line->update(); };
    connect(Series, &QXYSeries::pointAdded, this, Redraw);
    connect(Series, &QXYSeries::pointRemoved, this, Redraw);
    connect(Series, &QXYSeries::pointsRemoved, this, Redraw);
    connect(Series, &QXYSeries::pointReplaced, this, Redraw);
    connect(Series, &QXYSeries::pointsReplaced, this, Redraw);
    connect(Series, &QXYSeries::penChanged, this, Redraw);
    connect(m_axisX, &QValueAxis::rangeChanged, Series, Redraw);
    connect(AxisY, &QValueAxis::rangeChanged, Series, Redraw);
    return Line;
}

QColor TSpeedChart::ConnectionColour(int N)
{
    return ConnectionColours[std::max(N - 1, 0) % std::size(ConnectionColours)];
}

void TSpeedChart::AppendConnections(double X, const QList<double> &Ys)
{
    while (m_connectionSeries.size() < Ys.size()) {
        auto *Series = new QLineSeries(this);
        const int N = int(m_connectionSeries.size());
        Series->setPen(QPen(ConnectionColour(N + 1), 1));
        QGraphicsItem *Item = AddLineItem(Series);
        Item->setZValue(ConnectionLineZValue);
        Item->setVisible(m_connectionLinesVisible);
        m_connectionSeries << Series;
        m_connectionItems << Item;
    }
    for (int i = 0; i < Ys.size(); ++i)
        m_connectionSeries[i]->append(X, Ys[i]);
}

namespace {

const char *const ConnectionLinesKey = "chart/connectionLines";
const char *const LatencyKey = "chart/measureLatency";
// Named here: the program sets no organization name.
const char *const SettingsName = "Quindral";

} // namespace

bool TSpeedChart::RememberedFlag(const char *Key)
{
    const QSettings Settings{QLatin1String(SettingsName), QLatin1String(SettingsName)};
    return Settings.value(QLatin1String(Key), false).toBool();
}

void TSpeedChart::RememberFlag(const char *Key, bool Value)
{
    QSettings Settings{QLatin1String(SettingsName), QLatin1String(SettingsName)};
    Settings.setValue(QLatin1String(Key), Value);
}

bool TSpeedChart::ConnectionLinesRemembered()
{
    return RememberedFlag(ConnectionLinesKey);
}

void TSpeedChart::RememberConnectionLines(bool Visible)
{
    RememberFlag(ConnectionLinesKey, Visible);
}

bool TSpeedChart::LatencyRemembered()
{
    return RememberedFlag(LatencyKey);
}

void TSpeedChart::RememberLatency(bool On)
{
    RememberFlag(LatencyKey, On);
}

void TSpeedChart::SetLatencyVisible(bool Visible)
{
    m_latencyVisible = Visible;
    m_latencyItem->setVisible(Visible);
    UpdateAxisLatency();
}

void TSpeedChart::AppendLatency(double X, double Ms)
{
    const bool First = m_latencySeries->count() == 0;
    m_latencySeries->append(X, Ms);
    if (Ms > m_maxLatency || First) {
        m_maxLatency = std::max(m_maxLatency, Ms);
        UpdateAxisLatency();
    }
}

// The axis comes with the first point: an empty scale on the right would
// only puzzle.
void TSpeedChart::UpdateAxisLatency()
{
    SetAxisRange(m_axisLatency, 0, m_maxLatency > 0 ? m_maxLatency : 1);
    m_axisLatency->setVisible(m_latencyVisible && m_latencySeries->count() > 0);
}

void TSpeedChart::SetConnectionLinesVisible(bool Visible)
{
    m_connectionLinesVisible = Visible;
    for (QGraphicsItem *Item : std::as_const(m_connectionItems))
        Item->setVisible(Visible);
}

QImage TSpeedChart::RenderImage(const QSize &Size) const
{
    TSpeedChart Copy;
    Copy.SetNumberLocale(m_chart->locale());
    Copy.SetConnectionLinesVisible(m_connectionLinesVisible);
    Copy.SetLatencyVisible(m_latencyVisible);
    for (const QPointF &P : m_latencySeries->points())
        Copy.AppendLatency(P.x(), P.y());
    for (const QPointF &P : m_series->points())
        Copy.Append(P.x(), P.y());
    Copy.SetDirection(TTransferDirection::Upload);
    for (const QPointF &P : m_uploadSeries->points())
        Copy.Append(P.x(), P.y());
    // Every connection's line has a point at every sample.
    const qsizetype Samples = m_connectionSeries.isEmpty() ? 0 : m_connectionSeries.first()->count();
    for (qsizetype j = 0; j < Samples; ++j) {
        QList<double> Ys;
        for (const QLineSeries *Series : m_connectionSeries)
            Ys << (j < Series->count() ? Series->at(j).y() : 0.0);
        Copy.AppendConnections(m_connectionSeries.first()->at(j).x(), Ys);
    }
    Copy.resize(Size);
    Copy.setAttribute(Qt::WA_DontShowOnScreen);
    Copy.show(); // laid out at Size before it is drawn
    return Copy.grab().toImage();
}

void TSpeedChart::SetNumberLocale(const QLocale &Locale)
{
    QLocale WithoutGroups = Locale;
    WithoutGroups.setNumberOptions(Locale.numberOptions() | QLocale::OmitGroupSeparator);
    m_chart->setLocalizeNumbers(true);
    m_chart->setLocale(WithoutGroups);
}

QString TSpeedChart::TitleText() const
{
    return m_title->text();
}

void TSpeedChart::SetCaption(TTransferDirection Direction)
{
    // Two lines whatever the caption: the plot area stays where it was.
    m_title->setText(Direction == TTransferDirection::Upload ? QStringLiteral("Velocidade de upload (KB/s)\n")
                                                             : QStringLiteral("Velocidade de download (KB/s)\n"));
}

void TSpeedChart::Clear()
{
    m_series->clear();
    m_uploadSeries->clear();
    m_current = m_series;
    m_latencySeries->clear();
    m_maxLatency = 0;
    UpdateAxisLatency();
    // The items go with the chart's scene, the series with this view.
    qDeleteAll(m_connectionItems);
    m_connectionItems.clear();
    qDeleteAll(m_connectionSeries);
    m_connectionSeries.clear();
    m_empty = true;
    m_minX = m_maxX = m_maxY = 0;
    UpdateAxisX();
    UpdateAxisY();
}

void TSpeedChart::Append(double X, double Y)
{
    const bool NewMaxY = m_empty ? Y != m_maxY : Y > m_maxY;
    if (m_empty) {
        m_minX = m_maxX = X;
        m_maxY = Y;
    } else {
        m_minX = std::min(m_minX, X);
        m_maxX = std::max(m_maxX, X);
        m_maxY = std::max(m_maxY, Y);
    }
    m_empty = false;
    m_current->append(X, Y);
    UpdateAxisX();
    if (NewMaxY)
        UpdateAxisY();
}

void TSpeedChart::SetDirection(TTransferDirection Direction)
{
    m_current = Direction == TTransferDirection::Upload ? m_uploadSeries : m_series;
}

double TSpeedChart::NiceTickInterval(double Range)
{
    if (!(Range > 0))
        return 1;
    const double Raw = Range / 5;
    const double Magnitude = std::pow(10.0, std::floor(std::log10(Raw)));
    const double Normal = Raw / Magnitude;
    const double Factor = Normal <= 1 ? 1 : Normal <= 2 ? 2 : Normal <= 5 ? 5 : 10;
    return std::max(Factor * Magnitude, 0.001);
}

void TSpeedChart::UpdateAxisX()
{
    // A single sample still gets a range one sample wide to be drawn in.
    const double Max = m_maxX > m_minX ? m_maxX : m_minX + 1;
    SetAxisRange(m_axisX, m_minX, Max);
}

void TSpeedChart::UpdateAxisY()
{
    // Fixed at 0 below; the largest value above (one unit while all are 0).
    const double Max = m_maxY > 0 ? m_maxY : 1;
    SetAxisRange(m_axisY, 0, Max);
}
