/*
 * Turns latency figures into Portuguese text for the summary and the listings. MsNumber picks the
 * decimals and the separator, FormatMs adds the unit, and LatencyBrief and LatencyLines set the
 * results into sentences. An absent figure becomes "-", so the sentence around it keeps its shape.
 */
#include "speedtest/latencytext.h"

#include "latency/latencyfigures.h"
#include "latency/serverranking.h"

#include <cmath>

namespace {

QString ConfidenceText(TLatencyConfidence Value)
{
    switch (Value) {
    case TLatencyConfidence::Low:
        return QStringLiteral("baixa");
    case TLatencyConfidence::Medium:
        return QStringLiteral("média");
    case TLatencyConfidence::High:
        return QStringLiteral("alta");
    }
    // Reached only when the value matches no case above; the text is then empty.
    return QString();
}

QString SpreadText(const std::optional<TLatencySpread> &Spread, const TNumberSeparators &Sep)
{
    if (!Spread)
        return QStringLiteral("-");
    // The three strings go into one arg() call, which fills %1 to %3 in a single pass; the count
    // then takes the remaining %4.
    return QStringLiteral("mediana %1 (mín. %2, máx. %3, %4 amostras)")
        .arg(FormatMs(Spread->MedianMs, Sep), FormatMs(Spread->LowMs, Sep), FormatMs(Spread->HighMs, Sep))
        .arg(Spread->Count);
}

QString RpmText(std::optional<double> Rpm)
{
    // Rounded to a whole number: 866.6 gives "867".
    return Rpm ? QString::number(qRound(*Rpm)) : QStringLiteral("-");
}

} // namespace

QString FormatMs(std::optional<double> Ms, const TNumberSeparators &Separators)
{
    if (!Ms)
        return QStringLiteral("-");
    return MsNumber(*Ms, Separators) + QStringLiteral(" ms");
}

QString MsNumber(double Ms, const TNumberSeparators &Separators)
{
    const double Abs = std::abs(Ms);
    // The size before rounding decides: 0.4512 gives 0.451 and 69.24 gives 69.2, while 9.996 still
    // gets two decimals and prints 10.00. Taking the absolute value gives a negative difference
    // the same precision, so -0.5 prints as -0.500.
    const int Decimals = Abs < 1 ? 3 : Abs < 10 ? 2 : Abs < 1000 ? 1 : 0;
    QString Text = QString::number(Ms, 'f', Decimals);
    // QString::number writes a point whatever the locale, so the separator is put in afterwards.
    Text.replace(u'.', Separators.Decimal);
    return Text;
}

QString ConnectLatencyText(const TServerLatency &Server, const TNumberSeparators &Separators)
{
    return Server.Ms ? MsNumber(*Server.Ms, Separators) : QStringLiteral("inacessível");
}

QString LatencyBrief(const TLatencyFigures &F, const TNumberSeparators &Sep)
{
    return QStringLiteral("latência %1 / %2 com carga, nota %3, %4 RPM")
        .arg(FormatMs(F.IdleMs, Sep), FormatMs(F.LoadedMs, Sep),
             F.Grade ? TLatencyFigures::GradeName(*F.Grade) : QStringLiteral("-"), RpmText(F.Rpm));
}

QStringList LatencyLines(const TLatencyFigures &F, const TNumberSeparators &Sep)
{
    QStringList Lines;
    Lines << QStringLiteral("Latência em repouso: %1 (%2 sondas)").arg(FormatMs(F.IdleMs, Sep)).arg(F.IdleCount);
    Lines << QStringLiteral("Latência com carga: %1 (mín. %2, máx. %3, jitter %4, %5 sondas)")
                 .arg(FormatMs(F.LoadedMs, Sep), FormatMs(F.LoadedLowMs, Sep), FormatMs(F.LoadedHighMs, Sep),
                      FormatMs(F.JitterMs, Sep))
                 .arg(F.LoadedCount);
    Lines << QStringLiteral("Aumento com carga: %1, nota %2, %3 RPM, confiança %4")
                 .arg(FormatMs(F.IncreaseMs, Sep), F.Grade ? TLatencyFigures::GradeName(*F.Grade) : QStringLiteral("-"),
                      RpmText(F.Rpm), ConfidenceText(F.Confidence));
    // The label follows F.AppProbe, not the name of the Noop field that holds the figures.
    Lines << QStringLiteral("%1 com carga: %2").arg(TLatencyFigures::AppProbeName(F.AppProbe), SpreadText(F.Noop, Sep));
    Lines << QStringLiteral("Estimativa do kernel (%1): %2").arg(F.KernelFieldName(), SpreadText(F.Kernel, Sep));
    // The reason adds a sixth line; without one the list has five.
    if (!F.EndedBecause.isEmpty())
        Lines << QStringLiteral("Sondagem terminada: %1").arg(F.EndedBecause);
    return Lines;
}
