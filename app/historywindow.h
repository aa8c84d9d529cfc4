#pragma once

#include "history/historystore.h"
#include "speedtest/quantityformat.h"

#include <QWidget>
#include <memory>

class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;
class THistoryModel;
class THistoryWriter;

// "Histórico": the saved tests in a sortable table, the average speed over
// time of one server or all (a line per direction), "Exportar CSV…" of the
// selected tests (or all), "Apagar" of the selected ones after asking, and a
// double-click that opens a test's saved chart. Reads through its own
// connection to the history; the main window's writer tells it of new tests
// and of failures to save.
class THistoryWindow : public QWidget
{
    Q_OBJECT

public:
    // The most recent tests the average chart draws: a trend, not every point.
    static constexpr int ChartPoints = 2000;

    THistoryWindow(THistoryWriter *Writer, const TNumberSeparators &Separators, QWidget *Parent = nullptr);
    ~THistoryWindow() override;

    QComboBox *ServerBox = nullptr;
    QTableView *Table = nullptr;
    QChartView *AverageChart = nullptr;
    QPushButton *ExportButton = nullptr;
    QPushButton *DeleteButton = nullptr;
    QLabel *Status = nullptr;

    THistoryModel *Model() const { return m_model; }
    THistoryStore &Store() { return *m_store; }

    void ExportCsv();
    void DeleteSelected();
    // Opens the saved chart of the table's row; returns the window it opened.
    QWidget *OpenChart(int Row);
    // Reads the history again: the table, the servers and the chart.
    void Refresh();

private:
    QList<int64_t> SelectedIds() const;
    QString CurrentHost() const; // empty: every server
    void FillServers();
    void FillAverageChart();
    void ShowStatus();

    THistoryWriter *m_writer;
    TNumberSeparators m_separators;
    std::unique_ptr<THistoryStore> m_store;
    THistoryModel *m_model = nullptr;
    QChart *m_chart = nullptr;
    QString m_problem; // of the last export, shown with the rest
};
