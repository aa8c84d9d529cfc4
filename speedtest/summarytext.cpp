/*
 * Puts a test's summary into Portuguese text lines. SummaryLines walks the summary once, general
 * figures first and then each connection, and leaves the wording of rates, steadiness and the
 * ending to the small functions above it, which can also be called on their own. Nothing is kept
 * between calls, so the same summary can be rendered while the test runs and again after it.
 */
#include "speedtest/summarytext.h"

#include "speedtest/speedtest.h"
#include "speedtest/testsummary.h"

namespace {

// The name lookup searches this list, so a reason left out of it would show its stored word
// instead of the Portuguese text.
const TStopReason AllReasons[] = {TStopReason::Limit,     TStopReason::Stopped, TStopReason::Closed,
                                  TStopReason::Duration,  TStopReason::Completed, TStopReason::Failed,
                                  TStopReason::Stable};

// A negative time means there is none to show; 0 is a real value and prints "0 ms".
QString Milliseconds(int64_t Ms)
{
    return Ms < 0 ? QStringLiteral("-") : QStringLiteral("%1 ms").arg(Ms);
}

} // namespace

QString SteadinessText(const TSteadiness &Steadiness, const TNumberSeparators &Separators)
{
    // The missing spread, not Stable, tells that there was nothing to judge: Stable is false both
    // then and for rates that varied too much.
    if (!Steadiness.SpreadPct)
        return QStringLiteral("não (menos de quatro amostras com dados)");
    // Formatted with '.' first, then given the reader's separator: 8 becomes "8.0", and "8,0"
    // where the decimal separator is a comma.
    QString Spread = QString::number(*Steadiness.SpreadPct, 'f', 1);
    Spread.replace(u'.', Separators.Decimal);
    return QStringLiteral("%1 (variação de %2 % nos últimos quatro segundos)")
        .arg(Steadiness.Stable ? QStringLiteral("sim") : QStringLiteral("não"), Spread);
}

QString StopReasonText(TStopReason Reason)
{
    switch (Reason) {
    case TStopReason::Limit:
        return QStringLiteral("limite de bytes atingido");
    case TStopReason::Stopped:
        return QStringLiteral("interrompido");
    case TStopReason::Closed:
        return QStringLiteral("fechado");
    case TStopReason::Duration:
        return QStringLiteral("duração atingida");
    case TStopReason::Completed:
        return QStringLiteral("todas as ligações terminaram");
    case TStopReason::Failed:
        return QStringLiteral("nenhuma ligação recebeu dados");
    case TStopReason::Stable:
        return QStringLiteral("velocidade estável");
    }
    return QString();
}

// Goes from name to reason to text: "limit" matches TStopReason::Limit and gives "limite de bytes
// atingido". The comparison is case-sensitive, and an unmatched name comes back unchanged.
QString StopReasonText(const QString &Name)
{
    for (TStopReason Reason : AllReasons)
        if (StopReasonName(Reason) == Name)
            return StopReasonText(Reason);
    return Name;
}

QString MeasuredRateText(std::optional<uint64_t> Rate, const TNumberSeparators &Separators)
{
    return Rate ? FormatRate(*Rate, Separators) : QStringLiteral("-");
}

QStringList SummaryLines(const TTestSummary &Summary, const TNumberSeparators &Separators, bool Running)
{
    QStringList Lines;
    Lines << QStringLiteral("Endereço: %1").arg(Summary.Address);
    if (Summary.Insecure)
        Lines << QStringLiteral("Certificado: não verificado (--insecure)");
    Lines << QStringLiteral("Ligações: %1").arg(Summary.Connections);
    if (!Summary.Interface.isEmpty())
        Lines << QStringLiteral("Interface de rede: %1").arg(Summary.Interface);
    if (!Summary.Source.isEmpty())
        Lines << QStringLiteral("Endereço de origem: %1").arg(Summary.Source);
    // An upload's total is what the server acknowledged.
    const QString Moved = Summary.Direction == TTransferDirection::Upload ? QStringLiteral("Enviado: %1")
                                                                          : QStringLiteral("Descarregado: %1");
    Lines << Moved.arg(FormatSize(int64_t(Summary.BytesTotal), Separators));
    Lines << QStringLiteral("Tempo: %1 s").arg(QString::number(Summary.Seconds, 'f', 3));
    Lines << QStringLiteral("Velocidade média: %1")
                 .arg(Summary.AverageRate ? FormatRate(*Summary.AverageRate, Separators)
                                          : QStringLiteral("Tempo insuficiente"));
    Lines << QStringLiteral("Velocidade medida: %1").arg(MeasuredRateText(Summary.MeasuredRate, Separators));
    Lines << QStringLiteral("Velocidade máxima: %1").arg(FormatRate(Summary.PeakRate, Separators));
    // While the test runs, the summary's StopReason is not consulted, since no ending applies yet.
    Lines << QStringLiteral("Fim: %1").arg(Running ? QStringLiteral("em curso") : StopReasonText(Summary.StopReason));
    Lines << QStringLiteral("Fim do teste: %1").arg(StopRuleText(Summary.Rule, Separators));
    Lines << QStringLiteral("Estável: %1").arg(SteadinessText(Summary.Steadiness, Separators));
    for (const TConnectionSummary &C : Summary.PerConnection) {
        // The four texts go into one arg call, which replaces all the markers in a single pass, so
        // a '%' inside one of them is not taken for a marker.
        QString Line = TSpeedTest::ConnectionPrefix(C.N)
            + QStringLiteral("%1, %2, ligação %3, primeiro byte %4")
                  .arg(FormatSize(C.Bytes, Separators), ConnectionStateName(C.State), Milliseconds(C.ConnectMs),
                       Milliseconds(C.FirstByteMs));
        if (C.Failure.Failed())
            Line += QStringLiteral(", ERRO: ") + C.Failure.Text;
        Lines << Line;
        // Warnings are listed whether or not the connection failed, and each repeats the prefix so
        // that its line can be read alone.
        for (const QString &Warning : C.Warnings)
            Lines << TSpeedTest::ConnectionPrefix(C.N) + QStringLiteral("AVISO: ") + Warning;
    }
    return Lines;
}
