#pragma once

#include "history/historycolumns.h"
#include "speedtest/quantityformat.h"

#include <QIdentityProxyModel>
#include <QSqlDatabase>

class QSqlTableModel;

// The saved tests as the history window's table shows them: a model on the
// tests table (rows fetched as they are scrolled to, sorted by SQLite on its
// indexes, never copied whole), and a proxy that writes each column in the
// user's terms: local date and time, direction, KB/s, sizes, seconds, how it
// ended.
class THistoryModel : public QIdentityProxyModel
{
    Q_OBJECT

public:
    // The columns of the tests table, in its order; those added later
    // (latency, insecure, measured_bps, direction) are found by name.
    using TColumn = THistoryColumns::TColumn;
    using enum THistoryColumns::TColumn;

    THistoryModel(const QSqlDatabase &Database, const TNumberSeparators &Separators, QObject *Parent = nullptr);

    // Only the tests of Host; every test when empty.
    void SetHost(const QString &Host);
    // Reads the table again (after a save or a removal).
    void Refresh();
    int64_t IdAt(int Row) const;
    // Columns the window hides: kept for the rows' identity and the export.
    static bool IsHidden(int Column);
    // Of the latency columns (after ColumnCount, found by name) the window
    // shows the loaded latency, with its grade; the rest stay for the export.
    bool IsHiddenLatency(int Column) const;
    int LatencyColumn() const { return m_latencyColumn; }
    // The rate over each test's measured time, shown beside the average.
    int MeasuredColumn() const { return m_measuredColumn; }
    // Which way the test's data went, "Download" or "Upload".
    int DirectionColumn() const { return m_directionColumn; }

    QVariant data(const QModelIndex &Index, int Role) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;
    void sort(int Column, Qt::SortOrder Order) override;
    Qt::ItemFlags flags(const QModelIndex &Index) const override;

private:
    QSqlTableModel *m_table;
    TNumberSeparators m_separators;
    int m_latencyColumn = -1; // latency_loaded_ms
    int m_gradeColumn = -1;   // latency_grade
    int m_measuredColumn = -1; // measured_bps
    int m_directionColumn = -1; // direction
};
