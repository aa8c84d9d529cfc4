#pragma once

#include "speedtest/quantityformat.h"

#include <QStringList>
#include <optional>

struct TLatencyFigures;
struct TServerLatency;

// Milliseconds as the summary shows them: three decimals below 1 ms, two
// below 10 ms, one below 1000 ms, none above; "-" for none.
QString FormatMs(std::optional<double> Ms, const TNumberSeparators &Separators);
// The same number without its unit, for a column headed in milliseconds.
QString MsNumber(double Ms, const TNumberSeparators &Separators);

// A server's connect latency in a listing of the server list: its
// milliseconds, or "inacessível".
QString ConnectLatencyText(const TServerLatency &Server, const TNumberSeparators &Separators);

// The figures in one short run of text, for a line of a listing:
// "latência 0,45 ms / 69,2 ms com carga, nota C, 867 RPM".
QString LatencyBrief(const TLatencyFigures &Figures, const TNumberSeparators &Separators);

// The latency figures as lines of plain text, after the summary's own.
QStringList LatencyLines(const TLatencyFigures &Figures, const TNumberSeparators &Separators);
