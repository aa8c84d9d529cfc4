#pragma once

#include "history/historyrecord.h"

#include <QWidget>

class TSpeedChart;

// A saved test's chart as it was drawn during the test: the total per
// second in its direction's colour under its direction's caption and, when
// the main window shows them, each connection's line.
class TSavedChartWindow : public QWidget
{
    Q_OBJECT

public:
    TSavedChartWindow(const THistoryRecord &Record, bool ConnectionLines, QWidget *Parent = nullptr);

    TSpeedChart *Chart = nullptr;
};
