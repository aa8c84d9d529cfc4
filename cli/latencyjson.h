#pragma once

#include <QJsonObject>

struct TLatencyFigures;

// The summary's "latency" object: every figure (null when it could not be
// worked out) and how each kind of probe measures.
QJsonObject LatencyJson(const TLatencyFigures &Figures);
