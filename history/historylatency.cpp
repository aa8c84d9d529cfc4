/*
 * Maps a test's optional latency figures to and from twenty columns of the tests table. One list
 * of names drives the schema step, the column list and the placeholders, while Bind and Read
 * follow its order by hand, so a change of order must be made in all three. THistoryStore puts its
 * own columns first: Save binds those before calling Bind, and RecordAt passes Read the index
 * where the latency ones begin.
 */
#include "history/historylatency.h"

#include "history/sqlvalue.h"

#include <QSqlQuery>
#include <QVariant>

namespace {

// In the order they are bound and read. The confidence is never null for a
// test that probed, so a null there means "no latency".
const char *const Columns[] = {
    "latency_confidence", "latency_idle_ms",     "latency_idle_count", "latency_loaded_ms",
    "latency_low_ms",     "latency_high_ms",     "latency_jitter_ms",  "latency_count",
    "latency_increase_ms", "latency_rpm",        "latency_grade",      "latency_noop_ms",
    "latency_noop_low_ms", "latency_noop_high_ms", "latency_noop_count", "latency_kernel_ms",
    "latency_kernel_low_ms", "latency_kernel_high_ms", "latency_kernel_count", "latency_ended_because",
};

// Read finds a value by comparing names over these two lists, so one missing here would be saved
// but not recognised when read back.
const TLatencyConfidence Confidences[] = {TLatencyConfidence::Low, TLatencyConfidence::Medium,
                                          TLatencyConfidence::High};
const TLatencyGrade Grades[] = {TLatencyGrade::APlus, TLatencyGrade::A, TLatencyGrade::B,
                                TLatencyGrade::C,     TLatencyGrade::D, TLatencyGrade::F};

std::optional<double> RealAt(const QSqlQuery &Query, int Column)
{
    return OptionalDouble(Query.value(Column));
}

// Fills four placeholders even without a spread, with three nulls and a count of 0, so that the
// values bound next still land in their own columns.
void BindSpread(QSqlQuery &Query, const std::optional<TLatencySpread> &Spread)
{
    Query.addBindValue(SqlValue(Spread ? std::optional(Spread->MedianMs) : std::nullopt));
    Query.addBindValue(SqlValue(Spread ? std::optional(Spread->LowMs) : std::nullopt));
    Query.addBindValue(SqlValue(Spread ? std::optional(Spread->HighMs) : std::nullopt));
    Query.addBindValue(Spread ? Spread->Count : 0);
}

// The median alone tells whether a spread was saved, since an absent one has a count of 0, not
// null.
std::optional<TLatencySpread> SpreadAt(const QSqlQuery &Query, int Column)
{
    const std::optional<double> Median = RealAt(Query, Column);
    if (!Median)
        return std::nullopt;
    return TLatencySpread{*Median, Query.value(Column + 1).toDouble(), Query.value(Column + 2).toDouble(),
                          Query.value(Column + 3).toInt()};
}

} // namespace

// Migrate runs this only on a file at version 3. A name added to Columns would not reach files
// already past that step, so a new column needs a migration of its own.
bool THistoryLatency::AddColumns(QSqlQuery &Query)
{
    for (const char *Column : Columns) {
        const QString Name = QLatin1String(Column);
        // The type follows from the name: latency_noop_count is INTEGER, latency_grade is TEXT,
        // and latency_rpm, which matches neither test, is REAL.
        const QLatin1String Type = Name.endsWith(QLatin1String("_count")) ? QLatin1String("INTEGER")
            : Name == QLatin1String("latency_confidence") || Name == QLatin1String("latency_grade")
                || Name == QLatin1String("latency_ended_because")
            ? QLatin1String("TEXT")
            : QLatin1String("REAL");
        if (!Query.exec(QStringLiteral("ALTER TABLE tests ADD COLUMN %1 %2").arg(Name, Type)))
            return false;
    }
    return Query.exec(QStringLiteral("ALTER TABLE samples ADD COLUMN latency_ms REAL"));
}

QString THistoryLatency::ColumnList()
{
    QString List;
    for (const char *Column : Columns)
        List += QStringLiteral(", ") + QLatin1String(Column);
    return List;
}

QString THistoryLatency::Placeholders()
{
    return QStringLiteral(", ?").repeated(int(std::size(Columns)));
}

void THistoryLatency::Bind(QSqlQuery &Query, const std::optional<TLatencyFigures> &Figures)
{
    const TLatencyFigures F = Figures.value_or(TLatencyFigures{});
    // Without figures this null is what Read goes by; the counts below are bound as plain numbers
    // even then.
    Query.addBindValue(Figures ? QVariant(TLatencyFigures::ConfidenceName(F.Confidence))
                               : QVariant(QMetaType(QMetaType::QString)));
    Query.addBindValue(SqlValue(F.IdleMs));
    Query.addBindValue(F.IdleCount);
    Query.addBindValue(SqlValue(F.LoadedMs));
    Query.addBindValue(SqlValue(F.LoadedLowMs));
    Query.addBindValue(SqlValue(F.LoadedHighMs));
    Query.addBindValue(SqlValue(F.JitterMs));
    Query.addBindValue(F.LoadedCount);
    Query.addBindValue(SqlValue(F.IncreaseMs));
    Query.addBindValue(SqlValue(F.Rpm));
    Query.addBindValue(F.Grade ? QVariant(TLatencyFigures::GradeName(*F.Grade)) : QVariant(QMetaType(QMetaType::QString)));
    BindSpread(Query, F.Noop);
    BindSpread(Query, F.Kernel);
    Query.addBindValue(SqlText(F.EndedBecause));
}

// AppProbe has no column: RecordAt sets it afterwards from the address's scheme.
std::optional<TLatencyFigures> THistoryLatency::Read(const QSqlQuery &Query, int First)
{
    const QVariant Confidence = Query.value(First);
    if (Confidence.isNull())
        return std::nullopt;
    TLatencyFigures F;
    // A word this program does not know (a later version's) reads as the lowest.
    for (TLatencyConfidence C : Confidences)
        if (TLatencyFigures::ConfidenceName(C) == Confidence.toString())
            F.Confidence = C;
    F.IdleMs = RealAt(Query, First + 1);
    F.IdleCount = Query.value(First + 2).toInt();
    F.LoadedMs = RealAt(Query, First + 3);
    F.LoadedLowMs = RealAt(Query, First + 4);
    F.LoadedHighMs = RealAt(Query, First + 5);
    F.JitterMs = RealAt(Query, First + 6);
    F.LoadedCount = Query.value(First + 7).toInt();
    F.IncreaseMs = RealAt(Query, First + 8);
    F.Rpm = RealAt(Query, First + 9);
    for (TLatencyGrade G : Grades)
        if (TLatencyFigures::GradeName(G) == Query.value(First + 10).toString())
            F.Grade = G;
    // A spread takes four columns, so this one covers 11 to 14 and the next 15 to 18, leaving 19
    // for EndedBecause.
    F.Noop = SpreadAt(Query, First + 11);
    F.Kernel = SpreadAt(Query, First + 15);
    F.EndedBecause = Query.value(First + 19).toString();
    return F;
}
