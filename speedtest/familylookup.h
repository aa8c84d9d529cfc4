#pragma once

#include "platform/socketfamily.h"
#include "speedtest/testphase.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <memory>

class TWSocket;

// Looks a test's host name up once before its phases, in both families, to
// tell which of them the name has: a phase of a family without an address
// would only fail to find the name, so it is left out and said so, and the
// other family still runs.
class TFamilyLookup : public QObject
{
    Q_OBJECT

public:
    explicit TFamilyLookup(QObject *Parent = nullptr);
    ~TFamilyLookup() override;

    // Done follows, from the event loop, never from inside this call.
    void Start(const QString &Host);
    QStringList Addresses() const { return m_addresses; } // empty: the name was not found

signals:
    void Done();

private:
    std::unique_ptr<TWSocket> m_socket;
    QStringList m_addresses;
};

// Phases keeps the phases whose family has one of Addresses; Missing gets
// each family left out, once, in order. A name not found at all (no
// Addresses) keeps every phase: their connections report the lookup's
// failure as any test's do.
QList<TTestPhase> PhasesWithAddresses(const QList<TTestPhase> &Phases, const QStringList &Addresses,
                                      QList<TSocketFamily> &Missing);

// "sem endereço IPv6".
QString NoAddressText(TSocketFamily Family);
// An address literal asked of a family it is not:
// "127.0.0.1 é um endereço IPv4: não pode ser testado em IPv6."
QString LiteralOtherFamilyText(const QString &Host, TSocketFamily Literal, TSocketFamily Asked);
// The start of any line about a literal: "127.0.0.1 é um endereço IPv4".
QString LiteralText(const QString &Host, TSocketFamily Literal);
