#pragma once

#include "speedtest/transferdirection.h"

#include <QChartView>

class QChart;
class QGraphicsSimpleTextItem;
class QLineSeries;
class QValueAxis;
class QGraphicsItem;

// The download-speed chart: one red line, x = sample number, y = KB/s. The
// left axis starts at 0 and follows the largest value; the bottom axis follows
// the samples. Both ranges are kept from running extremes, so appending a point
// never walks the points already plotted (a one-hour test has 3600 of them).
//
// The series holds every point but is drawn by an item of our own rather than
// by Qt Charts: Qt Charts recomputes the whole line (path and stroked outline)
// on every added point and again on every axis change, which makes an append
// cost in proportion to the points before it (about 5 ms each at one hour).
// Here an append only asks for a repaint, and the repaint draws at most four
// vertices per pixel column.
//
// An upload's total is drawn in a colour of its own (UploadColour), so that
// a test of both directions reads as the red download followed by the
// upload on one time axis.
//
// It can also draw one thin line per connection, each in its own colour,
// under the red total; those points are kept whether the lines are shown or
// not, so that showing them mid-test draws the whole test.
class TSpeedChart : public QChartView
{
    Q_OBJECT

public:
    explicit TSpeedChart(QWidget *Parent = nullptr);

    QLineSeries *Series() const { return m_series; }
    QValueAxis *AxisX() const { return m_axisX; }
    QValueAxis *AxisY() const { return m_axisY; }
    // The two title lines as shown: the caption and an empty line.
    QString TitleText() const;
    // The caption of a direction's speed; a new chart has the download's.
    // Only a chart of one direction says which: the main window's, which
    // may hold both, keeps the download's.
    void SetCaption(TTransferDirection Direction);

    void Clear();
    // A point of the total of the direction last set (the download after
    // Clear).
    void Append(double X, double Y);
    void SetDirection(TTransferDirection Direction);
    QLineSeries *UploadSeries() const { return m_uploadSeries; }
    // Where the next phase's seconds start: past every point drawn.
    double NextX() const { return m_empty ? 0 : m_maxX + 1; }
    // One point on each connection's line, in connection order; lines are
    // added as connections appear.
    void AppendConnections(double X, const QList<double> &Ys);
    const QList<QLineSeries *> &ConnectionSeries() const { return m_connectionSeries; }
    // The colour of connection N's line (from 1); the window's list of
    // connections uses it too.
    static QColor ConnectionColour(int N);
    static const QColor UploadColour;
    // The colour a direction's total is drawn in: red for the download,
    // UploadColour for the upload; the history's trend uses them too.
    static QColor TotalColour(TTransferDirection Direction);
    void SetConnectionLinesVisible(bool Visible);
    bool ConnectionLinesVisible() const { return m_connectionLinesVisible; }
    // Whether the user last chose to see the connections' lines (QSettings).
    static bool ConnectionLinesRemembered();
    static void RememberConnectionLines(bool Visible);
    // The latency line: milliseconds against an axis on the right, drawn
    // only while shown; its points are kept either way.
    void AppendLatency(double X, double Ms);
    QLineSeries *LatencySeries() const { return m_latencySeries; }
    QValueAxis *AxisLatency() const { return m_axisLatency; }
    void SetLatencyVisible(bool Visible);
    bool LatencyVisible() const { return m_latencyVisible; }
    // Whether the user last chose to measure latency (QSettings; off at first).
    static bool LatencyRemembered();
    static void RememberLatency(bool On);
    // The chart drawn afresh at Size (a copy of this one, same points).
    QImage RenderImage(const QSize &Size) const;
    // The axis labels write their numbers with this locale's decimal mark,
    // without thousands separators; the window gives it the user's.
    void SetNumberLocale(const QLocale &Locale);

    // Step between labelled ticks for a range, 1, 2 or 5 times a power of ten,
    // giving about five intervals.
    static double NiceTickInterval(double Range);

private:
    QGraphicsItem *AddLineItem(QLineSeries *Series);
    QGraphicsItem *AddLineItem(QLineSeries *Series, QValueAxis *AxisY);
    void UpdateAxisX();
    void UpdateAxisY();
    void UpdateAxisLatency();
    static bool RememberedFlag(const char *Key);
    static void RememberFlag(const char *Key, bool Value);

    QChart *m_chart = nullptr;
    QLineSeries *m_series = nullptr;
    QLineSeries *m_uploadSeries = nullptr;
    QLineSeries *m_current = nullptr; // where Append puts its points
    QValueAxis *m_axisX = nullptr;
    QValueAxis *m_axisY = nullptr;
    QGraphicsSimpleTextItem *m_title = nullptr;
    QList<QLineSeries *> m_connectionSeries;
    QList<QGraphicsItem *> m_connectionItems;
    bool m_connectionLinesVisible = false;
    QLineSeries *m_latencySeries = nullptr;
    QValueAxis *m_axisLatency = nullptr;
    QGraphicsItem *m_latencyItem = nullptr;
    bool m_latencyVisible = false;
    double m_maxLatency = 0;
    bool m_empty = true;
    double m_minX = 0;
    double m_maxX = 0;
    double m_maxY = 0;
};
