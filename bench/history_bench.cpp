// How the history holds up when large: fills a history with N saved tests
// (100,000 by default, each with a 30-second chart of 4 connections), then
// times (1) opening the history window until it is on screen with its table,
// servers and average chart, (2) sorting its table by each column and
// filtering by a server, (3) saving one more test into it: a one-hour test of
// 10 connections (3600 samples), the largest a user makes, on the window's
// thread as the writer's thread does, and the same save of a 30-second test.
//
//   history_bench [tests, default 100000] [--keep DIR]
//
// Run it with QT_QPA_PLATFORM=offscreen (or under Xvfb). Filling takes most of
// the run; --keep DIR fills DIR once and reuses it on the next runs.

#include "app/historymodel.h"
#include "app/historywindow.h"
#include "history/historystore.h"
#include "platform/version.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

THistoryRecord MadeUp(int I, uint32_t Seconds, int Connections)
{
    static const QString Hosts[] = {QStringLiteral("ftp.example.org"), QStringLiteral("speedtest.example.net"),
                                    QStringLiteral("mirror.example.pt"), QStringLiteral("ftp.example.com"),
                                    QStringLiteral("files.example.de")};
    THistoryRecord R;
    R.StartedAt = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC).addSecs(qint64(I) * 1800 + I % 977);
    R.Host = Hosts[I % 5];
    R.Address = QStringLiteral("ftp://%1/pub/1GB.bin").arg(R.Host);
    R.Port = 21;
    R.Connections = Connections;
    const uint64_t Rate = 1000000 + uint64_t(I % 1000) * 7919;
    R.Seconds = Seconds + 0.25;
    R.BytesTotal = Rate * Seconds;
    R.AverageRate = I % 13 == 0 ? std::nullopt : std::optional<uint64_t>(Rate);
    R.PeakRate = Rate + Rate / 10;
    R.StopReason = I % 4 == 0 ? QStringLiteral("stopped") : QStringLiteral("limit");
    R.ProgramVersion = QStringLiteral(QUINDRAL_VERSION);
    for (uint32_t S = 0; S < Seconds; ++S) {
        QList<int64_t> Bytes;
        for (int C = 0; C < Connections; ++C)
            Bytes << int64_t(S * Rate / uint64_t(Connections));
        R.Samples << THistorySample{S, S * Rate, Rate, S > 5 ? std::optional<uint64_t>(Rate) : std::nullopt, Bytes, std::nullopt};
    }
    return R;
}

double Ms(const QElapsedTimer &Timer)
{
    return double(Timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication Application(argc, argv);
    const QStringList Args = QApplication::arguments();
    const int Tests = Args.size() > 1 && !Args[1].startsWith(QLatin1String("--")) ? Args[1].toInt() : 100000;
    QTemporaryDir Temporary;
    const int KeepAt = int(Args.indexOf(QStringLiteral("--keep")));
    const QString Folder = KeepAt > 0 && KeepAt + 1 < Args.size() ? Args[KeepAt + 1] : Temporary.path();
    qputenv("QUINDRAL_DATA_DIR", Folder.toLocal8Bit());

    {
        THistoryStore Store;
        const int64_t Have = Store.Count();
        if (Have < Tests) {
            QElapsedTimer Fill;
            Fill.start();
            for (int I = int(Have); I < Tests; ++I) {
                if (!Store.Save(MadeUp(I, 30, 4))) {
                    std::fprintf(stderr, "%s\n", qPrintable(Store.Problem()));
                    return 1;
                }
            }
            std::printf("filled %d tests in %.1f s\n", Tests - int(Have), Ms(Fill) / 1000);
        }
        QSqlQuery Query(Store.Database());
        Query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        std::printf("history: %lld tests, %.1f MiB\n", static_cast<long long>(Store.Count()),
                    double(QFileInfo(Store.FilePath()).size()) / 1048576.0);
    }

    for (int Round = 0; Round < 3; ++Round) {
        QElapsedTimer Open;
        Open.start();
        THistoryWindow Window(nullptr, TNumberSeparators());
        Window.show();
        if (!QTest::qWaitForWindowExposed(&Window, 10000))
            return 1;
        QApplication::processEvents();
        const double OpenMs = Ms(Open);
        std::printf("round %d: open (table, servers, chart, first paint) %.1f ms; rows fetched %d\n", Round, OpenMs,
                    Window.Table->model()->rowCount());

        const int Columns[] = {THistoryModel::ColHost, THistoryModel::ColAverage, THistoryModel::ColBytesTotal,
                               THistoryModel::ColSeconds, THistoryModel::ColStopReason, THistoryModel::ColStartedAt};
        for (int Column : Columns) {
            for (Qt::SortOrder Order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
                QElapsedTimer Sort;
                Sort.start();
                Window.Table->sortByColumn(Column, Order);
                Window.Table->repaint();
                std::printf("  sort by %-10s %-4s %7.1f ms\n",
                            qPrintable(Window.Table->model()->headerData(Column, Qt::Horizontal).toString()),
                            Order == Qt::AscendingOrder ? "asc" : "desc", Ms(Sort));
            }
        }
        QElapsedTimer Filter;
        Filter.start();
        Window.ServerBox->setCurrentIndex(2);
        Window.Table->repaint();
        std::printf("  filter by server %.1f ms\n", Ms(Filter));
    }

    THistoryStore Store;
    for (const auto &[Seconds, Connections] : {std::pair<uint32_t, int>{3600, 10}, {30, 4}}) {
        const THistoryRecord Record = MadeUp(Tests + 1, Seconds, Connections);
        for (int Round = 0; Round < 3; ++Round) {
            QElapsedTimer Save;
            Save.start();
            if (!Store.Save(Record))
                return 1;
            std::printf("save of a %u-second test of %d connections into %lld tests: %.1f ms\n", Seconds, Connections,
                        static_cast<long long>(Store.Count() - 1), Ms(Save));
        }
    }
    return 0;
}
