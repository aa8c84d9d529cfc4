#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryFile>
#include <QTest>
#include <functional>

// quindral-cli run as a process by the tests of cli/.
struct TCliResult
{
    int ExitCode = -1; // -1: it did not end in time, or crashed
    QByteArray Out;
    QByteArray Err;
    QStringList OutLines() const { return QString::fromUtf8(Out).split(u'\n', Qt::SkipEmptyParts); }
};

// Runs Program (the CLI, or a command that runs it in the end) in
// Environment while this test's event loop keeps serving the servers that
// live in this process. `During` runs once the process has started and may
// wait for something and signal it.
// The JSON lines of stdout whose "type" is Type, in order.
inline QList<QJsonObject> JsonOfType(const TCliResult &R, const QString &Type)
{
    QList<QJsonObject> Found;
    for (const QString &Line : R.OutLines()) {
        const QJsonObject Object = QJsonDocument::fromJson(Line.toUtf8()).object();
        if (Object.value(QLatin1String("type")).toString() == Type)
            Found << Object;
    }
    return Found;
}

inline TCliResult RunProgramIn(const QProcessEnvironment &Environment, const QString &Program,
                               const QStringList &Arguments, const std::function<void(QProcess &)> &During = {})
{
    constexpr int RunTimeoutMs = 60000;
    QProcess Process;
    Process.setProcessEnvironment(Environment);
    Process.start(Program, Arguments);
    TCliResult Result;
    if (!Process.waitForStarted(5000))
        return Result;
    if (During)
        During(Process);
    const bool Ended = QTest::qWaitFor([&Process] { return Process.state() == QProcess::NotRunning; }, RunTimeoutMs);
    if (!Ended) {
        Process.kill();
        Process.waitForFinished(5000);
    }
    Result.Out = Process.readAllStandardOutput();
    Result.Err = Process.readAllStandardError();
    if (Ended && Process.exitStatus() == QProcess::NormalExit)
        Result.ExitCode = Process.exitCode();
    return Result;
}

inline TCliResult RunCliIn(const QProcessEnvironment &Environment, const QStringList &Arguments,
                           const std::function<void(QProcess &)> &During = {})
{
    return RunProgramIn(Environment, QStringLiteral(QUINDRAL_CLI), Arguments, During);
}

// What --format json wrote: a row per second, then the summary.
struct TJsonRun
{
    QList<QJsonObject> Rows;
    QJsonObject Summary;
};

inline TJsonRun ParseJsonRun(const TCliResult &R)
{
    TJsonRun Run;
    for (const QString &Line : R.OutLines()) {
        const QJsonObject Object = QJsonDocument::fromJson(Line.toUtf8()).object();
        if (Object.value(QLatin1String("type")).toString() == QLatin1String("summary"))
            Run.Summary = Object;
        else if (Object.contains(QLatin1String("rate_bps")))
            Run.Rows << Object;
    }
    return Run;
}

// quindral-cli run with Hosts in place of the system's /etc/hosts: the file
// is bind-mounted over it in a mount namespace of the program's own
// (unshare -m), so the machine's stays as it was. Needs root. The program
// keeps the calling thread's network namespace.
inline TCliResult RunCliWithHosts(const QString &Hosts, const QStringList &Arguments)
{
    QTemporaryFile File;
    if (!File.open())
        return {};
    File.write(Hosts.toUtf8());
    File.flush();
    const QStringList Wrapped = QStringList{QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                                            QStringLiteral("mount --bind \"$0\" /etc/hosts && exec \"$@\""),
                                            File.fileName(), QStringLiteral(QUINDRAL_CLI)}
        + Arguments;
    return RunProgramIn(QProcessEnvironment::systemEnvironment(), QStringLiteral("unshare"), Wrapped);
}
