/*
 * Maps stop reasons and connection states to fixed lower-case words through two independent
 * switches that share no state. The words for stop reasons are also read backwards: StopReasonText
 * finds a reason by comparing a stored name with them, so changing one leaves names stored earlier
 * unmatched.
 */
#include "speedtest/connectionrecord.h"
#include "speedtest/stopreason.h"

QString StopReasonName(TStopReason Reason)
{
    // There is no default case, so a compiler that checks switches over enums can point out an
    // enumerator added without a word.
    switch (Reason) {
    case TStopReason::Limit:
        return QStringLiteral("limit");
    case TStopReason::Stopped:
        return QStringLiteral("stopped");
    case TStopReason::Closed:
        return QStringLiteral("closed");
    case TStopReason::Duration:
        return QStringLiteral("duration");
    case TStopReason::Completed:
        return QStringLiteral("completed");
    case TStopReason::Failed:
        return QStringLiteral("failed");
    case TStopReason::Stable:
        return QStringLiteral("stable");
    }
    return QString();
}

QString ConnectionStateName(TConnectionState State)
{
    switch (State) {
    case TConnectionState::Connecting:
        return QStringLiteral("connecting");
    case TConnectionState::Tls:
        return QStringLiteral("tls");
    case TConnectionState::Requesting:
        return QStringLiteral("request");
    case TConnectionState::LoggingIn:
        return QStringLiteral("login");
    case TConnectionState::ChangingDirectory:
        return QStringLiteral("cwd");
    case TConnectionState::SettingType:
        return QStringLiteral("type");
    case TConnectionState::Downloading:
        return QStringLiteral("downloading");
    case TConnectionState::Uploading:
        return QStringLiteral("uploading");
    case TConnectionState::Quitting:
        return QStringLiteral("quitting");
    case TConnectionState::Done:
        return QStringLiteral("done");
    case TConnectionState::Failed:
        return QStringLiteral("failed");
    case TConnectionState::Abandoned:
        return QStringLiteral("abandoned");
    }
    // Reached only by a value outside the enumerators; the caller then gets a null string.
    return QString();
}
