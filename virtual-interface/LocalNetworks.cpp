// QNetworkInterface is asked once, here; the rest is arithmetic on what it said, so that it can be tested.
#include "LocalNetworks.h"

#include <QNetworkInterface>

#include <algorithm>

namespace orvelan {

namespace {

// Reads the address as hex text and lets fromHex skip the separators: "02:00:5E:10:00:01" becomes
// six bytes. The result starts zeroed and stays so when there are not exactly six bytes, as for an
// interface that reports no hardware address; the copy therefore never reads past the end of
// bytes.
std::array<quint8, 6> macOf(const QNetworkInterface& candidate)
{
    std::array<quint8, 6> mac{};
    const QByteArray bytes = QByteArray::fromHex(candidate.hardwareAddress().toLatin1());
    if (bytes.size() == int(mac.size()))
        std::copy_n(reinterpret_cast<const quint8*>(bytes.constData()), mac.size(), mac.begin());
    return mac;
}

} // namespace

QList<LocalNetwork> systemLocalNetworks()
{
    QList<LocalNetwork> networks;
    for (const QNetworkInterface& candidate : QNetworkInterface::allInterfaces()) {
        if (!candidate.flags().testFlag(QNetworkInterface::IsRunning))
            continue;
        // Qt reports a broadcast address for loopback too, although nothing sent there reaches it.
        const bool broadcasts = candidate.flags().testFlag(QNetworkInterface::CanBroadcast);
        // Read once per interface, since all its IPv4 addresses share it.
        const std::array<quint8, 6> mac = macOf(candidate);
        for (const QNetworkAddressEntry& entry : candidate.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            networks.append({entry.ip(), entry.prefixLength(), broadcasts ? entry.broadcast() : QHostAddress(), mac});
        }
    }
    return networks;
}

QList<QHostAddress> broadcastAddresses(const QHostAddress& listen, const QList<LocalNetwork>& networks)
{
    const bool everywhere = listen == QHostAddress(QHostAddress::AnyIPv4);
    QList<QHostAddress> addresses;
    for (const LocalNetwork& network : networks) {
        if (network.broadcast.isNull() || (!everywhere && network.ip != listen) || addresses.contains(network.broadcast))
            continue;
        addresses.append(network.broadcast);
    }
    if (everywhere)
        addresses.append(QHostAddress(QHostAddress::Broadcast));
    return addresses;
}

// The pointer returned points into networks, so it holds only while that list lives and is not
// changed; do not pass a temporary list and keep the result.
const LocalNetwork* networkFacing(const QHostAddress& peer, const QList<LocalNetwork>& networks)
{
    if (peer.protocol() != QAbstractSocket::IPv4Protocol || peer.isMulticast() || peer == QHostAddress(QHostAddress::Broadcast))
        return nullptr;
    for (const LocalNetwork& network : networks) {
        // A network's own broadcast address is nobody's source.
        if (peer.isInSubnet(network.ip, network.prefixLength) && peer != network.broadcast)
            return &network;
    }
    return nullptr;
}

} // namespace orvelan
