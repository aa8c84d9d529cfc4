#pragma once

#include "speedtest/stoprule.h"
#include "speedtest/transferdirection.h"

#include <QList>
#include <QString>

// One phase of a test: a test of its own (its clock, samples from 0, stop
// rule, summary and history row) in one direction.
struct TTestPhase
{
    TTransferDirection Direction = TTransferDirection::Download;

    bool operator==(const TTestPhase &) const = default;
};

// Which directions a test measures, as the user chooses them.
enum class TDirectionChoice { Download, Upload, Both };

// The phases of a choice, in the order they run: download before upload.
QList<TTestPhase> PhasesOf(TDirectionChoice Choice);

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
// A phase named for people among Count, Index from 0: "Fase 2 de 2: Upload".
QString PhaseTitle(int Index, int Count, TTransferDirection Direction);
// Reads a stable name back; false for anything else.
bool DirectionFromName(const QString &Name, TTransferDirection &Direction);
