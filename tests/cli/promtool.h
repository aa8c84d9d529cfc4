#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

// Prometheus's own checker: `promtool check metrics` reads the text on stdin
// and fails on anything the format or the naming lint refuses. Its output,
// empty when all is well, or why it could not run.
struct TPromtoolVerdict
{
    int ExitCode = -1;
    QString Output;
};

inline TPromtoolVerdict CheckWithPromtool(const QByteArray &Text)
{
    QProcess Promtool;
    Promtool.setProcessChannelMode(QProcess::MergedChannels);
    Promtool.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
    TPromtoolVerdict Verdict;
    if (!Promtool.waitForStarted(5000)) {
        Verdict.Output = QStringLiteral("promtool did not start (scripts/install-deps installs prometheus)");
        return Verdict;
    }
    Promtool.write(Text);
    Promtool.closeWriteChannel();
    if (!Promtool.waitForFinished(20000)) {
        Promtool.kill();
        Promtool.waitForFinished(5000);
        Verdict.Output = QStringLiteral("promtool did not end");
        return Verdict;
    }
    Verdict.ExitCode = Promtool.exitStatus() == QProcess::NormalExit ? Promtool.exitCode() : -1;
    Verdict.Output = QString::fromUtf8(Promtool.readAll());
    return Verdict;
}
