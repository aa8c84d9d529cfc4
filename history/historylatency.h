#pragma once

#include "latency/latencyfigures.h"

#include <QString>
#include <optional>

class QSqlQuery;

// The latency figures' place in the history: columns of the tests table
// (all null for a test that did not probe, and for every test saved before
// they existed) and each second's median in the samples table.
class THistoryLatency
{
public:
    // The schema step that adds them; it runs inside the migration's transaction.
    static bool AddColumns(QSqlQuery &Query);

    // ", latency_idle_ms, ...": the tests table's latency columns, for a
    // SELECT or INSERT column list, and as many ", ?" for its values.
    static QString ColumnList();
    static QString Placeholders();
    // Binds the values in ColumnList's order after the ones bound before.
    static void Bind(QSqlQuery &Query, const std::optional<TLatencyFigures> &Figures);
    // Reads them back from the query's row, starting at column First.
    static std::optional<TLatencyFigures> Read(const QSqlQuery &Query, int First);
};
