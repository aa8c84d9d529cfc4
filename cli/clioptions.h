#pragma once

#include "platform/socketbinding.h"
#include "speedtest/connectioncount.h"
#include "speedtest/stoprule.h"
#include "speedtest/testphase.h"
#include "speedtest/thresholds.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

// What the command line asks of quindral-cli.
struct TCliOptions
{
    enum class TFormat { Text, Json, Csv };

    QString Address;        // empty: a random entry of the server directory
    int Connections = TConnectionCount::Default;
    // --limit, --duration, --until-stable: a time or stability rule takes
    // the place of the 200 MiB default unless --limit is given too.
    TStopRule Rule;
    TDirectionChoice Direction = TDirectionChoice::Download;
    TFamilyChoice Families = TFamilyChoice::Any; // -4, -6, --family
    // --interface, --source: where every socket leaves from. A source fixes
    // the family: its own, for every phase.
    TSocketBinding Binding;
    bool Active = false;    // PORT instead of PASV
    TFormat Format = TFormat::Text;
    bool Log = false;       // the protocol log on stderr
    bool NoHistory = false;
    bool NoLatency = false; // no probes of the round trip
    bool ListServers = false;
    // The server list by connect time: with ListServers each entry's, without
    // an address the nearest entry is the one tested.
    bool Nearest = false;
    QString DirectoryUrl;   // empty: the built-in address
    // ftpes:// and ftps://: a CA or self-signed certificate trusted besides
    // the system's (--ca-file), or no check at all (--insecure).
    QString CaFile;
    bool Insecure = false;
    // Judge the ended test (exit code 3 when one is missed); none given: no judging.
    TThresholds Thresholds;
    QString PrometheusPath; // set: the figures go there too, for node_exporter
};

// What "quindral-cli history" asks for.
struct THistoryOptions
{
    TCliOptions::TFormat Format = TCliOptions::TFormat::Text;
    int Limit = 0;      // 0: every test
    QString Server;     // empty: every server
    QString ExportPath; // set: write CSV there instead of listing
    QDateTime Since;    // invalid: from the first test; else from this moment on
    QDateTime Until;    // invalid: to the last; else up to this moment, inclusive
    QString Direction;  // empty: both; else the history's "download" or "upload"
};

// The outcome of reading the command line: run a test, or end at once with
// a text (help, version: stdout, exit 0; a usage error: stderr, exit 2).
struct TCliParse
{
    enum class TOutcome { Run, History, Print, UsageError };

    TOutcome Outcome = TOutcome::Run;
    TCliOptions Options;
    THistoryOptions History;
    QString Text;
};

// Arguments as main receives them, the program's name first.
TCliParse ParseCommandLine(const QStringList &Arguments);

// "209715200", "200MiB", "200M", "1.5G", "512k": bytes, or K/M/G in powers of
// 1000, or Ki/Mi/Gi in powers of 1024, with an optional trailing "B". None
// for anything else, zero and sizes past 2^63 among them.
std::optional<uint64_t> ParseByteSize(const QString &Text);

// "2024-05-02", "2024-05-02T09:30", "2024-05-02 09:30:15.250", each with an
// optional "Z" or "+01:00" (local time without): the moment a history range
// starts at (Edge::Start) or ends at (Edge::End). An end takes in the whole
// day, minute or second written, so that "--until 2024-05-02" keeps that
// day's tests. None for anything else, impossible dates among them.
enum class TMomentEdge { Start, End };
std::optional<QDateTime> ParseMoment(const QString &Text, TMomentEdge Edge);

// "100Mbit", "12.5MB", "800kbit": a rate per second in bytes per second,
// ending in "B" (bytes) or "bit", with ParseByteSize's prefixes. None for
// anything else: a bare "b" (bits or bytes?), no unit, zero, past 2^63 B/s.
std::optional<double> ParseRate(const QString &Text);
