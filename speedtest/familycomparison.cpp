/*
 * Sets the figures of an IPv4 phase beside those of an IPv6 phase and renders them as text. Of
 * walks a table of wanted figures, each pairing a direction with a function that reads one number
 * from a summary; FigureOf finds the family's phase and applies that function. A figure missing on
 * one side travels on as an empty optional, which Lines prints as a dash.
 */
#include "speedtest/familycomparison.h"

#include "latency/latencyfigures.h"
#include "speedtest/latencytext.h"
#include "speedtest/testphase.h"
#include "speedtest/testsummary.h"

#include <functional>

namespace {

using TFigure = std::function<std::optional<double>(const TTestSummary &)>;

std::optional<double> ConnectMs(const TTestSummary &Summary)
{
    QList<double> Times;
    for (const TConnectionSummary &C : Summary.PerConnection) {
        // A negative time means the greeting never came. Left in, it would drag the median down:
        // 20, -1 and 30 leave just 20 and 30.
        if (C.ConnectMs >= 0)
            Times << double(C.ConnectMs);
    }
    return TLatencyFigures::Median(Times);
}

std::optional<double> Rate(const TTestSummary &Summary)
{
    // A judged rate of 0 stays a value; only an absent one becomes none.
    const std::optional<uint64_t> Judged = Summary.JudgedRate();
    return Judged ? std::optional<double>(double(*Judged)) : std::nullopt;
}

std::optional<double> IdleMs(const TTestSummary &Summary)
{
    return Summary.Latency ? Summary.Latency->IdleMs : std::nullopt;
}

std::optional<double> LoadedMs(const TTestSummary &Summary)
{
    return Summary.Latency ? Summary.Latency->LoadedMs : std::nullopt;
}

// The first phase of Family in Direction, or of Family in any direction
// when Direction is none: the idle figures and the connect time belong to
// the family's first phase, whose connections and probes met an idle line.
const TTestSummary *PhaseOf(const QList<TTestSummary> &Summaries, TSocketFamily Family,
                            std::optional<TTransferDirection> Direction)
{
    // The first match wins, so the order of Summaries matters. The pointer returned points into
    // that list and holds only while the list is alive and unchanged.
    for (const TTestSummary &Summary : Summaries) {
        if (Summary.Family == Family && (!Direction || Summary.Direction == *Direction))
            return &Summary;
    }
    return nullptr;
}

std::optional<double> FigureOf(const QList<TTestSummary> &Summaries, TSocketFamily Family,
                               std::optional<TTransferDirection> Direction, const TFigure &Figure)
{
    const TTestSummary *Summary = PhaseOf(Summaries, Family, Direction);
    return Summary ? Figure(*Summary) : std::nullopt;
}

QString Shown(const TFamilyRow &Row, std::optional<double> Value, const TNumberSeparators &Separators)
{
    if (!Value)
        return QStringLiteral("-");
    // Rate made this double from a whole number, so the cast back has no fraction to drop.
    return Row.IsRate ? FormatRate(uint64_t(*Value), Separators) : FormatMs(Value, Separators);
}

} // namespace

std::optional<double> TFamilyRow::DifferencePct() const
{
    if (!IPv4 || !IPv6 || *IPv4 == 0)
        return std::nullopt;
    // 20 for IPv4 and 25 for IPv6 give 25. The sign only says which is larger: a plus is better
    // for a rate, worse for a latency.
    return (*IPv6 - *IPv4) / *IPv4 * 100;
}

std::optional<TFamilyComparison> TFamilyComparison::Of(const QList<TTestSummary> &Summaries)
{
    // One phase of each family is enough, whatever its direction; rows may then have one side
    // only.
    if (!PhaseOf(Summaries, TSocketFamily::IPv4, std::nullopt) || !PhaseOf(Summaries, TSocketFamily::IPv6, std::nullopt))
        return std::nullopt;
    struct TWanted
    {
        const char *Key;
        const char *Label;
        bool IsRate;
        std::optional<TTransferDirection> Direction;
        TFigure Figure;
    };
    // The order here is the order of Rows, and so of the printed lines.
    const QList<TWanted> Wanted{
        {"download_bps", "Download", true, TTransferDirection::Download, Rate},
        {"upload_bps", "Upload", true, TTransferDirection::Upload, Rate},
        {"idle_ms", "Latência em repouso", false, std::nullopt, IdleMs},
        {"loaded_download_ms", "Latência com carga (download)", false, TTransferDirection::Download, LoadedMs},
        {"loaded_upload_ms", "Latência com carga (upload)", false, TTransferDirection::Upload, LoadedMs},
        {"connect_ms", "Tempo de ligação", false, std::nullopt, ConnectMs},
    };
    TFamilyComparison Comparison;
    for (const TWanted &Each : Wanted) {
        TFamilyRow Row{QString::fromLatin1(Each.Key), QString::fromUtf8(Each.Label), Each.IsRate,
                       FigureOf(Summaries, TSocketFamily::IPv4, Each.Direction, Each.Figure),
                       FigureOf(Summaries, TSocketFamily::IPv6, Each.Direction, Each.Figure)};
        // One side is enough to keep the row; its difference is then none.
        if (Row.IPv4 || Row.IPv6)
            Comparison.Rows << Row;
    }
    return Comparison;
}

QStringList TFamilyComparison::Lines(const TNumberSeparators &Separators) const
{
    QStringList Lines{QStringLiteral("IPv4 e IPv6 lado a lado:")};
    for (const TFamilyRow &Row : Rows) {
        const std::optional<double> Pct = Row.DifferencePct();
        QString Difference = QStringLiteral("-");
        if (Pct) {
            // QString::number writes a point whatever the locale, so the separator is swapped in
            // afterwards. It writes a minus itself but no plus: 12.34 with a decimal comma ends as
            // +12,3%.
            Difference = QString::number(*Pct, 'f', 1);
            Difference.replace(u'.', Separators.Decimal);
            if (*Pct > 0)
                Difference.prepend(u'+');
            Difference += u'%';
        }
        // All four texts go in one arg call, which fills the places in a single pass: the percent
        // sign ending Difference is never read as a place marker.
        Lines << QStringLiteral("%1: IPv4 %2 | IPv6 %3 | diferença %4")
                     .arg(Row.Label, Shown(Row, Row.IPv4, Separators), Shown(Row, Row.IPv6, Separators), Difference);
    }
    return Lines;
}
