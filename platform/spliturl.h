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

// `url` with the password of its credentials replaced by `mask`, the rest as
// it was typed; unchanged when SplitUrl would find no password in it.
QString MaskUrlPassword(const QString &url, const QString &mask);
