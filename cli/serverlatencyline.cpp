/*
 * Builds the text of one server's latency result, as a compact JSON object or as address, tab and
 * time.
 */
#include "cli/serverlatencyline.h"

#include "latency/serverranking.h"
#include "speedtest/latencytext.h"

#include <QJsonDocument>
#include <QJsonObject>

QString ServerLatencyLine(const TServerLatency &Server, TCliOptions::TFormat Format)
{
    if (Format == TCliOptions::TFormat::Json) {
        // A server with no measured time keeps its connect_ms key, with null, so the object has
        // the same four keys either way.
        const QJsonObject Object{
            {QStringLiteral("type"), QStringLiteral("server")},
            {QStringLiteral("address"), Server.Entry},
            {QStringLiteral("connect_ms"), Server.Ms ? QJsonValue(*Server.Ms) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("reachable"), Server.Reachable()},
        };
        return QString::fromUtf8(QJsonDocument(Object).toJson(QJsonDocument::Compact));
    }
    // Scripts read it whatever the system's language: no thousands, a point.
    return Server.Entry + u'\t' + ConnectLatencyText(Server, TNumberSeparators{QString(), QStringLiteral(".")});
}
