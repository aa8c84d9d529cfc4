#pragma once

#include <QString>

// The parts of an address such as ftp://user:pass@host:port/dir/file.
// Every part is empty when absent; the scheme is in lower case.
struct TUrlParts
{
    QString Proto;
    QString User;
    QString Pass;
    QString Host;
    QString Port;
    QString Path;
};

TUrlParts SplitUrl(const QString &url);
