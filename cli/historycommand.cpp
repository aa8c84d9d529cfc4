/*
 * Runs one query against the saved tests and sends the result to a CSV file or, as JSON, CSV or
 * text lines, to Out. RunHistoryCommand copies the options into a THistoryQuery, lets
 * THistoryStore fetch the records, and hands each one to JsonLine, HistoryCsvRow or TextLine.
 * Messages go to Err, so Out carries nothing but records and the CSV header. The store reports
 * trouble through Problem(), which is read when opening fails and again after List().
 */
#include "cli/historycommand.h"

#include "cli/latencyjson.h"

#include "history/historycsv.h"
#include "history/historystore.h"
#include "speedtest/latencytext.h"
#include "speedtest/quantityformat.h"
#include "speedtest/summarytext.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// JSON numbers are doubles: exact up to 2^53 bytes, which no test reaches.
QJsonValue Number(uint64_t Value)
{
    return QJsonValue(double(Value));
}

// Missing optional figures take two forms. Those in the initializer list keep their key and become
// null, since a default QJsonValue is null, while latency, thresholds and min_rate_bps are left
// out altogether.
QString JsonLine(const THistoryRecord &R)
{
    // toUTC() makes started_at end in Z. A record with no rule kind gets a null stop_rule; one
    // with a kind but no value gets a value of 0.
    QJsonObject Object{
        {QStringLiteral("id"), double(R.Id)},
        {QStringLiteral("started_at"), R.StartedAt.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("address"), R.Address},
        {QStringLiteral("host"), R.Host},
        {QStringLiteral("port"), R.Port},
        {QStringLiteral("connections"), R.Connections},
        {QStringLiteral("direction"), R.Direction},
        {QStringLiteral("family"), R.Family},
        {QStringLiteral("interface"), R.Interface},
        {QStringLiteral("source"), R.Source},
        {QStringLiteral("bytes_total"), Number(R.BytesTotal)},
        {QStringLiteral("seconds"), R.Seconds},
        {QStringLiteral("average_bps"), R.AverageRate ? Number(*R.AverageRate) : QJsonValue()},
        {QStringLiteral("measured_bps"), R.MeasuredRate ? Number(*R.MeasuredRate) : QJsonValue()},
        {QStringLiteral("peak_bps"), Number(R.PeakRate)},
        {QStringLiteral("stop_reason"), R.StopReason},
        {QStringLiteral("program_version"), R.ProgramVersion},
        {QStringLiteral("stop_rule"), R.StopRuleKind.isEmpty()
                                          ? QJsonValue()
                                          : QJsonObject{{QStringLiteral("kind"), R.StopRuleKind},
                                                        {QStringLiteral("value"), R.StopRuleValue.value_or(0)}}},
        {QStringLiteral("stable"), R.Stable ? QJsonValue(*R.Stable) : QJsonValue()},
        {QStringLiteral("spread_pct"), R.SpreadPct ? QJsonValue(*R.SpreadPct) : QJsonValue()},
        {QStringLiteral("insecure"), R.Insecure},
    };
    if (R.Latency)
        Object.insert(QStringLiteral("latency"), LatencyJson(*R.Latency));
    if (!R.Thresholds.isEmpty())
        Object.insert(QStringLiteral("thresholds"), R.Thresholds);
    if (R.MinRateBps)
        Object.insert(QStringLiteral("min_rate_bps"), *R.MinRateBps);
    return QString::fromUtf8(QJsonDocument(Object).toJson(QJsonDocument::Compact));
}

QString TextLine(const THistoryRecord &R, const TNumberSeparators &Sep)
{
    // The first arg() call fills %1 and %2 together, the next two each fill the lowest marker
    // left, %3 then %4, and the last fills %5 to %9, so the calls must stay in marker order.
    // Seconds keeps three decimals: 10.5 prints as 10.500.
    const QString Line = QStringLiteral("%1 | %2:%3 | %4 ligações | média %5 | medida %6 | %7 | %8 s | %9")
                             .arg(R.StartedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), R.Host)
                             .arg(R.Port)
                             .arg(R.Connections)
                             .arg(R.AverageRate ? FormatRate(*R.AverageRate, Sep) : QStringLiteral("Tempo insuficiente"),
                                  MeasuredRateText(R.MeasuredRate, Sep), FormatSize(int64_t(R.BytesTotal), Sep),
                                  QString::number(R.Seconds, 'f', 3), StopReasonText(R.StopReason));
    QString Whole = R.Latency ? Line + QStringLiteral(" | ") + LatencyBrief(*R.Latency, Sep) : Line;
    // An empty Thresholds adds nothing; any value other than exactly "met" prints as not met.
    if (!R.Thresholds.isEmpty())
        Whole += R.Thresholds == QLatin1String("met") ? QStringLiteral(" | limiares cumpridos")
                                                      : QStringLiteral(" | limiares não cumpridos");
    return Whole;
}

// Whether the listing is narrowed to some of the tests.
bool Chosen(const THistoryOptions &Options)
{
    // Limit is left out, so a listing narrowed only by its limit still gets the empty-history
    // message when no record comes back.
    return !Options.Server.isEmpty() || Options.Since.isValid() || Options.Until.isValid()
        || !Options.Direction.isEmpty();
}

} // namespace

int RunHistoryCommand(const THistoryOptions &Options, QTextStream &Out, QTextStream &Err)
{
    THistoryStore Store;
    if (!Store.Notice().isEmpty())
        Err << Store.Notice() << '\n';
    if (!Store.IsOpen()) {
        Err << Store.Problem() << '\n';
        return 1;
    }
    THistoryQuery Query;
    Query.Host = Options.Server;
    Query.Limit = Options.Limit;
    Query.Since = Options.Since;
    Query.Until = Options.Until;
    Query.Direction = Options.Direction;
    const QList<THistoryRecord> Records = Store.List(Query);
    // An empty list does not tell a failed read from a history without matches, so Problem() is
    // checked before the records are used.
    if (!Store.Problem().isEmpty()) {
        Err << Store.Problem() << '\n';
        return 1;
    }

    // An export path takes precedence over Format: the records go to the file, nothing is written
    // to Out, and even the success line goes to Err.
    if (!Options.ExportPath.isEmpty()) {
        QString Error;
        if (!WriteHistoryCsv(Options.ExportPath, Records, Error)) {
            Err << QStringLiteral("Não foi possível escrever %1: %2").arg(QDir::toNativeSeparators(Options.ExportPath), Error)
                << '\n';
            return 1;
        }
        Err << QStringLiteral("%1 testes exportados para %2").arg(Records.size()).arg(QDir::toNativeSeparators(Options.ExportPath))
            << '\n';
        return 0;
    }

    switch (Options.Format) {
    case TCliOptions::TFormat::Json:
        for (const THistoryRecord &R : Records)
            Out << JsonLine(R) << '\n';
        break;
    case TCliOptions::TFormat::Csv:
        Out << HistoryCsvHeader() << '\n';
        for (const THistoryRecord &R : Records)
            Out << HistoryCsvRow(R) << '\n';
        break;
    case TCliOptions::TFormat::Text: {
        const TNumberSeparators Sep = SystemNumberSeparators();
        for (const THistoryRecord &R : Records)
            Out << TextLine(R, Sep) << '\n';
        // Only the text format explains an empty result, and the exit code stays 0. JSON then
        // prints nothing, and CSV just its header.
        if (Records.isEmpty())
            Err << (Chosen(Options) ? QStringLiteral("Nenhum teste do histórico corresponde à escolha.")
                                    : QStringLiteral("O histórico está vazio."))
                << '\n';
        break;
    }
    }
    return 0;
}
