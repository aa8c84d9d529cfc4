#pragma once

#include <QString>

// The running program's own version and the comparison with the version the
// server directory announces.

// The program's file version as "%d.%d.%d.%d" (major, minor, release, build),
// or the empty string when the build carries no version.
QString GetExeVersion();

// The N-th field (from 1) of S split at Sep: "1.2.3.4" gives "3" for N = 3,
// "1..3" gives "" for N = 2, and any N past the last field gives "".
QString ExtractField(QString S, QChar Sep, int N);

// S as a signed 32-bit integer, or Default when it is empty or not a valid
// integer. Leading spaces and a sign are accepted.
int StrToIntDef(const QString &S, int Default);

// True when Remote is newer than Local, comparing the four dotted fields as
// numbers in order; a missing or invalid field counts as 0, so "2" is newer
// than "1.1.0.0" and "1.10.0.0" is newer than "1.9.0.0".
bool IsNewerVersion(const QString &Remote, const QString &Local);
