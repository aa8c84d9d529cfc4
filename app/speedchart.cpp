#include "speedchart.h"

#include <QChart>
#include <QFont>
#include <QGraphicsSimpleTextItem>
#include <QLineSeries>
#include <QValueAxis>
#include <cmath>

namespace {

// "###0.###": no thousands separator, at most three decimals, no trailing
// zeros. The ticks are multiples of 1, 2 or 5 times a power of ten and y is in
// whole KB/s (at most seven digits), so %.7g writes every label that way.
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

} // namespace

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
    m_title = new QGraphicsSimpleTextItem(QStringLiteral("Velocidade de download (KB/s)\n"), m_chart);
    m_title->setFont(ChartTitleFont());
    m_title->setBrush(Qt::black);
    m_title->setPos(8, 4);
    m_chart->setMargins(QMargins(4, int(m_title->boundingRect().height()) + 2, 8, 2));

    m_series = new QLineSeries;
    m_series->setPen(QPen(Qt::red, 2));
    m_series->setPointsVisible(false);
    m_chart->addSeries(m_series);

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
    m_series->attachAxis(m_axisX);
    m_series->attachAxis(m_axisY);

    setChart(m_chart);
    setRubberBand(QChartView::NoRubberBand);
    setDragMode(QGraphicsView::NoDrag);
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Clear();
}

QString TSpeedChart::TitleText() const
{
    return m_title->text();
}

void TSpeedChart::Clear()
{
    m_series->clear();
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
    m_series->append(X, Y);
    UpdateAxisX();
    if (NewMaxY)
        UpdateAxisY();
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
