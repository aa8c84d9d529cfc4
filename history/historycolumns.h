#pragma once

#include <QString>

// The tests table's first columns, in the table's own order: what a table
// model over it sees first, and what a listing reads first. The columns added
// later (the latency ones, insecure, measured_bps) stand after them in the
// order each schema version added them, so a reader finds those by name.
struct THistoryColumns
{
    enum TColumn {
        ColId, ColStartedAt, ColAddress, ColHost, ColPort, ColConnections, ColBytesTotal, ColSeconds,
        ColAverage, ColPeak, ColStopReason, ColProgramVersion, ColStopRuleKind, ColStopRuleValue, ColStable,
        ColSpreadPct, ColumnCount
    };

    // "id, started_at, ...": their names in that order, for a SELECT.
    static QString List();
};
