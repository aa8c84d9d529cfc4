#include "cli/textreport.h"

#include "speedtest/speedtest.h"
#include "speedtest/testsummary.h"
#include "speedtest/throughputmeter.h"

namespace {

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
    }
    return QString();
}

QString Milliseconds(int64_t Ms)
{
    return Ms < 0 ? QStringLiteral("-") : QStringLiteral("%1 ms").arg(Ms);
}

} // namespace

TTextReport::TTextReport(QTextStream &Out, bool Terminal)
    : TReport(Out)
    , m_terminal(Terminal)
    , m_separators(SystemNumberSeparators())
{
}

QString TTextReport::Rate(uint64_t BytesPerSecond) const
{
    return FormatRate(BytesPerSecond, m_separators);
}

void TTextReport::Sample(const TMeterSample &Sample, const QStringList &)
{
    QStringList Counts;
    for (int i = 0; i < Sample.Counts.size(); ++i)
        Counts << QStringLiteral("%1: %2").arg(i + 1).arg(FormatSize(Sample.Counts[i], m_separators));
    const QString Line = QStringLiteral("%1 segundos | %2 | actual %3 | média %4 | %5")
                             .arg(Sample.ElapsedSeconds)
                             .arg(FormatSize(int64_t(Sample.Total), m_separators),
                                  Rate(Sample.CurrentRate),
                                  Sample.AverageRate ? Rate(*Sample.AverageRate) : QStringLiteral("A Calcular..."),
                                  Counts.join(QStringLiteral("  ")));
    if (!m_terminal) {
        WriteLine(Line);
        return;
    }
    // Back to the line's start, the new text, and the rest of the old one cleared.
    m_out << '\r' << Line << "\x1b[K";
    m_out.flush();
    m_lineOpen = true;
}

void TTextReport::Summary(const TTestSummary &Summary)
{
    if (m_lineOpen)
        WriteLine(QString());
    WriteLine(QStringLiteral("Endereço: %1").arg(Summary.Address));
    WriteLine(QStringLiteral("Ligações: %1").arg(Summary.Connections));
    WriteLine(QStringLiteral("Descarregado: %1").arg(FormatSize(int64_t(Summary.BytesTotal), m_separators)));
    WriteLine(QStringLiteral("Tempo: %1 s").arg(QString::number(Summary.Seconds, 'f', 3)));
    WriteLine(QStringLiteral("Velocidade média: %1")
                  .arg(Summary.AverageRate ? Rate(*Summary.AverageRate) : QStringLiteral("Tempo insuficiente")));
    WriteLine(QStringLiteral("Velocidade máxima: %1").arg(Rate(Summary.PeakRate)));
    WriteLine(QStringLiteral("Fim: %1").arg(StopReasonText(Summary.StopReason)));
    for (const TConnectionSummary &C : Summary.PerConnection) {
        QString Line = TSpeedTest::ConnectionPrefix(C.N)
            + QStringLiteral("%1, %2, ligação %3, primeiro byte %4")
                  .arg(FormatSize(C.Bytes, m_separators), ConnectionStateName(C.State), Milliseconds(C.ConnectMs),
                       Milliseconds(C.FirstByteMs));
        if (!C.Error.isEmpty())
            Line += QStringLiteral(", ERRO: ") + C.Error;
        WriteLine(Line);
    }
}
