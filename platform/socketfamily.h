#pragma once

#include <QString>
#include <QStringList>

class QHostAddress;

// The address family a socket may use. Any lets the system's order of a
// name's addresses decide (RFC 6724); the others keep only that family's
// addresses, so that one line can be measured over each of its two paths.
enum class TSocketFamily { Any, IPv4, IPv6 };

// The family of a numeric address ("192.0.2.1", "2001:db8::1", with or
// without brackets); Any for anything that is not one (a host name).
TSocketFamily FamilyOfAddress(const QString &Address);
// Whether Address is one a socket of Family may use: any address for Any.
bool FitsFamily(const QHostAddress &Address, TSocketFamily Family);
// Addresses of Family in their order; all of them for Any.
QStringList AddressesOfFamily(const QStringList &Addresses, TSocketFamily Family);

// The family's name for people: "IPv4", "IPv6"; empty for Any.
QString FamilyText(TSocketFamily Family);
// The stable lower-case name: "any", "ipv4", "ipv6".
QString FamilyName(TSocketFamily Family);
// Reads a stable name back; false for anything else.
bool FamilyFromName(const QString &Name, TSocketFamily &Family);
