#pragma once

#include "cli/clioptions.h"

#include <QTextStream>

// quindral-cli history: the saved tests, newest first, on stdout as text,
// JSON Lines or CSV, or all of them into a CSV file with --export. Exit 0,
// or 1 when the history cannot be read or the file written.
int RunHistoryCommand(const THistoryOptions &Options, QTextStream &Out, QTextStream &Err);
