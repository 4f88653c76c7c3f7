// Multicast goes only through the chosen network interface, never to every interface of the machine.
#include "SacnOutput.h"

#include "Sacn.h"

#include <QNetworkInterface>
#include <QTimer>
#include <QUdpSocket>

namespace orvelan {

namespace {

// Sends the levels of up to two universes as sACN data packets over one UDP socket, and announces
// the configured universes on a timer. send() remembers the last levels of each universe before
// passing them to sendPacket(), which numbers the packet and picks its target; the destructor
// takes the same path to end each stream that was started. Data and announcements both leave
// through write(), which reports failures. A null unicast address selects multicast throughout.
constexpr int terminationPackets = 3;

} // namespace

SacnOutput::SacnOutput(const QByteArray& componentId, const QString& name, quint8 sourcePriority,
                       std::array<quint16, 2> sacnUniverses, const QHostAddress& unicastHost, quint16 unicastToPort,
                       const QHostAddress& via, QObject* parent)
    : QObject(parent)
    , socket(new QUdpSocket(this))
    , discoveryTimer(new QTimer(this))
    , cid(componentId)
    , sourceName(name)
    , priority(sourcePriority)
    , universes(sacnUniverses)
    , unicast(unicastHost)
    , unicastPort(unicastToPort)
{
    // Bound to the chosen address, so that the packets leave from it.
    socket->bind(via.protocol() == QAbstractSocket::IPv4Protocol ? via : QHostAddress(QHostAddress::AnyIPv4), 0);
    // Binding alone does not choose where multicast leaves, so the interface holding via is looked
    // up and set. If none holds it, leavesThrough stays empty and the system's routing decides.
    if (unicast.isNull() && via.protocol() == QAbstractSocket::IPv4Protocol && via != QHostAddress(QHostAddress::AnyIPv4)) {
        for (const QNetworkInterface& candidate : QNetworkInterface::allInterfaces()) {
            for (const QNetworkAddressEntry& entry : candidate.addressEntries()) {
                if (entry.ip() == via) {
                    socket->setMulticastInterface(candidate);
                    leavesThrough = candidate.humanReadableName();
                }
            }
        }
    }
    connect(discoveryTimer, &QTimer::timeout, this, &SacnOutput::announceUniverses);
    discoveryTimer->start(sacn::discoveryIntervalMs);
    // The first announcement runs from the event loop, after the constructor has returned, rather
    // than a whole interval later; an onNotice set straight after construction hears of its
    // failure.
    QTimer::singleShot(0, this, &SacnOutput::announceUniverses);
}

void SacnOutput::announceUniverses()
{
    // This local list hides the member of the same name: it holds the configured universes,
    // whether or not levels have gone out yet.
    QList<quint16> sent;
    for (const quint16 universe : universes) {
        if (universe != 0)
            sent.append(universe);
    }
    const QHostAddress to = unicast.isNull() ? sacn::multicastGroup(sacn::discoveryUniverse) : unicast;
    write(sacn::universeDiscoveryPacket(cid, sourceName, 0, 0, sent), to, unicast.isNull() ? sacn::port : unicastPort);
}

SacnOutput::~SacnOutput()
{
    // The socket is a child object, deleted only after this body, so it can still send. A universe
    // that never sent has no stream to end.
    for (int universe = 0; universe < 2; ++universe) {
        if (!sent[size_t(universe)])
            continue;
        // Repeated because UDP may lose a packet; each copy takes the next sequence number.
        for (int k = 0; k < terminationPackets; ++k)
            sendPacket(universe, lastLevels[size_t(universe)], sacn::streamTerminated);
    }
}

QString SacnOutput::destination() const
{
    QStringList targets;
    for (int universe = 0; universe < 2; ++universe) {
        const quint16 sacnUniverse = universes[size_t(universe)];
        if (sacnUniverse == 0)
            continue;
        const QHostAddress to = unicast.isNull() ? sacn::multicastGroup(sacnUniverse) : unicast;
        // Interface universes are counted from 1 here: with universes {0, 7} the only target reads
        // "universe 2 as 7".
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
    const QByteArray bytes(reinterpret_cast<const char*>(levels.data()), int(levels.size()));
    // Kept because the termination packets carry levels too.
    lastLevels[size_t(universe)] = bytes;
    sent[size_t(universe)] = true;
    sendPacket(universe, bytes, 0);
}

void SacnOutput::sendPacket(int universe, const QByteArray& levels, quint8 options)
{
    sacn::DataPacket packet;
    packet.cid = cid;
    packet.sourceName = sourceName;
    packet.priority = priority;
    // Each universe has its own count, which termination packets continue; it wraps from 255 to 0.
    packet.sequence = sequence[size_t(universe)]++;
    packet.options = options;
    packet.universe = universes[size_t(universe)];
    packet.levels = levels;
    const QHostAddress to = unicast.isNull() ? sacn::multicastGroup(packet.universe) : unicast;
    write(sacn::dataPacket(packet), to, unicast.isNull() ? sacn::port : unicastPort);
}

// A failure is told once, and the recovery once.
void SacnOutput::write(const QByteArray& packet, const QHostAddress& to, quint16 port)
{
    // Success means only that the system took the datagram, not that anyone received it.
    const bool ok = socket->writeDatagram(packet, to, port) >= 0;
    if (!ok && !sendFailureTold && onNotice)
        onNotice(QStringLiteral("sACN: cannot send to %1 (%2)").arg(to.toString(), socket->errorString()));
    if (ok && sendFailureTold && onNotice)
        onNotice(QStringLiteral("sACN: sending again"));
    // Follows the latest result whether or not onNotice is set, and is shared by both universes
    // and the announcements.
    sendFailureTold = !ok;
}

} // namespace orvelan
