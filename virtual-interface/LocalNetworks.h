// The machine's IPv4 networks as the virtual interface needs them: where broadcasts arrive, and who is a neighbour.
#pragma once

#include <QHostAddress>
#include <QList>

#include <array>

namespace orvelan {

struct LocalNetwork
{
    QHostAddress ip;
    int prefixLength = 32;
    QHostAddress broadcast; // null where the network has none (loopback, point-to-point)
    std::array<quint8, 6> mac{}; // of the network interface that holds it; zero where it has none
};

// Every IPv4 address of every running interface, as the operating system reports them now.
QList<LocalNetwork> systemLocalNetworks();

// Where datagrams sent to the broadcast of listen's network arrive: for the wildcard address, every network's
// broadcast address and the limited broadcast 255.255.255.255; for one unicast address, its own network's broadcast.
QList<QHostAddress> broadcastAddresses(const QHostAddress& listen, const QList<LocalNetwork>& networks);

// This machine's network that holds peer (the first such network); null when none holds it.
const LocalNetwork* networkFacing(const QHostAddress& peer, const QList<LocalNetwork>& networks);

} // namespace orvelan
