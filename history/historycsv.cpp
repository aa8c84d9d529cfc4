/*
 * Turns history records into CSV text and saves it as one file. WriteHistoryCsv puts the header
 * first, then one row per record in the order given, each ended by a line feed. Header and row are
 * separate lists matched only by position, so a column must be added to both at the same place.
 */
#include "history/historycsv.h"

#include <QSaveFile>
#include <QStringList>

namespace {

// RFC 4180: a field with a comma, a quote or a line break is quoted, its
// quotes doubled. Addresses may hold any of them.
QString CsvField(const QString &Text)
{
    if (!Text.contains(u',') && !Text.contains(u'"') && !Text.contains(u'\n') && !Text.contains(u'\r'))
        return Text;
    QString Quoted = Text;
    // Inner quotes are doubled before the outer pair is added, or that pair would be doubled too:
    // a"b becomes "a""b".
    Quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + Quoted + u'"';
}

} // namespace

QString HistoryCsvHeader()
{
    return QStringLiteral("id,started_at,address,host,port,connections,bytes_total,seconds,average_bps,peak_bps,"
                          "stop_reason,program_version,stop_rule_kind,stop_rule_value,stable,spread_pct,"
                          "measured_bps,direction,thresholds,family,min_rate_bps");
}

QString HistoryCsvRow(const THistoryRecord &R)
{
    // An absent optional value becomes an empty field, which keeps it distinct from a measured 0.
    // QString::number ignores the locale and writes a decimal point, so numbers need no quoting:
    // 12.5 seconds gives 12.500.
    return QStringList{QString::number(R.Id),
                       R.StartedAt.toUTC().toString(Qt::ISODateWithMs),
                       CsvField(R.Address),
                       CsvField(R.Host),
                       QString::number(R.Port),
                       QString::number(R.Connections),
                       QString::number(R.BytesTotal),
                       QString::number(R.Seconds, 'f', 3),
                       R.AverageRate ? QString::number(*R.AverageRate) : QString(),
                       QString::number(R.PeakRate),
                       CsvField(R.StopReason),
                       CsvField(R.ProgramVersion),
                       R.StopRuleKind,
                       R.StopRuleValue ? QString::number(*R.StopRuleValue, 'g', 15) : QString(),
                       R.Stable ? QString(*R.Stable ? QStringLiteral("true") : QStringLiteral("false")) : QString(),
                       R.SpreadPct ? QString::number(*R.SpreadPct, 'f', 2) : QString(),
                       R.MeasuredRate ? QString::number(*R.MeasuredRate) : QString(),
                       CsvField(R.Direction),
                       CsvField(R.Thresholds),
                       CsvField(R.Family),
                       R.MinRateBps ? QString::number(*R.MinRateBps, 'g', 15) : QString()}
        .join(u',');
}

bool WriteHistoryCsv(const QString &Path, const QList<THistoryRecord> &Records, QString &Error)
{
    // Written whole or not at all: an export cut short by a full disk leaves
    // no half file that looks complete.
    QSaveFile File(Path);
    if (!File.open(QIODevice::WriteOnly | QIODevice::Text)) {
        Error = File.errorString();
        return false;
    }
    QByteArray Bytes = (HistoryCsvHeader() + u'\n').toUtf8();
    for (const THistoryRecord &R : Records)
        Bytes += (HistoryCsvRow(R) + u'\n').toUtf8();
    // QSaveFile writes to a temporary file that replaces Path only in commit(). After a short
    // write commit() is not reached, and an earlier file at Path stays as it was. Error is set
    // only on failure.
    if (File.write(Bytes) != Bytes.size() || !File.commit()) {
        Error = File.errorString();
        return false;
    }
    return true;
}
