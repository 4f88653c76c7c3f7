// Multicast goes only through the chosen network interface, never to every interface of the machine.
#include "SacnOutput.h"

#include "Sacn.h"

#include <QNetworkInterface>
#include <QTimer>

#include <algorithm>

namespace orvelan {

namespace {

constexpr int terminationPackets = 3;

} // namespace

SacnOutput::SacnOutput(const QByteArray& componentId, const QString& name, quint8 sourcePriority,
                       std::array<quint16, 2> sacnUniverses, const QHostAddress& unicastHost, quint16 unicastToPort,
                       const QHostAddress& via, QObject* parent)
    : QObject(parent)
    , discoveryTimer(new QTimer(this))
    , cid(componentId)
    , sourceName(name)
    , priority(sourcePriority)
    , universes(sacnUniverses)
    , unicast(unicastHost)
    , unicastPort(unicastToPort)
{
    // Bound to the chosen address, so that the packets leave from it.
    const bool onOneAddress = via.protocol() == QAbstractSocket::IPv4Protocol && via != QHostAddress(QHostAddress::AnyIPv4);
    if (onOneAddress)
        socket.bind(via);
    if (unicast.isNull() && onOneAddress) {
        for (const QNetworkInterface& candidate : QNetworkInterface::allInterfaces()) {
            for (const QNetworkAddressEntry& entry : candidate.addressEntries()) {
                if (entry.ip() == via) {
                    socket.setMulticastInterface(via);
                    leavesThrough = candidate.humanReadableName();
                }
            }
        }
    }
    // The first announcement comes with the first word of what goes out.
    connect(discoveryTimer, &QTimer::timeout, this, &SacnOutput::announceUniverses);
    discoveryTimer->start(sacn::discoveryIntervalMs);
}

void SacnOutput::sentUniversesChanged(const std::array<bool, 2>& sent)
{
    for (int universe = 0; universe < 2; ++universe) {
        if (universesSent[size_t(universe)] && !sent[size_t(universe)])
            terminateStream(universe);
    }
    universesSent = sent;
    // Called from the line's thread too, where no timer may be touched: the event loop sends it.
    QMetaObject::invokeMethod(this, &SacnOutput::announceUniverses, Qt::QueuedConnection);
}

void SacnOutput::announceUniverses()
{
    QList<quint16> sent;
    for (size_t universe = 0; universe < universes.size(); ++universe) {
        if (universes[universe] != 0 && universesSent[universe])
            sent.append(universes[universe]);
    }
    if (sent.isEmpty())
        return;
    const QHostAddress to = unicast.isNull() ? sacn::multicastGroup(sacn::discoveryUniverse) : unicast;
    const QByteArray packet = sacn::universeDiscoveryPacket(cid, sourceName, 0, 0, sent);
    write(packet.constData(), int(packet.size()), to, unicast.isNull() ? sacn::port : unicastPort);
}

SacnOutput::~SacnOutput()
{
    for (int universe = 0; universe < 2; ++universe)
        terminateStream(universe);
}

// Receivers let the source go at once rather than wait out their timeout holding its last look.
void SacnOutput::terminateStream(int universe)
{
    if (!packetBuilt[size_t(universe)] || universes[size_t(universe)] == 0)
        return;
    UniverseLevels last;
    std::copy_n(packets[size_t(universe)].data() + sacn::levelsOffset, last.size(), reinterpret_cast<char*>(last.data()));
    for (int k = 0; k < terminationPackets; ++k)
        sendPacket(universe, last.data(), sacn::streamTerminated);
    // Should it go out again, it does as a new stream.
    packetBuilt[size_t(universe)] = false;
}

QString SacnOutput::destination() const
{
    QStringList targets;
    for (int universe = 0; universe < 2; ++universe) {
        const quint16 sacnUniverse = universes[size_t(universe)];
        if (sacnUniverse == 0)
            continue;
        const QHostAddress to = unicast.isNull() ? sacn::multicastGroup(sacnUniverse) : unicast;
        targets.append(QStringLiteral("universe %1 as %2 to %3:%4").arg(universe + 1).arg(sacnUniverse)
                           .arg(to.toString()).arg(unicast.isNull() ? sacn::port : unicastPort));
    }
    QString line = QStringLiteral("sACN (priority %1) ").arg(priority) + targets.join(QStringLiteral(", "));
    if (!leavesThrough.isEmpty())
        line += QStringLiteral(" through ") + leavesThrough;
    return line;
}

void SacnOutput::send(int universe, const UniverseLevels& levels)
{
    if (universe < 0 || universe > 1 || universes[size_t(universe)] == 0)
        return;
    sendPacket(universe, levels.data(), 0);
}

// The packet is built once per universe; then only its sequence number, options and levels change.
void SacnOutput::sendPacket(int universe, const quint8* levels, quint8 options)
{
    std::array<char, sacn::packetSize>& packet = packets[size_t(universe)];
    if (!packetBuilt[size_t(universe)]) {
        sacn::DataPacket fields;
        fields.cid = cid;
        fields.sourceName = sourceName;
        fields.priority = priority;
        fields.sequence = quint8(-1); // the first packet sent is numbered 0
        fields.universe = universes[size_t(universe)];
        fields.levels = QByteArray(lxUniverseSize, '\0');
        const QByteArray built = sacn::dataPacket(fields);
        std::copy_n(built.constData(), packet.size(), packet.data());
        packetBuilt[size_t(universe)] = true;
    }
    char* bytes = packet.data();
    bytes[sacn::sequenceOffset] = char(quint8(bytes[sacn::sequenceOffset]) + 1);
    bytes[sacn::optionsOffset] = char(options);
    std::copy_n(levels, lxUniverseSize, reinterpret_cast<quint8*>(bytes + sacn::levelsOffset));
    const quint16 sacnUniverse = universes[size_t(universe)];
    write(packet.data(), int(packet.size()), unicast.isNull() ? sacn::multicastGroup(sacnUniverse) : unicast, unicast.isNull() ? sacn::port : unicastPort);
}

void SacnOutput::write(const char* packet, int size, const QHostAddress& to, quint16 port)
{
    const bool sent = socket.send(packet, size, to, port);
    if (sendingChanged(sent) && onNotice)
        onNotice(sent ? QStringLiteral("sACN: sending again")
                      : QStringLiteral("sACN: cannot send to %1 (%2)").arg(to.toString(), socket.errorString()));
}

} // namespace orvelan
