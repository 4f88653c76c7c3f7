// Datagrams from anyone but the peer, or that fail to decode, are dropped unseen.
#include "UdpLink.h"

#include "protocol/Protocol.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

namespace orvelan {

UdpLink::UdpLink(std::shared_ptr<QUdpSocket> boundSocket, const QHostAddress& peerAddress, quint16 port)
    : socket(std::move(boundSocket))
    , peer(peerAddress)
    , peerPort(port)
{
}

bool UdpLink::send(const QByteArray& message)
{
    return socket->writeDatagram(message, peer, peerPort) == message.size();
}

void UdpLink::sendLive(const QByteArray& message)
{
    // A datagram send never waits for the peer; a vanished interface costs nothing here.
    socket->writeDatagram(message, peer, peerPort);
}

bool UdpLink::receive(protocol::Message& message, QDeadlineTimer deadline)
{
    for (;;) {
        while (socket->hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket->receiveDatagram(protocol::maxMessage + 1);
            if (!datagram.isValid() || datagram.senderPort() != peerPort
                || !datagram.senderAddress().isEqual(peer, QHostAddress::TolerantConversion))
                continue;
            if (protocol::decode(datagram.data(), message) == protocol::DecodeResult::Ok)
                return true;
        }
        if (deadline.hasExpired() || !socket->waitForReadyRead(int(qMax<qint64>(0, deadline.remainingTime()))))
            return false;
    }
}

} // namespace orvelan
