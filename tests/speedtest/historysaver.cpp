// A second program writing the history: saves Count tests into the history
// of Folder as fast as it can, so that a test can run two of it at once.
// Usage: historysaver FOLDER COUNT TAG; exits 1 with the reason on a failure.

#include "history/historystore.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication Application(argc, argv);
    const QStringList Args = QCoreApplication::arguments();
    if (Args.size() != 4)
        return 2;
    THistoryStore Store(Args[1]);
    const int Count = Args[2].toInt();
    for (int i = 0; i < Count; ++i) {
        THistoryRecord Record;
        Record.StartedAt = QDateTime::currentDateTimeUtc();
        Record.Address = QStringLiteral("ftp://127.0.0.1/%1/%2.bin").arg(Args[3]).arg(i);
        Record.Host = Args[3];
        Record.Port = 21;
        Record.Connections = 2;
        Record.StopReason = QStringLiteral("stopped");
        for (uint32_t s = 0; s < 30; ++s)
            Record.Samples << THistorySample{s, s * 1000u, 1000u, std::nullopt, {int64_t(s) * 400, int64_t(s) * 600}, std::nullopt};
        if (!Store.Save(Record)) {
            std::fprintf(stderr, "%s\n", qPrintable(Store.Problem()));
            return 1;
        }
    }
    return 0;
}
