#pragma once

#include "app/choicemenu.h"
#include "speedtest/testphase.h"

// "Direção", the chart's submenu that chooses what the window's tests
// measure: the download (the default), the upload, or both in turn. The
// choice is remembered for the next window.
class TDirectionMenu : public TChoiceMenu
{
    Q_OBJECT

public:
    explicit TDirectionMenu(QWidget *Parent = nullptr);

    TDirectionChoice Choice() const;
    // The choice as the menu shows it, e.g. "Download e upload".
    QString ChoiceText() const;
};
