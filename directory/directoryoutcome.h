#pragma once

#include <QString>

// How a directory fetch ended, told to its view once, after the entries have
// been handed over one by one and (on success) one of them selected. A value,
// so that each view decides what to make of it: the window shows its boxes,
// the command line writes lines on stderr and picks its exit code.
struct TDirectoryOutcome
{
    // What the user is told when the fetch or the reading of the file failed;
    // empty when the directory was read.
    QString Failure;
    // The download page of a newer version that the directory announces;
    // empty when it announces none (and always after a failure).
    QString NewVersionUrl;

    bool Failed() const { return !Failure.isEmpty(); }
    bool NewVersionAnnounced() const { return !NewVersionUrl.isEmpty(); }

    static TDirectoryOutcome FetchFailed()
    {
        return {QStringLiteral("Não foi possível obter lista de ftps para teste a partir do servidor."), QString()};
    }
    // The announcement of a newer version, in the program's words.
    static QString NewVersionText() { return QStringLiteral("Está disponível uma nova versão do Quindral!"); }
};
