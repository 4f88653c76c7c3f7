// The machine's IPv4 networks as the virtual interface needs them: where broadcasts arrive, and who is a neighbour.
#pragma once

#include <QHostAddress>
#include <QList>

namespace orvelan {

struct LocalNetwork
{
    QHostAddress ip;
    int prefixLength = 32;
    QHostAddress broadcast; // null where the network has none (loopback, point-to-point)
};

// Every IPv4 address of every running interface, as the operating system reports them now.
QList<LocalNetwork> systemLocalNetworks();

// Where datagrams sent to the broadcast of listen's network arrive: for the wildcard address, every network's
// broadcast address and the limited broadcast 255.255.255.255; for one unicast address, its own network's broadcast.
QList<QHostAddress> broadcastAddresses(const QHostAddress& listen, const QList<LocalNetwork>& networks);

// This machine's address on the network that holds peer (the first such network); null when no network holds it.
QHostAddress addressFacing(const QHostAddress& peer, const QList<LocalNetwork>& networks);

} // namespace orvelan
