#pragma once

#include "platform/socketfamily.h"

#include <QString>

// Where every socket of a test leaves from, for a machine with more than one
// way out (two lines, Wi-Fi and cable, a VPN): a device the socket is tied to
// (SO_BINDTODEVICE), a local address bound before it connects or listens, or
// both. Empty fields leave the choice to the routing table.
struct TSocketBinding
{
    QString Interface; // a device name ("eth1"); empty: any
    QString Source;    // a numeric address of this machine; empty: the system's

    bool IsEmpty() const { return Interface.isEmpty() && Source.isEmpty(); }
    bool operator==(const TSocketBinding &) const = default;
};

// Ties Fd, a fresh socket, to Binding's device: 0 or the errno of the refusal.
// An empty Interface does nothing.
int BindToDevice(int Fd, const QString &Interface);

// Ties Fd, a fresh socket, to Binding's device and binds it to its Source
// (port 0) before it connects: 0 or the errno of the first refusal.
int ApplyBinding(int Fd, const TSocketBinding &Binding);

// Why Binding cannot be used on this machine, in the system's words
// (strerror: an unknown device, an address that is not one of ours), or
// empty when it can. Only the local tables are asked; nothing is sent.
QString BindingProblem(const TSocketBinding &Binding);

// The device holding Address, one of this machine's; empty when none does.
QString InterfaceOfAddress(const QString &Address);

// The device whose link carries Binding's sockets: its Interface, else the
// one holding its Source; empty when neither says.
QString BoundInterface(const TSocketBinding &Binding);
