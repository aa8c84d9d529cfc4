/*
 * Offers the address families as a remembered menu, with the table's order linking each action to
 * its value.
 */
#include "app/familymenu.h"

#include <QAction>

namespace {

// Keys are what the settings hold, so the texts can change without losing a remembered choice.
const TValuedChoice<TFamilyChoice> FamilyChoices[] = {
    {{"any", "Automático"}, TFamilyChoice::Any},
    {{"ipv4", "Somente IPv4"}, TFamilyChoice::IPv4},
    {{"ipv6", "Somente IPv6"}, TFamilyChoice::IPv6},
    {{"both", "IPv4 e IPv6"}, TFamilyChoice::Both},
};

} // namespace

TFamilyMenu::TFamilyMenu(QWidget *Parent)
    : TChoiceMenu(QStringLiteral("Protocolo IP"), "test/family", MenuChoices(FamilyChoices), Parent)
{
}

TFamilyChoice TFamilyMenu::Choice() const
{
    return FamilyChoices[ChosenIndex()].Value;
}

QString TFamilyMenu::ChoiceText() const
{
    return Choices().at(ChosenIndex())->text();
}
