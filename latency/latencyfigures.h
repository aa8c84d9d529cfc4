#pragma once

#include <QList>
#include <QString>
#include <optional>

// The middle, the least and the greatest of a set of round trips.
struct TLatencySpread
{
    double MedianMs = 0;
    double LowMs = 0;
    double HighMs = 0;
    int Count = 0;
};

enum class TLatencyGrade { APlus, A, B, C, D, F };
enum class TLatencyConfidence { Low, Medium, High };
// The application-level probe of a test: NOOP for FTP, HEAD for HTTP.
enum class TAppProbeKind { FtpNoop, HttpHead };

// What the probes of one test collected, in milliseconds, each list in the
// order the probes were taken.
struct TLatencySamples
{
    QList<double> IdleConnect;   // no data flowing
    QList<double> LoadedConnect; // from 1 s after the first data byte to the end
    QList<double> LoadedNoop;    // NOOP (FTP) or HEAD (HTTP) on the extra connection
    TAppProbeKind AppProbe = TAppProbeKind::FtpNoop;
    QList<double> KernelRtt;     // tcpi_rcv_rtt of receiving data sockets, tcpi_rtt of sending ones
    bool KernelSending = false;  // the data sockets sent: KernelRtt is tcpi_rtt
    QString EndedBecause;        // why probing stopped early; empty when it ran to the end
};

// The figures a test reports on its latency, worked out from the samples.
// Connect probes carry the main figures; the NOOP round trips and the
// kernel's estimate are shown beside them and feed nothing else.
struct TLatencyFigures
{
    std::optional<double> IdleMs; // median of the idle connect probes
    int IdleCount = 0;
    std::optional<double> LoadedMs; // interquartile mean of the loaded connect probes
    std::optional<double> LoadedLowMs;
    std::optional<double> LoadedHighMs;
    std::optional<double> JitterMs;
    int LoadedCount = 0;
    std::optional<double> IncreaseMs; // loaded minus idle
    std::optional<double> Rpm;        // round trips per minute under load
    std::optional<TLatencySpread> Noop; // the application probe's round trips
    TAppProbeKind AppProbe = TAppProbeKind::FtpNoop;
    std::optional<TLatencySpread> Kernel;
    bool KernelSending = false; // of sending sockets: tcpi_rtt, not tcpi_rcv_rtt
    std::optional<TLatencyGrade> Grade; // from the increase
    TLatencyConfidence Confidence = TLatencyConfidence::Low;
    QString EndedBecause;

    // SpeedSteady: the download speed had settled when the test ended.
    static TLatencyFigures From(const TLatencySamples &Samples, bool SpeedSteady);

    // The arithmetic, each rule in one place. Every one takes the values in
    // the order they were taken and answers nothing for too few of them.
    static std::optional<double> Median(QList<double> Values);
    // Sorted, floor(n/4) dropped from each end, the mean of the rest.
    static std::optional<double> InterquartileMean(QList<double> Values);
    // The mean after dropping the floor(n/20) slowest: the time RPM is taken from.
    static std::optional<double> TrimmedMean(QList<double> Values);
    // The mean absolute difference between consecutive values.
    static std::optional<double> Jitter(const QList<double> &Values);
    static std::optional<TLatencySpread> Spread(const QList<double> &Values);
    static TLatencyGrade GradeOf(double IncreaseMs);
    // Fewer than five idle probes (the idle phase ran out of time) keep it
    // from being high: the increase then rests on a thin idle figure.
    static TLatencyConfidence ConfidenceOf(int LoadedCount, int IdleCount, bool SpeedSteady);

    static QString GradeName(TLatencyGrade Grade);           // "A+", "A", ... "F"
    static QString AppProbeMethod(TAppProbeKind Kind);       // "ftp_noop", "http_head"
    static QString AppProbeName(TAppProbeKind Kind);         // "NOOP", "HEAD"
    static QString ConfidenceName(TLatencyConfidence Value); // "low", "medium", "high"
    // The kernel's own figure read: "tcpi_rcv_rtt", or "tcpi_rtt" for sending sockets.
    QString KernelFieldName() const;
};
