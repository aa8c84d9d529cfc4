/*
 * Picks the report class for the requested format and holds what the reports share: flushed line
 * output and the current phase.
 */
#include "cli/report.h"

#include "cli/csvreport.h"
#include "cli/jsonreport.h"
#include "cli/textreport.h"
#include "speedtest/testphase.h"

std::unique_ptr<TReport> TReport::Make(TCliOptions::TFormat Format, QTextStream &Out, bool Terminal)
{
    switch (Format) {
    case TCliOptions::TFormat::Json:
        return std::make_unique<TJsonReport>(Out);
    case TCliOptions::TFormat::Csv:
        return std::make_unique<TCsvReport>(Out);
    case TCliOptions::TFormat::Text:
        break;
    }
    // Text ends up here, as would any value without a case.
    return std::make_unique<TTextReport>(Out, Terminal);
}

void TReport::WriteLine(const QString &Line)
{
    m_out << Line << '\n';
    m_out.flush();
}

void TReport::PhaseStarting(int, int, const TTestPhase &Phase)
{
    m_phase = Phase;
}
