// A send-only IPv4 datagram socket that the event loop never watches: the outputs' packets leave through it.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

namespace orvelan {

// A Qt socket is watched for input once it has sent (the kernel binds it), so every wake of the event loop would poll
// it, and Qt sends IPv4 through an IPv6 socket. Outputs only send: a plain socket does that for less, and one
// connected to its single destination lets the kernel keep the route instead of looking it up for every packet.
class UdpSender
{
public:
    UdpSender();
    ~UdpSender();
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    bool isOpen() const { return descriptor >= 0; }
    // Packets leave from this local address (port chosen by the kernel).
    bool bind(const QHostAddress& local);
    // Multicast leaves through the network interface that holds this local address.
    bool setMulticastInterface(const QHostAddress& local);
    // Every later send() without an address goes here.
    bool connectTo(const QHostAddress& address, quint16 port);

    // False when the kernel refused the packet; errorString() says why. A refusal by the destination reported for an
    // earlier packet (nobody listening there) is not a failure of this one.
    bool send(const char* packet, int size);
    bool send(const QByteArray& packet) { return send(packet.constData(), int(packet.size())); }
    bool send(const char* packet, int size, const QHostAddress& address, quint16 port);
    bool send(const QByteArray& packet, const QHostAddress& address, quint16 port)
    {
        return send(packet.constData(), int(packet.size()), address, port);
    }
    QString errorString() const { return lastError; }

private:
    bool fail();

    int descriptor = -1;
    QString lastError;
};

} // namespace orvelan
