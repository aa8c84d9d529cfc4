#pragma once

#include "app/choicemenu.h"
#include "speedtest/testphase.h"

// "Protocolo IP", the chart's submenu that chooses the address family of the
// window's tests: the system's choice (the default), one family only, or the
// test over IPv4 and then over IPv6. The choice is remembered for the next
// window.
class TFamilyMenu : public TChoiceMenu
{
    Q_OBJECT

public:
    explicit TFamilyMenu(QWidget *Parent = nullptr);

    TFamilyChoice Choice() const;
    // The choice as the menu shows it, e.g. "IPv4 e IPv6".
    QString ChoiceText() const;
};
