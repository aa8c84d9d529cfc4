// The history window over a store the test fills, in a temporary data
// folder: the table and its sorting, each test's direction, the server
// filter and its chart (a line per direction), the export, the removal after
// asking, a saved chart in its test's direction, the writer's failure in the
// status; and the main window saving what it ran.

#include "app/historymodel.h"
#include "app/historywindow.h"
#include "app/savedchart.h"
#include "app/savefiledialog.h"
#include "app/speedchart.h"
#include "history/historywriter.h"
#include "messageboxrecorder.h"
#include "platform/tick.h"
#include "probeform.h"
#include "privatesettings.h"

#include <QAction>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

namespace {

THistoryRecord Saved(int Day, const QString &Host, std::optional<uint64_t> Average, const QString &Reason)
{
    THistoryRecord R;
    R.StartedAt = QDateTime(QDate(2024, 5, Day), QTime(8, 30, 15), Qt::UTC);
    R.Address = QStringLiteral("ftp://%1/f.bin").arg(Host);
    R.Host = Host;
    R.Port = 21;
    R.Connections = 2;
    R.BytesTotal = 209715200;
    R.Seconds = 10.46;
    R.AverageRate = Average;
    R.PeakRate = 25000000;
    R.StopReason = Reason;
    R.ProgramVersion = QStringLiteral("1.1.0.0");
    R.Samples = {THistorySample{0, 0, 0, std::nullopt, {0, 0}, std::nullopt},
                 THistorySample{1, 307200, 307200, std::nullopt, {102400, 204800}, std::nullopt},
                 THistorySample{2, 409600, 102400, std::nullopt, {204800, 204800}, std::nullopt}};
    return R;
}

QStringList Column(const QTableView *Table, int C)
{
    QStringList Cells;
    for (int Row = 0; Row < Table->model()->rowCount(); ++Row)
        Cells << Table->model()->index(Row, C).data().toString();
    return Cells;
}

// The headers of the columns shown, in their order on screen.
QStringList ShownHeaders(const QTableView *Table)
{
    QStringList Shown;
    for (int Visual = 0; Visual < Table->model()->columnCount(); ++Visual) {
        const int C = Table->horizontalHeader()->logicalIndex(Visual);
        if (!Table->isColumnHidden(C))
            Shown << Table->model()->headerData(C, Qt::Horizontal).toString();
    }
    return Shown;
}

// After the three downloads of every test: uploads on 4 May (a, 500 KB/s),
// 5 May (b, 250 KB/s) and 7 May (c, 100 KB/s), and a download between them
// on 6 May (a, 1500 KB/s).
bool SaveBothDirections()
{
    THistoryStore Store;
    const auto Save = [&Store](int Day, const char *Host, uint64_t Average, const char *Direction) {
        THistoryRecord R = Saved(Day, QLatin1String(Host), Average, QStringLiteral("limit"));
        R.Direction = QLatin1String(Direction);
        return Store.Save(R).has_value();
    };
    return Save(4, "a.example", 512000, "upload") && Save(5, "b.example", 256000, "upload")
        && Save(6, "a.example", 1536000, "download") && Save(7, "c.example", 102400, "upload");
}

QLineSeries *TrendLine(const THistoryWindow &Window, int N)
{
    return static_cast<QLineSeries *>(Window.AverageChart->chart()->series().at(N));
}

} // namespace

class TstHistoryWindow : public QObject
{
    Q_OBJECT

    TPrivateSettings m_privateSettings; // before any QSettings of the test

private:
    std::unique_ptr<QTemporaryDir> m_dir;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QSettings{QStringLiteral("Quindral"), QStringLiteral("Quindral")}.clear();
    }

    // Each test its own history: a, a (no average), b, on 1, 2, 3 May.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        qputenv("QUINDRAL_DATA_DIR", m_dir->path().toLocal8Bit());
        THistoryStore Store;
        QVERIFY(Store.Save(Saved(1, QStringLiteral("a.example"), 2048000, QStringLiteral("limit"))));
        QVERIFY(Store.Save(Saved(2, QStringLiteral("a.example"), std::nullopt, QStringLiteral("stopped"))));
        QVERIFY(Store.Save(Saved(3, QStringLiteral("b.example"), 1024000, QStringLiteral("closed"))));
    }

    void cleanup()
    {
        SetSaveFileNameHandler(nullptr);
        ResetTickCount();
    }

    void tableNewestFirstAndSortable()
    {
        THistoryWindow Window(nullptr, TNumberSeparators());
        Window.show();
        QCOMPARE(Window.windowTitle(), QStringLiteral("Histórico"));
        QTableView *T = Window.Table;
        QCOMPARE(Column(T, THistoryModel::ColHost), (QStringList{"b.example", "a.example", "a.example"}));
        QCOMPARE(Column(T, THistoryModel::ColAverage), (QStringList{"1,000.00 KB/s", "Tempo insuficiente", "1.95 MB/s"}));
        QCOMPARE(Column(T, THistoryModel::ColConnections), (QStringList{"2", "2", "2"}));
        QCOMPARE(Column(T, THistoryModel::ColBytesTotal), (QStringList{"200.00 MB", "200.00 MB", "200.00 MB"}));
        QCOMPARE(Column(T, THistoryModel::ColSeconds), (QStringList{"10.5 s", "10.5 s", "10.5 s"}));
        QCOMPARE(Column(T, THistoryModel::ColStopReason),
                 (QStringList{"fechado", "interrompido", "limite de bytes atingido"}));
        QVERIFY(!T->model()->index(0, THistoryModel::ColStartedAt).data().toString().isEmpty());
        QStringList Headers;
        for (int C = 0; C < THistoryModel::ColumnCount; ++C)
            if (!T->isColumnHidden(C))
                Headers << T->model()->headerData(C, Qt::Horizontal).toString();
        QCOMPARE(Headers, (QStringList{"Data e hora", "Servidor", "Ligações", "Total", "Duração", "Média", "Fim"}));

        T->sortByColumn(THistoryModel::ColAverage, Qt::DescendingOrder);
        QCOMPARE(Column(T, THistoryModel::ColAverage), (QStringList{"1.95 MB/s", "1,000.00 KB/s", "Tempo insuficiente"}));
        T->sortByColumn(THistoryModel::ColStartedAt, Qt::AscendingOrder);
        QCOMPARE(Column(T, THistoryModel::ColHost), (QStringList{"a.example", "a.example", "b.example"}));
        QCOMPARE(Window.Status->text(), QStringLiteral("3 testes guardados em %1/history.sqlite").arg(m_dir->path()));
    }

    // Each test's rate over its measured time, in its own column beside the
    // average; "-" for one in which nothing arrived.
    void measuredColumnBesideTheAverage()
    {
        THistoryRecord R = Saved(4, QStringLiteral("c.example"), std::nullopt, QStringLiteral("completed"));
        R.MeasuredRate = 2000000;
        QVERIFY(THistoryStore().Save(R));
        THistoryWindow Window(nullptr, TNumberSeparators());
        QTableView *T = Window.Table;
        const auto *Model = static_cast<const THistoryModel *>(T->model());
        QCOMPARE(Column(T, Model->MeasuredColumn()), (QStringList{"1.91 MB/s", "-", "-", "-"}));
        QCOMPARE(ShownHeaders(T).mid(5, 4), (QStringList{"Duração", "Média", "Medida", "Latência"}));
    }

    // Each test's direction in words, beside the server; sorted like the rest.
    void directionColumnBesideTheServer()
    {
        QVERIFY(SaveBothDirections());
        THistoryWindow Window(nullptr, TNumberSeparators());
        QTableView *T = Window.Table;
        const int C = Window.Model()->DirectionColumn();
        QVERIFY(C >= THistoryModel::ColumnCount);
        QCOMPARE(Window.Model()->headerData(C, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Direção"));
        QCOMPARE(ShownHeaders(T).mid(0, 4), (QStringList{"Data e hora", "Servidor", "Direção", "Ligações"}));
        QCOMPARE(Column(T, C),
                 (QStringList{"Upload", "Download", "Upload", "Upload", "Download", "Download", "Download"}));
        QCOMPARE(Column(T, THistoryModel::ColHost), (QStringList{"c.example", "a.example", "b.example", "a.example",
                                                                 "b.example", "a.example", "a.example"}));
        T->sortByColumn(C, Qt::DescendingOrder);
        QCOMPARE(Column(T, C),
                 (QStringList{"Upload", "Upload", "Upload", "Download", "Download", "Download", "Download"}));
        Window.ServerBox->setCurrentIndex(Window.ServerBox->findText(QStringLiteral("c.example")));
        QCOMPARE(Column(T, C), (QStringList{"Upload"}));
    }

    // A direction this version has no word for (a newer one saved it) is
    // shown as saved, and drawn on neither direction's line.
    void unknownDirectionShownAsSaved()
    {
        {
            THistoryStore Store;
            QSqlQuery Query(Store.Database());
            QVERIFY(Query.exec(QStringLiteral("UPDATE tests SET direction = 'sideways' WHERE host = 'b.example'")));
        }
        THistoryWindow Window(nullptr, TNumberSeparators());
        QCOMPARE(Column(Window.Table, Window.Model()->DirectionColumn()),
                 (QStringList{"sideways", "Download", "Download"}));
        QCOMPARE(TrendLine(Window, 0)->points(), (QList<QPointF>{{1714552215000.0, 2000}}));
        QCOMPARE(TrendLine(Window, 1)->points(), QList<QPointF>());
    }

    // One line per direction, each with only its own tests, oldest first:
    // a download's rate is never joined to an upload's. The legend says
    // which is which when both are drawn.
    void trendPerDirection_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QList<QPointF>>("downloads");
        QTest::addColumn<QList<QPointF>>("uploads");
        QTest::addColumn<bool>("legend");
        QTest::newRow("every server")
            << QString() << QList<QPointF>{{1714552215000.0, 2000}, {1714725015000.0, 1000}, {1714984215000.0, 1500}}
            << QList<QPointF>{{1714811415000.0, 500}, {1714897815000.0, 250}, {1715070615000.0, 100}} << true;
        QTest::newRow("a.example") << QStringLiteral("a.example")
                                   << QList<QPointF>{{1714552215000.0, 2000}, {1714984215000.0, 1500}}
                                   << QList<QPointF>{{1714811415000.0, 500}} << true;
        QTest::newRow("c.example: uploads alone") << QStringLiteral("c.example") << QList<QPointF>()
                                                  << QList<QPointF>{{1715070615000.0, 100}} << false;
    }

    void trendPerDirection()
    {
        QFETCH(QString, host);
        QFETCH(QList<QPointF>, downloads);
        QFETCH(QList<QPointF>, uploads);
        QFETCH(bool, legend);
        QVERIFY(SaveBothDirections());
        THistoryWindow Window(nullptr, TNumberSeparators());
        Window.show();
        if (!host.isEmpty())
            Window.ServerBox->setCurrentIndex(Window.ServerBox->findText(host));
        QCOMPARE(Window.AverageChart->chart()->series().size(), 2);
        QCOMPARE(TrendLine(Window, 0)->name(), QStringLiteral("Download"));
        QCOMPARE(TrendLine(Window, 0)->pen().color(), QColor(0xff, 0x00, 0x00));
        QCOMPARE(TrendLine(Window, 0)->points(), downloads);
        QCOMPARE(TrendLine(Window, 1)->name(), QStringLiteral("Upload"));
        QCOMPARE(TrendLine(Window, 1)->pen().color(), QColor(0x00, 0x00, 0xff));
        QCOMPARE(TrendLine(Window, 1)->points(), uploads);
        QCOMPARE(Window.AverageChart->chart()->legend()->isVisible(), legend);
    }

    // One server: its rows, and its tests with an average on the chart.
    void serverFilter()
    {
        THistoryWindow Window(nullptr, TNumberSeparators());
        QCOMPARE(Window.ServerBox->count(), 3);
        QCOMPARE(Window.ServerBox->itemText(0), QStringLiteral("Todos"));
        const auto Points = [&Window] {
            return static_cast<QLineSeries *>(Window.AverageChart->chart()->series().first())->points().size();
        };
        QCOMPARE(Points(), 2);
        QVERIFY(!Window.AverageChart->chart()->legend()->isVisible()); // downloads alone
        Window.ServerBox->setCurrentIndex(Window.ServerBox->findText(QStringLiteral("a.example")));
        QCOMPARE(Column(Window.Table, THistoryModel::ColHost), (QStringList{"a.example", "a.example"}));
        QCOMPARE(Points(), 1);
        const auto *Line = static_cast<QLineSeries *>(Window.AverageChart->chart()->series().first());
        QCOMPARE(Line->at(0).y(), 2000.0);
        QCOMPARE(Window.Status->text(), QStringLiteral("2 testes guardados em %1/history.sqlite").arg(m_dir->path()));
    }

    void exportSelectionOrAll_data()
    {
        QTest::addColumn<bool>("select");
        QTest::addColumn<int>("lines");
        QTest::newRow("the selected row") << true << 2;
        QTest::newRow("nothing selected: all") << false << 4;
    }

    void exportSelectionOrAll()
    {
        QFETCH(bool, select);
        QFETCH(int, lines);
        const QString Path = m_dir->filePath(QStringLiteral("out.csv"));
        SetSaveFileNameHandler([&](const QString &, const QString &, const QString &) { return Path; });
        THistoryWindow Window(nullptr, TNumberSeparators());
        if (select)
            Window.Table->selectRow(0);
        Window.ExportButton->click();
        QFile File(Path);
        QVERIFY(File.open(QIODevice::ReadOnly));
        const QList<QByteArray> Rows = File.readAll().split('\n');
        QCOMPARE(Rows.size(), lines + 1); // the last line break
        // The thresholds field is empty, none were given; the family after
        // it is the system's choice.
        QCOMPARE(Rows[1], QByteArray("3,2024-05-03T08:30:15.000Z,ftp://b.example/f.bin,b.example,21,2,209715200,"
                                     "10.460,1024000,25000000,closed,1.1.0.0,,,,,,download,,any"));
        QCOMPARE(Window.Status->text(), QStringLiteral("%1 testes exportados para %2").arg(lines - 1).arg(Path));
    }

    // "Apagar" asks first; No keeps the rows, Yes removes them and their samples.
    void deleteAsksFirst()
    {
        QList<TMessageBoxRequest> Asked;
        TMsgResult Answer = TMsgResult::No;
        SetMessageBoxHandler([&](const TMessageBoxRequest &Box) {
            Asked << Box;
            return Answer;
        });
        THistoryWindow Window(nullptr, TNumberSeparators());
        Window.Table->selectRow(0);
        Window.Table->selectionModel()->select(Window.Table->model()->index(1, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
        Window.DeleteButton->click();
        QCOMPARE(Asked.size(), 1);
        QCOMPARE(Asked[0].Text, QStringLiteral("Apagar os 2 testes seleccionados do histórico?"));
        QCOMPARE(Asked[0].Buttons, TMsgButtons::YesNo);
        QCOMPARE(Window.Table->model()->rowCount(), 3);
        Answer = TMsgResult::Yes;
        Window.DeleteButton->click();
        SetMessageBoxHandler(nullptr);
        QCOMPARE(Column(Window.Table, THistoryModel::ColHost), (QStringList{"a.example"}));
        QCOMPARE(Window.Store().Count(), 1);
        QCOMPARE(Window.ServerBox->count(), 2); // b.example has no test left
    }

    // The saved chart draws the samples as the window did, with a line per
    // connection when the user shows them.
    void doubleClickOpensSavedChart()
    {
        TSpeedChart::RememberConnectionLines(true);
        THistoryWindow Window(nullptr, TNumberSeparators());
        auto *Chart = qobject_cast<TSavedChartWindow *>(Window.OpenChart(0));
        QVERIFY(Chart);
        QCOMPARE(Chart->Chart->Series()->points(), (QList<QPointF>{{0, 0}, {1, 300}, {2, 100}}));
        QCOMPARE(Chart->Chart->ConnectionSeries().size(), 2);
        QCOMPARE(Chart->Chart->ConnectionSeries()[0]->points(), (QList<QPointF>{{0, 0}, {1, 100}, {2, 100}}));
        QCOMPARE(Chart->Chart->ConnectionSeries()[1]->points(), (QList<QPointF>{{0, 0}, {1, 200}, {2, 0}}));
        QVERIFY(Chart->Chart->ConnectionLinesVisible());
        TSpeedChart::RememberConnectionLines(false);
    }

    // The saved chart says which way its test went and draws the total in
    // that direction's colour; a direction this version has no name for
    // (a newer one saved it) is drawn as a download.
    void savedChartInItsDirection_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("onUploadLine");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("download") << QStringLiteral("download") << QStringLiteral("Velocidade de download (KB/s)\n")
                                  << false << QColor(0xff, 0x00, 0x00);
        QTest::newRow("upload") << QStringLiteral("upload") << QStringLiteral("Velocidade de upload (KB/s)\n") << true
                                << QColor(0x00, 0x00, 0xff);
        QTest::newRow("unknown: as a download") << QStringLiteral("sideways")
                                                << QStringLiteral("Velocidade de download (KB/s)\n") << false
                                                << QColor(0xff, 0x00, 0x00);
    }

    void savedChartInItsDirection()
    {
        QFETCH(QString, direction);
        QFETCH(QString, title);
        QFETCH(bool, onUploadLine);
        QFETCH(QColor, colour);
        THistoryRecord R = Saved(4, QStringLiteral("c.example"), 512000, QStringLiteral("limit"));
        R.Direction = direction;
        QVERIFY(THistoryStore().Save(R));
        THistoryWindow Window(nullptr, TNumberSeparators());
        QCOMPARE(Window.Table->model()->index(0, THistoryModel::ColHost).data().toString(), QStringLiteral("c.example"));
        auto *Opened = qobject_cast<TSavedChartWindow *>(Window.OpenChart(0));
        QVERIFY(Opened);
        const TSpeedChart *Chart = Opened->Chart;
        QCOMPARE(Chart->TitleText(), title);
        const QList<QPointF> Total{{0, 0}, {1, 300}, {2, 100}};
        QCOMPARE(Chart->UploadSeries()->points(), onUploadLine ? Total : QList<QPointF>());
        QCOMPARE(Chart->Series()->points(), onUploadLine ? QList<QPointF>() : Total);
        QCOMPARE((onUploadLine ? Chart->UploadSeries() : Chart->Series())->pen().color(), colour);
    }

    // A save that fails shows once, with its reason, in the window's status.
    void writerFailureInStatus()
    {
        QFile Blocker(m_dir->filePath(QStringLiteral("blocker")));
        QVERIFY(Blocker.open(QIODevice::WriteOnly));
        THistoryWriter Writer(m_dir->filePath(QStringLiteral("blocker/data")));
        THistoryWindow Window(&Writer, TNumberSeparators());
        QSignalSpy Problems(&Writer, &THistoryWriter::ProblemChanged);
        Writer.Save(Saved(4, QStringLiteral("c.example"), 1, QStringLiteral("limit")));
        Writer.Save(Saved(5, QStringLiteral("c.example"), 1, QStringLiteral("limit")));
        QTRY_COMPARE_WITH_TIMEOUT(Problems.size(), 1, 5000);
        QTest::qWait(50);
        QCOMPARE(Problems.size(), 1); // the second failure, for the same reason, is not told again
        QCOMPARE(Window.Status->text(), QStringLiteral("Não foi possível criar a pasta do histórico %1: Not a directory.")
                                            .arg(m_dir->filePath(QStringLiteral("blocker/data"))));
    }

    // The main window saves the test it ran, with its samples, off its thread;
    // an open history window shows it.
    void mainWindowSavesItsTest()
    {
        TProbeForm Form;
        THistoryWindow *Window = Form.ShowHistory();
        QCOMPARE(Window->Table->model()->rowCount(), 3);
        SetTickCount(600000, true);
        Form.ComboBox1->setEditText(QStringLiteral("ftp://127.0.0.1/f.bin"));
        Form.SpinEdit1->setValue(2);
        Form.Button1Click();
        AdvanceTickCount(1000);
        Form.Timer1Timer();
        Form.Probe(1)->SetByteCount(5000);
        AdvanceTickCount(1000);
        Form.Timer1Timer();
        Form.Button1Click();
        QTRY_COMPARE_WITH_TIMEOUT(Window->Table->model()->rowCount(), 4, 5000);
        THistoryStore Store;
        const QList<THistoryRecord> Newest = Store.List({QStringLiteral("127.0.0.1"), 0, {}});
        QCOMPARE(Newest.size(), 1);
        QCOMPARE(Newest[0].BytesTotal, 5000u);
        QCOMPARE(Newest[0].StopReason, QStringLiteral("stopped"));
        QCOMPARE(Store.Load(Newest[0].Id)->Samples.size(), 2);
        QCOMPARE(Form.History()->Problem(), QString());
    }

    // A test over before its first whole second is saved with the rate over
    // its time, which the table shows.
    void mainWindowSavesATestShorterThanASecond()
    {
        TProbeForm Form;
        THistoryWindow *Window = Form.ShowHistory();
        SetTickCount(600000, true);
        Form.ComboBox1->setEditText(QStringLiteral("ftp://127.0.0.1/f.bin"));
        Form.SpinEdit1->setValue(1);
        Form.Button1Click();
        Form.Probe(1)->SetByteCount(1000000);
        AdvanceTickCount(500);
        Form.Button1Click();
        QTRY_COMPARE_WITH_TIMEOUT(Window->Table->model()->rowCount(), 4, 5000);
        THistoryStore Store;
        const QList<THistoryRecord> Newest = Store.List({QStringLiteral("127.0.0.1"), 0, {}});
        QCOMPARE(Newest.size(), 1);
        QCOMPARE(Newest[0].MeasuredRate, std::optional<uint64_t>(2000000));
        QCOMPARE(Newest[0].PeakRate, 2000000u);
        QCOMPARE(Store.Load(Newest[0].Id)->Samples.size(), 0);

        const auto *Model = static_cast<const THistoryModel *>(Window->Table->model());
        QCOMPARE(Column(Window->Table, Model->MeasuredColumn()), (QStringList{"1.91 MB/s", "-", "-", "-"}));
    }

    // Closing the window mid-test saves the test as "closed"; the window's
    // end waits for the save, so nothing is lost when the program exits.
    void closingWindowSavesItsTest()
    {
        {
            TProbeForm Form;
            Form.show();
            SetTickCount(600000, true);
            Form.ComboBox1->setEditText(QStringLiteral("ftp://10.0.0.7/f.bin"));
            Form.Button1Click();
            AdvanceTickCount(1000);
            Form.Timer1Timer();
            Form.close();
        }
        THistoryStore Store;
        const QList<THistoryRecord> Saved = Store.List({QStringLiteral("10.0.0.7"), 0, {}});
        QCOMPARE(Saved.size(), 1);
        QCOMPARE(Saved[0].StopReason, QStringLiteral("closed"));
        QCOMPARE(Saved[0].Connections, 4);
    }
};

QTEST_MAIN(TstHistoryWindow)
#include "tst_historywindow.moc"
