#pragma once

#include "speedtest/quantityformat.h"
#include "speedtest/steadiness.h"
#include "speedtest/stopreason.h"

#include <QStringList>
#include <cstdint>
#include <optional>

struct TTestSummary;

// How a test ended, in the words the summary shows ("limite de bytes atingido").
QString StopReasonText(TStopReason Reason);
// The same for a stored name (StopReasonName's word); the name itself when unknown.
QString StopReasonText(const QString &Name);

// Whether the last four one-second rates agreed, with their spread:
// "sim (variação de 2.4 % nos últimos quatro segundos)".
QString SteadinessText(const TSteadiness &Steadiness, const TNumberSeparators &Separators);

// The rate over a test's measured time as the summary and the history list
// write it: "-" when nothing was measured.
QString MeasuredRateText(std::optional<uint64_t> Rate, const TNumberSeparators &Separators);

// The summary of a test as lines of plain text: the address, the figures,
// how it ended ("em curso" while it still runs) and each connection.
// quindral-cli prints it; the window copies it to the clipboard.
QStringList SummaryLines(const TTestSummary &Summary, const TNumberSeparators &Separators, bool Running = false);
