#pragma once

#include "speedtest/stoprule.h"

#include <QMenu>

class QAction;

// "Fim do teste", the chart's submenu that chooses how the window's tests
// end: past 200 MiB (the default), past 2 GiB, after 15 or 30 seconds, or
// once the speed has settled. The choice is remembered for the next window.
class TStopRuleMenu : public QMenu
{
    Q_OBJECT

public:
    explicit TStopRuleMenu(QWidget *Parent = nullptr);

    // The rule chosen now.
    TStopRule Rule() const;
    // The choices, in the menu's order; one of them is checked.
    QList<QAction *> Choices() const { return m_choices; }

private:
    void Choose(QAction *Choice);

    QList<QAction *> m_choices;
};
