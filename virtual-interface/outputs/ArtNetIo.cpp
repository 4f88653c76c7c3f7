// Art-Net goes only where the options say: one unicast host out, polls heard on broadcast addresses, one bound address in.
#include "ArtNetIo.h"

#include "ArtNet.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <algorithm>

#ifdef Q_OS_LINUX
#include <linux/filter.h>
#include <sys/socket.h>
#endif

namespace orvelan {

namespace {

constexpr int maxArtNetPacket = 2048;

// On a busy Art-Net network every node's ArtDmx broadcasts (and this interface's own, when it sends to a broadcast
// address) reach the poll sockets too: the kernel keeps all but ArtPoll from them, so that they wake nobody.
void hearPollsOnly(QUdpSocket* pollSocket)
{
#ifdef Q_OS_LINUX
    // The filter reads the datagram from its UDP header (8 bytes); the OpCode follows "Art-Net\0", little-endian.
    constexpr quint32 opCodeAt = 8 + 8;
    constexpr quint32 pollOpCodeAsRead = ((artnet::opPoll & 0xff) << 8) | (artnet::opPoll >> 8);
    sock_filter code[] = {
        {BPF_LD | BPF_H | BPF_ABS, 0, 0, opCodeAt},
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, pollOpCodeAsRead},
        {BPF_RET | BPF_K, 0, 0, 0xffff},
        {BPF_RET | BPF_K, 0, 0, 0},
    };
    const sock_fprog program{sizeof code / sizeof code[0], code};
    ::setsockopt(int(pollSocket->socketDescriptor()), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
#else
    Q_UNUSED(pollSocket)
#endif
}

} // namespace

ArtNetOutput::ArtNetOutput(const QHostAddress& address, quint16 port, const artnet::NodeInfo& info,
                           const QHostAddress& listen, const QList<LocalNetwork>& localNetworks, QObject* parent)
    : QObject(parent)
    , node(info)
    , target(address)
    , targetPort(port)
{
    clock.start();
    // Bound before it connects, or the kernel would choose the source for it.
    const bool onOneAddress = listen != QHostAddress(QHostAddress::AnyIPv4);
    if ((onOneAddress && (!output.bind(listen) || !replySender.bind(listen))) || !output.connectTo(target, targetPort)) {
        setupProblem = QStringLiteral("cannot send Art-Net from %1 to %2 (%3)")
                           .arg(listen.toString(), target.toString(), output.errorString() + replySender.errorString());
    }
    // A node on one address speaks for that address alone.
    for (const LocalNetwork& network : localNetworks) {
        if (listen == QHostAddress(QHostAddress::AnyIPv4) || network.ip == listen)
            networks.append(network);
    }
    // Shared, as every Art-Net program on this machine binds the port with address reuse; a broadcast reaches all.
    for (const QHostAddress& broadcast : broadcastAddresses(listen, networks)) {
        auto* pollSocket = new QUdpSocket(this);
        if (!pollSocket->bind(broadcast, artnet::port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
            delete pollSocket;
            continue;
        }
        hearPollsOnly(pollSocket);
        connect(pollSocket, &QUdpSocket::readyRead, this, [this, pollSocket] { answerPolls(pollSocket); });
        pollSockets.append(pollSocket);
    }
}

QList<QHostAddress> ArtNetOutput::pollAddresses() const
{
    QList<QHostAddress> addresses;
    for (const QUdpSocket* pollSocket : pollSockets)
        addresses.append(pollSocket->localAddress());
    return addresses;
}

// Only a neighbour's poll is answered, and only within the budget: the reply is 17 times the poll's size, and a
// forged source would aim it at someone else.
void ArtNetOutput::answerPolls(QUdpSocket* pollSocket)
{
    while (pollSocket->hasPendingDatagrams()) {
        const QNetworkDatagram poll = pollSocket->receiveDatagram(maxArtNetPacket);
        if (!artnet::isPoll(poll.data()))
            continue;
        const LocalNetwork* facing = networkFacing(poll.senderAddress(), networks);
        if (!facing || !replies.allow(poll.senderAddress().toIPv4Address(), clock.elapsed()))
            continue;
        artnet::NodeInfo reply = node;
        reply.ip = facing->ip.toIPv4Address();
        reply.mac = facing->mac;
        // From a socket of its own: a datagram cannot leave from a broadcast address.
        replySender.send(artnet::pollReplyPacket(reply), poll.senderAddress(), quint16(poll.senderPort()));
    }
}

QString ArtNetOutput::destination() const
{
    return QStringLiteral("Art-Net to %1:%2").arg(target.toString()).arg(targetPort);
}

void ArtNetOutput::send(int universe, const UniverseLevels& levels)
{
    // Each port-address numbers its own packets: a receiver orders and counts them per universe. Only the number
    // and the levels change from one refresh to the next.
    if (universe < 0 || universe > 1)
        return;
    std::array<char, artnet::headerSize + lxUniverseSize>& packet = packets[size_t(universe)];
    if (!packetBuilt[size_t(universe)]) {
        // Its port is its universe's own: port-address and physical port alike.
        const QByteArray built = artnet::dmxPacket(0, quint16(universe), QByteArray(lxUniverseSize, '\0'), quint8(universe));
        std::copy_n(built.constData(), packet.size(), packet.data());
        packetBuilt[size_t(universe)] = true;
    }
    packet[artnet::sequenceOffset] = char(artnet::nextSequence(quint8(packet[artnet::sequenceOffset])));
    std::copy(levels.begin(), levels.end(), reinterpret_cast<quint8*>(packet.data() + artnet::headerSize));
    const bool sent = output.send(packet.data(), int(packet.size()));
    if (sendingChanged(sent) && onNotice)
        onNotice(sent ? QStringLiteral("Art-Net: sending again")
                      : QStringLiteral("Art-Net: cannot send to %1 (%2)").arg(target.toString(), output.errorString()));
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
    // Shared with the output's poll sockets and with any other Art-Net program on this machine.
    return socket->bind(address, port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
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
        std::copy_n(levels.constData(), std::min<qsizetype>(levels.size(), qsizetype(input.size())), reinterpret_cast<char*>(input.data()));
        onLevels(input);
    }
}

} // namespace orvelan
