#pragma once

#include "history/historyrecord.h"

#include <QList>
#include <QString>

// Saved tests as CSV, one row each, the same for quindral-cli's listing and
// export and for the history window's "Exportar CSV…": plain bytes and bytes
// per second, times in ISO 8601 UTC, an empty average_bps or measured_bps
// when none, an empty thresholds when none was given. New columns go last, so that a script reading the older ones by
// position still does.
QString HistoryCsvHeader();
QString HistoryCsvRow(const THistoryRecord &Record);
// Writes the header and the rows to Path; false with the reason in Error.
bool WriteHistoryCsv(const QString &Path, const QList<THistoryRecord> &Records, QString &Error);
