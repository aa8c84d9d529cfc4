/*
 * Builds the latency object used by both the test summary and the history listing. The set of keys
 * is the same each time: Ms turns an unset figure into null, and Spread does so for a whole group
 * of probe figures.
 */
#include "cli/latencyjson.h"

#include "latency/latencyfigures.h"

namespace {

QJsonValue Ms(std::optional<double> Value)
{
    return Value ? QJsonValue(*Value) : QJsonValue(QJsonValue::Null);
}

// Without a value the object still names its method and reports a count of 0, with null for the
// three times.
QJsonObject Spread(const std::optional<TLatencySpread> &Value, const QString &Method)
{
    return QJsonObject{
        {QStringLiteral("method"), Method},
        {QStringLiteral("median_ms"), Value ? QJsonValue(Value->MedianMs) : QJsonValue()},
        {QStringLiteral("low_ms"), Value ? QJsonValue(Value->LowMs) : QJsonValue()},
        {QStringLiteral("high_ms"), Value ? QJsonValue(Value->HighMs) : QJsonValue()},
        {QStringLiteral("count"), Value ? Value->Count : 0},
    };
}

} // namespace

QJsonObject LatencyJson(const TLatencyFigures &F)
{
    // rpm passes through Ms only for its null handling; it is not a time. For kernel, mid(5) drops
    // the field name's first five characters, so tcpi_rtt would become tcp_info_rtt.
    return QJsonObject{
        {QStringLiteral("method"), QStringLiteral("tcp_connect")},
        {QStringLiteral("idle_ms"), Ms(F.IdleMs)},
        {QStringLiteral("idle_count"), F.IdleCount},
        {QStringLiteral("loaded_ms"), Ms(F.LoadedMs)},
        {QStringLiteral("loaded_low_ms"), Ms(F.LoadedLowMs)},
        {QStringLiteral("loaded_high_ms"), Ms(F.LoadedHighMs)},
        {QStringLiteral("jitter_ms"), Ms(F.JitterMs)},
        {QStringLiteral("loaded_count"), F.LoadedCount},
        {QStringLiteral("increase_ms"), Ms(F.IncreaseMs)},
        {QStringLiteral("rpm"), Ms(F.Rpm)},
        {QStringLiteral("grade"), F.Grade ? QJsonValue(TLatencyFigures::GradeName(*F.Grade)) : QJsonValue()},
        {QStringLiteral("confidence"), TLatencyFigures::ConfidenceName(F.Confidence)},
        {QStringLiteral("noop"), Spread(F.Noop, TLatencyFigures::AppProbeMethod(F.AppProbe))},
        {QStringLiteral("kernel"), Spread(F.Kernel, QStringLiteral("tcp_info_") + F.KernelFieldName().mid(5))},
        {QStringLiteral("ended_because"), F.EndedBecause.isEmpty() ? QJsonValue() : QJsonValue(F.EndedBecause)},
    };
}
