// A link over UDP: one message per datagram, exchanged with one interface from one local address.
#pragma once

#include "Link.h"

#include <QHostAddress>

#include <memory>

class QUdpSocket;

namespace orvelan {

class UdpLink : public Link
{
public:
    // socket: bound to the local address; only datagrams from peer:peerPort are taken.
    UdpLink(std::shared_ptr<QUdpSocket> socket, const QHostAddress& peer, quint16 peerPort);

    bool send(const QByteArray& message) override;
    void sendLive(const QByteArray& message) override;
    bool receive(protocol::Message& message, QDeadlineTimer deadline) override;

private:
    std::shared_ptr<QUdpSocket> socket;
    QHostAddress peer;
    quint16 peerPort;
};

} // namespace orvelan
