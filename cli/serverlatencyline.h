#pragma once

#include "cli/clioptions.h"

#include <QString>

struct TServerLatency;

// One line of `--servers --nearest` on stdout. Text: the address, a tab and
// the connect time in milliseconds with a decimal point (or "inacessível"),
// for cut and sort. JSON: {"type": "server", "address": ..., "connect_ms":
// ... or null, "reachable": ...}.
QString ServerLatencyLine(const TServerLatency &Server, TCliOptions::TFormat Format);
