#include "platform/socketfamily.h"

#include <QHostAddress>

namespace {

TSocketFamily FamilyOf(const QHostAddress &Address)
{
    switch (Address.protocol()) {
    case QAbstractSocket::IPv4Protocol:
        return TSocketFamily::IPv4;
    case QAbstractSocket::IPv6Protocol:
        return TSocketFamily::IPv6;
    default:
        return TSocketFamily::Any;
    }
}

} // namespace

TSocketFamily FamilyOfAddress(const QString &Address)
{
    QString Bare = Address.trimmed();
    if (Bare.startsWith(u'[') && Bare.endsWith(u']'))
        Bare = Bare.mid(1, Bare.size() - 2);
    return FamilyOf(QHostAddress(Bare));
}

bool FitsFamily(const QHostAddress &Address, TSocketFamily Family)
{
    return Family == TSocketFamily::Any || FamilyOf(Address) == Family;
}

QStringList AddressesOfFamily(const QStringList &Addresses, TSocketFamily Family)
{
    if (Family == TSocketFamily::Any)
        return Addresses;
    QStringList Kept;
    for (const QString &Address : Addresses) {
        if (FamilyOfAddress(Address) == Family)
            Kept << Address;
    }
    return Kept;
}

QString FamilyText(TSocketFamily Family)
{
    switch (Family) {
    case TSocketFamily::IPv4:
        return QStringLiteral("IPv4");
    case TSocketFamily::IPv6:
        return QStringLiteral("IPv6");
    case TSocketFamily::Any:
        break;
    }
    return QString();
}

QString FamilyName(TSocketFamily Family)
{
    return Family == TSocketFamily::Any ? QStringLiteral("any") : FamilyText(Family).toLower();
}

bool FamilyFromName(const QString &Name, TSocketFamily &Family)
{
    for (TSocketFamily Each : {TSocketFamily::Any, TSocketFamily::IPv4, TSocketFamily::IPv6}) {
        if (Name == FamilyName(Each)) {
            Family = Each;
            return true;
        }
    }
    return false;
}
