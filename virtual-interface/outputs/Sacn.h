// sACN (ANSI E1.31-2018) data packets: a pure builder and reader, apart from the socket that sends them.
#pragma once

#include <QByteArray>
#include <QString>
#include <QHostAddress>
#include <QList>

namespace orvelan::sacn {

constexpr quint16 port = 5568;
constexpr quint8 defaultPriority = 100;
constexpr int cidSize = 16;
constexpr int packetSize = 638; // with all 512 slots
constexpr quint8 streamTerminated = 0x40;
// Where a data packet keeps what changes from one packet of a universe to the next.
constexpr int sequenceOffset = 111;
constexpr int optionsOffset = 112;
constexpr int levelsOffset = 126;

struct DataPacket
{
    QByteArray cid;         // the source's component identifier, 16 bytes
    QString sourceName;     // at most 63 bytes of UTF-8 are sent
    quint8 priority = defaultPriority;
    quint8 sequence = 0;
    quint8 options = 0;
    quint16 universe = 1;   // 1-63999
    QByteArray levels;      // 512 slots
};

QByteArray dataPacket(const DataPacket& packet);
// False for anything but a well-formed E1.31 data packet with the DMX start code.
bool parseDataPacket(const QByteArray& bytes, DataPacket& packet);

// E1.31 universe discovery (section 8): the universes a source sends, every 10 s, to the discovery universe.
constexpr quint16 discoveryUniverse = 64214;
constexpr int discoveryIntervalMs = 10000;
constexpr int universesPerDiscoveryPage = 512;
// One page of the sorted list (the virtual interface sends two universes at most: page 0 of 0).
QByteArray universeDiscoveryPacket(const QByteArray& cid, const QString& sourceName, quint8 page, quint8 lastPage,
                                   QList<quint16> universes);
// False for anything but a well-formed universe discovery packet.
bool parseUniverseDiscoveryPacket(const QByteArray& bytes, QList<quint16>& universes);

// 239.255.hi.lo for universe hi * 256 + lo.
QHostAddress multicastGroup(quint16 universe);

} // namespace orvelan::sacn
