#include "cli/prometheusfile.h"

#include "latency/latencyfigures.h"
#include "speedtest/testaddress.h"
#include "speedtest/testphase.h"
#include "speedtest/testsummary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct TSample
{
    QString Family;      // the family label's value
    QString ExtraLabels; // after it: ",direction=\"upload\"" or empty
    double Value = 0;
};

// One metric: its name, its help, and the samples the test has for it; a
// figure the test did not measure has no sample, and then no lines at all.
struct TFamily
{
    const char *Name;
    const char *Help;
    QList<TSample> Samples;
};

QString Number(double Value)
{
    return QString::number(Value, 'g', 15);
}

QString DirectionLabel(TTransferDirection Direction)
{
    return QStringLiteral(",direction=\"%1\"").arg(DirectionName(Direction));
}

// Every label but the family, which each sample has of its own.
QString CommonLabels(const TMetricLabels &L)
{
    return QStringLiteral("host=\"%1\",scheme=\"%2\",connections=\"%3\"")
        .arg(prometheusfile::EscapedLabelValue(L.Host), prometheusfile::EscapedLabelValue(L.Scheme))
        .arg(L.Connections);
}

// A phase over a chosen family is labelled with it, so that the two phases
// of one direction in a test of both families are two series, not one
// sample twice; a phase over whatever the system chose has the test's.
QString FamilyOf(const TTestSummary &Phase, const TMetricLabels &Labels)
{
    return Phase.Family == TSocketFamily::Any ? Labels.Family : FamilyName(Phase.Family);
}

// What the whole test is labelled with: its phases' one chosen family, or
// the address's when they were over the system's choice or over both.
QString TestFamily(const QList<TTestSummary> &Phases, const TMetricLabels &Labels)
{
    QStringList Families;
    for (const TTestSummary &Phase : Phases)
        if (!Families.contains(FamilyOf(Phase, Labels)))
            Families << FamilyOf(Phase, Labels);
    return Families.size() == 1 ? Families.first() : Labels.Family;
}

QList<TSample> RateOfDirection(const QList<TTestSummary> &Phases, const TMetricLabels &Labels,
                               TTransferDirection Direction)
{
    QList<TSample> Samples;
    for (const TTestSummary &Phase : Phases)
        if (Phase.Direction == Direction && Phase.JudgedRate())
            Samples << TSample{FamilyOf(Phase, Labels), QString(), double(*Phase.JudgedRate())};
    return Samples;
}

// The first phase of each family: its idle probes are that family's, and
// its connections the first of that family.
QList<const TTestSummary *> FirstOfEachFamily(const QList<TTestSummary> &Phases, const TMetricLabels &Labels)
{
    QList<const TTestSummary *> First;
    QStringList Seen;
    for (const TTestSummary &Phase : Phases) {
        if (Seen.contains(FamilyOf(Phase, Labels)))
            continue;
        Seen << FamilyOf(Phase, Labels);
        First << &Phase;
    }
    return First;
}

// Later phases of a family carry its first one's idle probes: that figure is the family's.
QList<TSample> IdleLatency(const QList<TTestSummary> &Phases, const TMetricLabels &Labels)
{
    QList<TSample> Samples;
    QStringList Done;
    for (const TTestSummary &Phase : Phases) {
        const QString Family = FamilyOf(Phase, Labels);
        if (Phase.Latency && Phase.Latency->IdleMs && !Done.contains(Family)) {
            Done << Family;
            Samples << TSample{Family, QString(), *Phase.Latency->IdleMs / 1000};
        }
    }
    return Samples;
}

QList<TSample> PerPhase(const QList<TTestSummary> &Phases, const TMetricLabels &Labels,
                        std::optional<double> TLatencyFigures::*Figure, double Scale)
{
    QList<TSample> Samples;
    for (const TTestSummary &Phase : Phases)
        if (Phase.Latency && (*Phase.Latency).*Figure)
            Samples << TSample{FamilyOf(Phase, Labels), DirectionLabel(Phase.Direction),
                               *((*Phase.Latency).*Figure) * Scale};
    return Samples;
}

// The median time to the server's greeting over each family's first phase's connections.
QList<TSample> ConnectTime(const QList<TTestSummary> &Phases, const TMetricLabels &Labels)
{
    QList<TSample> Samples;
    for (const TTestSummary *Phase : FirstOfEachFamily(Phases, Labels)) {
        QList<double> Times;
        for (const TConnectionSummary &C : Phase->PerConnection)
            if (C.ConnectMs >= 0)
                Times << double(C.ConnectMs);
        if (const std::optional<double> Median = TLatencyFigures::Median(Times))
            Samples << TSample{FamilyOf(*Phase, Labels), QString(), *Median / 1000};
    }
    return Samples;
}

QList<TSample> BytesPerPhase(const QList<TTestSummary> &Phases, const TMetricLabels &Labels)
{
    QList<TSample> Samples;
    for (const TTestSummary &Phase : Phases)
        Samples << TSample{FamilyOf(Phase, Labels), DirectionLabel(Phase.Direction), double(Phase.BytesTotal)};
    return Samples;
}

// Data arrived in every phase and none of them failed.
bool Succeeded(const QList<TTestSummary> &Phases)
{
    if (Phases.isEmpty())
        return false;
    for (const TTestSummary &Phase : Phases)
        if (Phase.BytesTotal == 0 || Phase.StopReason == TStopReason::Failed)
            return false;
    return true;
}

bool AllStable(const QList<TTestSummary> &Phases)
{
    if (Phases.isEmpty())
        return false;
    for (const TTestSummary &Phase : Phases)
        if (!Phase.Steadiness.Stable)
            return false;
    return true;
}

QString SystemError(int Error)
{
    return QString::fromLocal8Bit(std::strerror(Error));
}

bool WriteAll(int Fd, const QByteArray &Bytes)
{
    qsizetype Done = 0;
    while (Done < Bytes.size()) {
        const ssize_t Written = ::write(Fd, Bytes.constData() + Done, size_t(Bytes.size() - Done));
        if (Written < 0 && errno == EINTR)
            continue;
        if (Written <= 0)
            return false;
        Done += Written;
    }
    return true;
}

} // namespace

TMetricLabels TMetricLabels::Of(const TTestAddress &Address, int Connections)
{
    TMetricLabels Labels;
    Labels.Host = Address.Parts.Host;
    Labels.Scheme = Address.Parts.Proto.toLower();
    Labels.Connections = Connections;
    QString Literal = Address.Parts.Host;
    if (Literal.startsWith(u'[') && Literal.endsWith(u']'))
        Literal = Literal.mid(1, Literal.size() - 2);
    const QHostAddress Parsed(Literal.section(u'%', 0, 0));
    if (Parsed.protocol() == QAbstractSocket::IPv4Protocol)
        Labels.Family = QStringLiteral("ipv4");
    else if (Parsed.protocol() == QAbstractSocket::IPv6Protocol)
        Labels.Family = QStringLiteral("ipv6");
    return Labels;
}

namespace prometheusfile {

QString EscapedLabelValue(const QString &Value)
{
    QString Escaped;
    Escaped.reserve(Value.size());
    for (const QChar C : Value) {
        if (C == u'\\')
            Escaped += QLatin1String("\\\\");
        else if (C == u'"')
            Escaped += QLatin1String("\\\"");
        else if (C == u'\n')
            Escaped += QLatin1String("\\n");
        else
            Escaped += C;
    }
    return Escaped;
}

QByteArray Text(const TMetricLabels &Labels, const QList<TTestSummary> &Phases, const QDateTime &At)
{
    const QDateTime Started = Phases.isEmpty() ? At : Phases.first().StartedAt;
    const QString Test = TestFamily(Phases, Labels);
    const QList<TFamily> Families{
        {"quindral_download_bytes_per_second",
         "Velocidade de descarga: a média, ou a velocidade medida quando o teste não teve média.",
         RateOfDirection(Phases, Labels, TTransferDirection::Download)},
        {"quindral_upload_bytes_per_second",
         "Velocidade de envio: a média, ou a velocidade medida quando o teste não teve média.",
         RateOfDirection(Phases, Labels, TTransferDirection::Upload)},
        {"quindral_latency_idle_seconds", "Latência em repouso: a mediana das sondas de ligação antes do teste.",
         IdleLatency(Phases, Labels)},
        {"quindral_latency_loaded_seconds", "Latência com carga: a média interquartil das sondas de ligação.",
         PerPhase(Phases, Labels, &TLatencyFigures::LoadedMs, 0.001)},
        {"quindral_responsiveness_rpm", "Capacidade de resposta com carga, em idas e voltas por minuto.",
         PerPhase(Phases, Labels, &TLatencyFigures::Rpm, 1)},
        {"quindral_connect_seconds", "Mediana do tempo até à saudação do servidor, nas ligações da primeira fase de cada família.",
         ConnectTime(Phases, Labels)},
        {"quindral_test_stable", "1 quando a velocidade de cada fase estabilizou, senão 0.",
         {TSample{Test, QString(), AllStable(Phases) ? 1.0 : 0.0}}},
        {"quindral_test_success", "1 quando chegaram dados em cada fase e nenhuma falhou, senão 0.",
         {TSample{Test, QString(), Succeeded(Phases) ? 1.0 : 0.0}}},
        {"quindral_test_timestamp_seconds", "Início do teste, em segundos desde 1970-01-01 UTC.",
         {TSample{Test, QString(), double(Started.toMSecsSinceEpoch()) / 1000}}},
        {"quindral_test_bytes", "Bytes transferidos em cada fase.", BytesPerPhase(Phases, Labels)},
    };
    const QString Common = CommonLabels(Labels);
    QString Out;
    for (const TFamily &Family : Families) {
        if (Family.Samples.isEmpty())
            continue;
        Out += QStringLiteral("# HELP %1 %2\n# TYPE %1 gauge\n").arg(QLatin1String(Family.Name), QString::fromUtf8(Family.Help));
        for (const TSample &Sample : Family.Samples)
            Out += QStringLiteral("%1{%2,family=\"%3\"%4} %5\n")
                       .arg(QLatin1String(Family.Name), Common, prometheusfile::EscapedLabelValue(Sample.Family),
                            Sample.ExtraLabels, Number(Sample.Value));
    }
    return Out.toUtf8();
}

bool Write(const QString &Path, const QByteArray &Text, QString &Error)
{
    const QFileInfo Target(Path);
    const auto Failed = [&Error, &Path](const QString &Reason) {
        Error = QStringLiteral("Não foi possível escrever as métricas em %1: %2.")
                    .arg(QDir::toNativeSeparators(Path), Reason);
        return false;
    };
    QByteArray Temporary =
        QFile::encodeName(Target.dir().filePath(QStringLiteral(".%1.XXXXXX").arg(Target.fileName())));
    const int Fd = ::mkstemp(Temporary.data());
    if (Fd < 0)
        return Failed(SystemError(errno));
    // The collector runs as another user: the file is readable by all,
    // whatever this process's umask.
    bool Ok = WriteAll(Fd, Text) && ::fchmod(Fd, 0644) == 0 && ::fsync(Fd) == 0;
    int Problem = Ok ? 0 : errno;
    if (::close(Fd) != 0 && Ok) {
        Ok = false;
        Problem = errno;
    }
    if (Ok && ::rename(Temporary.constData(), QFile::encodeName(Path).constData()) != 0) {
        Ok = false;
        Problem = errno;
    }
    if (Ok)
        return true;
    ::unlink(Temporary.constData());
    return Failed(SystemError(Problem));
}

} // namespace prometheusfile
