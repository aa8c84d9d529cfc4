/*
 * Takes the machine's interfaces once, at construction, and hands them to TChoiceMenu with the
 * submenu's title and its "test/interface" key. Each choice pairs the bare interface name with a
 * label that also shows the addresses, and Interface() reads the name back from the chosen
 * action's data.
 */
#include "app/interfacemenu.h"

#include <QAction>
#include <QNetworkInterface>

namespace {

// "Automática", then "eth0 (192.0.2.7, 2001:db8::7)" for each interface.
QList<TChoiceMenu::TChoice> InterfaceChoices()
{
    QList<TChoiceMenu::TChoice> Choices{{QString(), QStringLiteral("Automática")}};
    const QList<QNetworkInterface> Interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &Interface : Interfaces) {
        QStringList Addresses;
        const QList<QNetworkAddressEntry> Entries = Interface.addressEntries();
        for (const QNetworkAddressEntry &Entry : Entries)
            Addresses << Entry.ip().toString();
        // An interface without addresses is listed by its name alone, so no empty brackets appear.
        const QString Text = Addresses.isEmpty()
                                 ? Interface.name()
                                 : QStringLiteral("%1 (%2)").arg(Interface.name(), Addresses.join(QStringLiteral(", ")));
        Choices << TChoiceMenu::TChoice{Interface.name(), Text};
    }
    return Choices;
}

} // namespace

TInterfaceMenu::TInterfaceMenu(QWidget *Parent)
    : TChoiceMenu(QStringLiteral("Interface de rede"), "test/interface", InterfaceChoices(), Parent)
{
}

QString TInterfaceMenu::Interface() const
{
    return Choices().at(ChosenIndex())->data().toString();
}
