#pragma once

#include <QMetaType>
#include <QString>

// Why a test ended.
enum class TStopReason {
    Limit,     // the total passed the byte limit (200 MiB unless asked otherwise)
    Stopped,   // the user stopped it ("Parar", Ctrl+C)
    Closed,    // the window closed while it ran
    Duration,  // the asked-for duration passed, or the stability rule's cap
    Completed, // every connection's chain ended, data arrived and a download finished
    Failed,    // every connection's chain ended and none finished its download, or no data arrived
    Stable,    // the speed settled, under the stability rule
};
Q_DECLARE_METATYPE(TStopReason)

// The stable lower-case name used in machine-readable output.
QString StopReasonName(TStopReason Reason);
