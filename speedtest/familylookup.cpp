/*
 * Looks a host name up and decides from its addresses which phases can run, with the texts that
 * explain a family left out. Addresses holds the result once Done is emitted.
 */
#include "speedtest/familylookup.h"

#include "platform/wsocket.h"

TFamilyLookup::TFamilyLookup(QObject *Parent)
    : QObject(Parent)
    , m_socket(std::make_unique<TWSocket>())
{
    m_socket->OnDnsLookupDone = [this](TWSocket *Sender, uint16_t) {
        // The error code is not passed on: a listener has only the address list to judge by.
        m_addresses = Sender->DnsResultList();
        emit Done();
    };
}

TFamilyLookup::~TFamilyLookup() = default;

void TFamilyLookup::Start(const QString &Host)
{
    // Cleared first, so an earlier host's addresses are not read while this lookup runs.
    m_addresses.clear();
    m_socket->DnsLookup(Host);
}

QList<TTestPhase> PhasesWithAddresses(const QList<TTestPhase> &Phases, const QStringList &Addresses,
                                      QList<TSocketFamily> &Missing)
{
    Missing.clear();
    if (Addresses.isEmpty())
        return Phases;
    QList<TTestPhase> Kept;
    for (const TTestPhase &Phase : Phases) {
        if (!AddressesOfFamily(Addresses, Phase.Family).isEmpty())
            Kept << Phase;
        else if (!Missing.contains(Phase.Family))
            Missing << Phase.Family;
    }
    return Kept;
}

QString NoAddressText(TSocketFamily Family)
{
    return QStringLiteral("sem endereço %1").arg(FamilyText(Family));
}

QString LiteralOtherFamilyText(const QString &Host, TSocketFamily Literal, TSocketFamily Asked)
{
    return QStringLiteral("%1: não pode ser testado em %2.").arg(LiteralText(Host, Literal), FamilyText(Asked));
}

QString LiteralText(const QString &Host, TSocketFamily Literal)
{
    return QStringLiteral("%1 é um endereço %2").arg(Host, FamilyText(Literal));
}
