/*
 * Parses the command line, then either answers at once with text, a usage error or the history, or
 * runs a test inside Qt's event loop and returns its result as the exit code.
 */
#include "cli/clioptions.h"
#include "cli/clirunner.h"
#include "cli/historycommand.h"
#include "directory/thupdate.h"
#include "platform/version.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication Application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quindral-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUINDRAL_VERSION));

    QTextStream Out(stdout);
    QTextStream Err(stderr);
    const TCliParse Parsed = ParseCommandLine(QCoreApplication::arguments());
    switch (Parsed.Outcome) {
    case TCliParse::TOutcome::Print:
        Out << Parsed.Text;
        return 0;
    case TCliParse::TOutcome::UsageError:
        Err << "quindral-cli: " << Parsed.Text << '\n';
        return TCliRunner::ExitUsage;
    case TCliParse::TOutcome::History:
        return RunHistoryCommand(Parsed.History, Out, Err);
    case TCliParse::TOutcome::Run:
        break;
    }

    int Result = 0;
    {
        // The last argument is false when stdout is a pipe or a file.
        TCliRunner Runner(Parsed.Options, Out, Err, ::isatty(STDOUT_FILENO) == 1);
        QObject::connect(&Runner, &TCliRunner::Done, &Application, &QCoreApplication::exit, Qt::QueuedConnection);
        // Queued, so Begin runs once exec() is processing events; an exit() called before that
        // would have no loop to end. Done's argument becomes the value exec() returns.
        QMetaObject::invokeMethod(&Runner, &TCliRunner::Begin, Qt::QueuedConnection);
        Result = QCoreApplication::exec();
        // A directory fetch still running ends before what it reports to goes.
        thupdate::Shutdown();
    }
    return Result;
}
