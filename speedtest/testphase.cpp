/*
 * Turns the chosen directions and address families into the ordered phases of a test, and words
 * those phases for people and for stored records. PhasesOf crosses the lists that FamiliesOf and
 * DirectionsOf give, while PhaseTitle builds on PhaseText and that on DirectionText. Nothing here
 * keeps state between calls.
 */
#include "speedtest/testphase.h"

namespace {

QList<TTransferDirection> DirectionsOf(TDirectionChoice Choice)
{
    // Download leaves the switch for the return below it, so the function ends in a valid list
    // whatever the value.
    switch (Choice) {
    case TDirectionChoice::Upload:
        return {TTransferDirection::Upload};
    case TDirectionChoice::Both:
        return {TTransferDirection::Download, TTransferDirection::Upload};
    case TDirectionChoice::Download:
        break;
    }
    return {TTransferDirection::Download};
}

} // namespace

QList<TSocketFamily> FamiliesOf(TFamilyChoice Choice)
{
    switch (Choice) {
    case TFamilyChoice::IPv4:
        return {TSocketFamily::IPv4};
    case TFamilyChoice::IPv6:
        return {TSocketFamily::IPv6};
    case TFamilyChoice::Both:
        return {TSocketFamily::IPv4, TSocketFamily::IPv6};
    case TFamilyChoice::Any:
        break;
    }
    return {TSocketFamily::Any};
}

TSocketFamily SingleFamilyOf(TFamilyChoice Choice)
{
    const QList<TSocketFamily> Families = FamiliesOf(Choice);
    // Both lists two families and so falls back to Any; the other choices list exactly one.
    return Families.size() == 1 ? Families.first() : TSocketFamily::Any;
}

QList<TTestPhase> PhasesOf(TDirectionChoice Choice, TFamilyChoice Families)
{
    QList<TTestPhase> Phases;
    // The family is the outer loop, so Both with Both gives four phases: download then upload over
    // IPv4, then the same over IPv6.
    for (TSocketFamily Family : FamiliesOf(Families)) {
        for (TTransferDirection Direction : DirectionsOf(Choice))
            Phases << TTestPhase{Direction, Family};
    }
    return Phases;
}

TStopRule PhaseRule(const TStopRule &Given, TTransferDirection Direction)
{
    // A rule equal to a default-built one counts as none given, even if it was set on purpose.
    if (Direction == TTransferDirection::Upload && Given == TStopRule{})
        return TStopRule::AfterSeconds(UploadDefaultSeconds);
    return Given;
}

QString DirectionName(TTransferDirection Direction)
{
    return Direction == TTransferDirection::Upload ? QStringLiteral("upload") : QStringLiteral("download");
}

QString DirectionText(TTransferDirection Direction)
{
    return Direction == TTransferDirection::Upload ? QStringLiteral("Upload") : QStringLiteral("Download");
}

QString PhaseText(const TTestPhase &Phase)
{
    if (Phase.Family == TSocketFamily::Any)
        return DirectionText(Phase.Direction);
    return QStringLiteral("%1 (%2)").arg(DirectionText(Phase.Direction), FamilyText(Phase.Family));
}

QString PhaseTitle(int Index, int Count, const TTestPhase &Phase)
{
    return QStringLiteral("Fase %1 de %2: %3").arg(Index + 1).arg(Count).arg(PhaseText(Phase));
}

bool DirectionFromName(const QString &Name, TTransferDirection &Direction)
{
    // Comparing with what DirectionName writes keeps reading and writing in step. The match is
    // case-sensitive, and Direction stays untouched when nothing matches.
    for (TTransferDirection Each : {TTransferDirection::Download, TTransferDirection::Upload}) {
        if (Name == DirectionName(Each)) {
            Direction = Each;
            return true;
        }
    }
    return false;
}
