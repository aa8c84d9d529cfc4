#pragma once

#include "app/choicemenu.h"
#include "speedtest/stoprule.h"

// "Fim do teste", the chart's submenu that chooses how the window's tests
// end: past 200 MiB (the default), past 2 GiB, after 15 or 30 seconds, or
// once the speed has settled. The choice is remembered for the next window.
class TStopRuleMenu : public TChoiceMenu
{
    Q_OBJECT

public:
    explicit TStopRuleMenu(QWidget *Parent = nullptr);

    // The rule chosen now.
    TStopRule Rule() const;
};
