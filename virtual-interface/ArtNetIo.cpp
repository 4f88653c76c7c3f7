// Art-Net goes only where the options say: one unicast host out, one bound address in.
#include "ArtNetIo.h"

#include "ArtNet.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <algorithm>

namespace orvelan {

namespace {

constexpr int maxArtNetPacket = 2048;

} // namespace

ArtNetOutput::ArtNetOutput(const QHostAddress& address, quint16 port, const artnet::NodeInfo& info,
                           const QHostAddress& listen, QObject* parent)
    : QObject(parent)
    , socket(new QUdpSocket(this))
    , pollSocket(new QUdpSocket(this))
    , node(info)
    , target(address)
    , targetPort(port)
{
    // Shared: an Art-Net input or another node on this machine may use the port too; polls are broadcast to all.
    if (pollSocket->bind(listen, artnet::port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
        connect(pollSocket, &QUdpSocket::readyRead, this, &ArtNetOutput::answerPolls);
}

void ArtNetOutput::answerPolls()
{
    while (pollSocket->hasPendingDatagrams()) {
        const QNetworkDatagram poll = pollSocket->receiveDatagram(maxArtNetPacket);
        if (!artnet::isPoll(poll.data()))
            continue;
        artnet::NodeInfo reply = node;
        // The address the poller reaches us at, where we listen on all of them.
        if (reply.ip == 0 && !poll.destinationAddress().isNull() && !poll.destinationAddress().isMulticast()
            && poll.destinationAddress().toIPv4Address() != 0xffffffffu)
            reply.ip = poll.destinationAddress().toIPv4Address();
        pollSocket->writeDatagram(artnet::pollReplyPacket(reply), poll.senderAddress(), quint16(poll.senderPort()));
    }
}

QString ArtNetOutput::destination() const
{
    return QStringLiteral("Art-Net to %1:%2").arg(target.toString()).arg(targetPort);
}

void ArtNetOutput::send(int universe, const UniverseLevels& levels)
{
    // Each port-address numbers its own packets: a receiver orders and counts them per universe.
    quint8& sequence = sequences[universe];
    sequence = artnet::nextSequence(sequence);
    const QByteArray packet = artnet::dmxPacket(sequence, quint16(universe),
                                                QByteArray(reinterpret_cast<const char*>(levels.data()), int(levels.size())));
    socket->writeDatagram(packet, target, targetPort);
}

ArtNetInput::ArtNetInput(quint16 portAddress, std::function<void(const UniverseLevels&)> handler, QObject* parent)
    : QObject(parent)
    , socket(new QUdpSocket(this))
    , wanted(portAddress)
    , onLevels(std::move(handler))
{
    connect(socket, &QUdpSocket::readyRead, this, &ArtNetInput::readPackets);
}

bool ArtNetInput::listen(const QHostAddress& address, quint16 port)
{
    return socket->bind(address, port);
}

void ArtNetInput::readPackets()
{
    while (socket->hasPendingDatagrams()) {
        const QByteArray packet = socket->receiveDatagram(maxArtNetPacket).data();
        quint16 portAddress = 0;
        QByteArray levels;
        if (!artnet::parseDmx(packet, portAddress, levels) || portAddress != wanted)
            continue;
        UniverseLevels input{};
        std::copy_n(levels.constData(), std::min<int>(levels.size(), int(input.size())), reinterpret_cast<char*>(input.data()));
        onLevels(input);
    }
}

} // namespace orvelan
