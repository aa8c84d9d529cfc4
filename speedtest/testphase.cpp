#include "speedtest/testphase.h"

QList<TTestPhase> PhasesOf(TDirectionChoice Choice)
{
    switch (Choice) {
    case TDirectionChoice::Upload:
        return {TTestPhase{TTransferDirection::Upload}};
    case TDirectionChoice::Both:
        return {TTestPhase{TTransferDirection::Download}, TTestPhase{TTransferDirection::Upload}};
    case TDirectionChoice::Download:
        break;
    }
    return {TTestPhase{TTransferDirection::Download}};
}

TStopRule PhaseRule(const TStopRule &Given, TTransferDirection Direction)
{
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

QString PhaseTitle(int Index, int Count, TTransferDirection Direction)
{
    return QStringLiteral("Fase %1 de %2: %3").arg(Index + 1).arg(Count).arg(DirectionText(Direction));
}

bool DirectionFromName(const QString &Name, TTransferDirection &Direction)
{
    for (TTransferDirection Each : {TTransferDirection::Download, TTransferDirection::Upload}) {
        if (Name == DirectionName(Each)) {
            Direction = Each;
            return true;
        }
    }
    return false;
}
