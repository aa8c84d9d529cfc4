/*
 * Works out which rule names a test, its figure, its latest end and its wording, all from three
 * settings that may be set together. Kind ranks them, and Value follows Kind, while DeadlineMs and
 * StopRuleText read the settings themselves.
 */
#include "speedtest/stoprule.h"

#include "speedtest/quantityformat.h"

#include <cmath>

TStopRule::TKind TStopRule::Kind() const
{
    if (UntilStable)
        return TKind::Stable;
    if (DurationMs)
        return TKind::Seconds;
    return TKind::Bytes;
}

double TStopRule::Value() const
{
    switch (Kind()) {
    case TKind::Stable:
        return StableCapMs / 1000.0;
    case TKind::Seconds:
        return *DurationMs / 1000.0;
    case TKind::Bytes:
        return double(LimitBytes.value_or(0));
    }
    return 0;
}

// With UntilStable, a duration can only shorten the cap: 10000 gives 10000, 60000 gives 30000. A
// rule of bytes alone has no deadline.
std::optional<uint32_t> TStopRule::DeadlineMs() const
{
    if (UntilStable)
        return DurationMs ? std::min(*DurationMs, StableCapMs) : StableCapMs;
    return DurationMs;
}

TStopRule TStopRule::AfterBytes(uint64_t Bytes)
{
    TStopRule Rule;
    Rule.LimitBytes = Bytes;
    return Rule;
}

TStopRule TStopRule::AfterSeconds(uint32_t Seconds)
{
    TStopRule Rule;
    // A new rule already carries the default byte limit, which would otherwise end the test as
    // well.
    Rule.LimitBytes.reset();
    Rule.DurationMs = Seconds * 1000;
    return Rule;
}

TStopRule TStopRule::WhenStable()
{
    TStopRule Rule;
    Rule.LimitBytes.reset();
    Rule.UntilStable = true;
    return Rule;
}

QString TStopRule::KindName(TKind Kind)
{
    switch (Kind) {
    case TKind::Bytes:
        return QStringLiteral("bytes");
    case TKind::Seconds:
        return QStringLiteral("seconds");
    case TKind::Stable:
        return QStringLiteral("stable");
    }
    return QString();
}

namespace {

// Whole units of 1024 where the size has them ("2 GiB"), else bytes.
QString SizeText(uint64_t Bytes)
{
    const char *const Units[] = {"GiB", "MiB", "KiB"};
    for (int i = 0; i < 3; ++i) {
        const uint64_t Unit = uint64_t(1) << (30 - 10 * i);
        // Only an exact multiple takes a unit: 1610612736 is 1.5 GiB and becomes "1536 MiB". The
        // size check keeps 0 as "0 bytes".
        if (Bytes >= Unit && Bytes % Unit == 0)
            return QStringLiteral("%1 %2").arg(Bytes / Unit).arg(QLatin1String(Units[i]));
    }
    return QStringLiteral("%1 bytes").arg(Bytes);
}

QString SecondsText(uint32_t Ms, const TNumberSeparators &Separators)
{
    QString Number = QString::number(Ms / 1000.0, 'f', Ms % 1000 == 0 ? 0 : 3);
    // Needs the '.' still in place, so it runs before the separator is swapped: 1500 gives
    // "1.500", then "1.5". Whole seconds have no '.', so "10" keeps its zero.
    while (Number.contains(u'.') && Number.endsWith(u'0'))
        Number.chop(1);
    Number.replace(u'.', Separators.Decimal);
    return Ms == 1000 ? QStringLiteral("1 segundo") : Number + QStringLiteral(" segundos");
}

} // namespace

QString StopRuleText(const TStopRule &Rule, const TNumberSeparators &Separators)
{
    QString Text;
    if (Rule.UntilStable) {
        Text = QStringLiteral("Quando estabilizar");
        if (Rule.DurationMs)
            Text += QStringLiteral(" (até ") + SecondsText(*Rule.DurationMs, Separators) + u')';
    } else if (Rule.DurationMs) {
        Text = QStringLiteral("Após ") + SecondsText(*Rule.DurationMs, Separators);
    }
    // Joins with "ou" only when a time or stability rule came first; with no rule set the text
    // stays empty.
    if (Rule.LimitBytes)
        Text += (Text.isEmpty() ? QStringLiteral("Após ") : QStringLiteral(" ou ")) + SizeText(*Rule.LimitBytes);
    return Text;
}
