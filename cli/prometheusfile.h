#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

struct TTestAddress;
struct TTestSummary;

// What every sample of a test carries: the server, its scheme, the
// connections, and the address family. The family here is that of an
// address literal ("ipv4", "ipv6"); a name may resolve to either, so it is
// "any". A phase over a chosen family is labelled with that one instead.
struct TMetricLabels
{
    QString Host;
    QString Scheme;
    int Connections = 0;
    QString Family = QStringLiteral("any");

    static TMetricLabels Of(const TTestAddress &Address, int Connections);
};

// A test's figures in Prometheus's text exposition format, for node_exporter's
// textfile collector: every metric with its HELP and TYPE, in base units.
namespace prometheusfile {

// Phases: each phase's summary in the order they ran, none when the test
// never started; At: when such a test was tried. A test without data, or
// whose phases all failed, still says so with quindral_test_success 0.
QByteArray Text(const TMetricLabels &Labels, const QList<TTestSummary> &Phases, const QDateTime &At);

// A label's value as the format wants it: backslash, double quote and line
// feed escaped. A host name comes from outside and may hold any of them.
QString EscapedLabelValue(const QString &Value);

// Writes Text to Path whole or not at all: a temporary file in the same
// folder (its name does not end in .prom, so the collector never reads it
// half written), mode 0644, flushed to disk, then renamed over Path. On
// failure Path is as it was, the temporary file is gone, and Error says why.
bool Write(const QString &Path, const QByteArray &Text, QString &Error);

} // namespace prometheusfile
