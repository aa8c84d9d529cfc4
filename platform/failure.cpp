/*
 * Names failure kinds and builds the time-out failure, whose seconds come from integer division:
 * 1500 ms reads as 1 s, 900 ms as 0 s.
 */
#include "platform/failure.h"

QString FailureKindName(TFailureKind Kind)
{
    switch (Kind) {
    case TFailureKind::None: return QString();
    case TFailureKind::Reply: return QStringLiteral("reply");
    case TFailureKind::Network: return QStringLiteral("network");
    case TFailureKind::Local: return QStringLiteral("local");
    case TFailureKind::Tls: return QStringLiteral("tls");
    }
    return QString();
}

TFailure ServerSilentFailure(int Ms)
{
    return TFailure{TFailureKind::Network, QStringLiteral("Tempo esgotado à espera do servidor (%1 s)").arg(Ms / 1000)};
}
