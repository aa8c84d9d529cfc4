#pragma once

#include "platform/socketfamily.h"
#include "speedtest/stoprule.h"
#include "speedtest/transferdirection.h"

#include <QList>
#include <QString>

// One phase of a test: a test of its own (its clock, samples from 0, stop
// rule, summary and history row) in one direction over one address family.
struct TTestPhase
{
    TTransferDirection Direction = TTransferDirection::Download;
    TSocketFamily Family = TSocketFamily::Any;

    bool operator==(const TTestPhase &) const = default;
};

// Which directions a test measures, as the user chooses them.
enum class TDirectionChoice { Download, Upload, Both };

// Which address families a test measures: the system's choice, one of
// them, or each in turn.
enum class TFamilyChoice { Any, IPv4, IPv6, Both };

// The phases of a choice, in the order they run: download before upload,
// and every direction over IPv4 before any over IPv6.
QList<TTestPhase> PhasesOf(TDirectionChoice Choice, TFamilyChoice Families = TFamilyChoice::Any);
// The families a choice runs, in order.
QList<TSocketFamily> FamiliesOf(TFamilyChoice Choice);
// The family every connection outside the test's phases keeps to (the
// directory, the server ranking): the one chosen, else the system's choice,
// so that a test of both families finds its server as the system would.
TSocketFamily SingleFamilyOf(TFamilyChoice Choice);

// An upload phase without a rule of its own ends after this long: a home
// uplink of 10 Mbit/s would take three minutes for the download's 200 MiB.
constexpr uint32_t UploadDefaultSeconds = 15;
// The rule a phase runs under: the one given, or for an upload under the
// default byte limit, UploadDefaultSeconds.
TStopRule PhaseRule(const TStopRule &Given, TTransferDirection Direction);

// The stable lower-case name, as JSON, CSV and the history write it:
// "download", "upload".
QString DirectionName(TTransferDirection Direction);
// The direction's name for people ("Download", "Upload").
QString DirectionText(TTransferDirection Direction);
// A phase named for people among Count, Index from 0: "Fase 2 de 2: Upload",
// or with its family, "Fase 3 de 4: Download (IPv6)".
QString PhaseTitle(int Index, int Count, const TTestPhase &Phase);
// The phase's direction, with its family when it has one: "Upload (IPv4)".
QString PhaseText(const TTestPhase &Phase);
// Reads a stable name back; false for anything else.
bool DirectionFromName(const QString &Name, TTransferDirection &Direction);
