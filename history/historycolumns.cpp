/*
 * Joins the column names for a SELECT; Names must keep TColumn's order, because those values serve
 * as column positions.
 */
#include "history/historycolumns.h"

#include <QStringList>

namespace {

// A missing name would leave a null pointer at the end.
const char *const Names[THistoryColumns::ColumnCount] = {
    "id", "started_at", "address", "host", "port", "connections", "bytes_total", "seconds",
    "average_bps", "peak_bps", "stop_reason", "program_version", "stop_rule_kind", "stop_rule_value", "stable",
    "spread_pct",
};

} // namespace

QString THistoryColumns::List()
{
    QStringList List;
    for (const char *Name : Names)
        List << QLatin1String(Name);
    return List.join(QStringLiteral(", "));
}
