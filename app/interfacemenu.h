#pragma once

#include "app/choicemenu.h"

// "Interface de rede", the chart's submenu that chooses the device every
// socket of the window's tests leaves by: "Automática" (the routing table's
// choice, the default), then each of the machine's interfaces with its
// addresses, as the menu is made. The choice is remembered for the next
// window; one no longer there leaves "Automática" chosen.
class TInterfaceMenu : public TChoiceMenu
{
    Q_OBJECT

public:
    explicit TInterfaceMenu(QWidget *Parent = nullptr);

    // The chosen device's name; empty for "Automática".
    QString Interface() const;
};
