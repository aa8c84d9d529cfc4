#pragma once

#include "platform/failure.h"

#include <QString>

// How a directory fetch ended, told to its view once, after the entries have
// been handed over one by one and (on success) one of them selected. A value,
// so that each view decides what to make of it: the window shows its boxes,
// the command line writes lines on stderr and picks its exit code.
struct TDirectoryOutcome
{
    // What went wrong and what the user is told of it when the fetch or the
    // reading of the file failed; kind None when the directory was read.
    TFailure Failure;
    // The download page of a newer version that the directory announces;
    // empty when it announces none (and always after a failure).
    QString NewVersionUrl;

    bool Failed() const { return Failure.Failed(); }
    bool NewVersionAnnounced() const { return !NewVersionUrl.isEmpty(); }

    // One text for every kind: the user can do nothing different about any.
    static TDirectoryOutcome FetchFailed(TFailureKind Kind)
    {
        return {TFailure{Kind, QStringLiteral("Não foi possível obter lista de ftps para teste a partir do servidor.")},
                QString()};
    }
    // The announcement of a newer version, in the program's words.
    static QString NewVersionText() { return QStringLiteral("Está disponível uma nova versão do Quindral!"); }
};
