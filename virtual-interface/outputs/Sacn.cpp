// The three E1.31 layers (root, framing, DMP), each with its flags-and-length word, as the standard lays them out.
#include "Sacn.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>

namespace orvelan::sacn {

namespace {

// Twelve bytes with the three zeros spelled out, so there is no string terminator to count: sizeof
// gives exactly the span that the builders copy and the parsers compare.
constexpr char packetIdentifier[12] = {'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0, 0, 0};
constexpr quint32 vectorRootData = 0x00000004;
constexpr quint32 vectorRootExtended = 0x00000008;
constexpr quint32 vectorExtendedDiscovery = 0x00000002;
constexpr quint32 vectorUniverseList = 0x00000001;
constexpr int discoveryLayerStart = 112;
constexpr quint32 vectorFramingData = 0x00000002;
constexpr quint8 vectorDmpSetProperty = 0x02;
// The layer starts serve to work out lengths: each layer's length runs from its own first byte to
// the end of the packet.
constexpr int framingStart = 38;
constexpr int dmpStart = 115;
constexpr int sourceNameSize = 64;
constexpr int slotCount = 512;

// The length takes the low 12 bits beneath the flag nibble 7, so it must stay below 4096 or it
// would spill into the flags. The root layer of a data packet is 638 - 16 = 622 bytes (0x26e),
// which gives 0x726e.
quint16 flagsAndLength(int length)
{
    return quint16(0x7000 | length);
}

} // namespace

// The size is always 638 bytes. The buffer starts zeroed, so a short cid, name or levels array
// leaves zeros behind it, and longer ones are cut to their field.
QByteArray dataPacket(const DataPacket& packet)
{
    // Built in a plain array: GCC 12 at -O3 takes a QByteArray's data() for its empty shared block and refuses writes.
    std::array<uchar, packetSize> buffer{};
    uchar* out = buffer.data();
    qToBigEndian<quint16>(0x0010, out + 0);
    qToBigEndian<quint16>(0x0000, out + 2);
    std::memcpy(out + 4, packetIdentifier, sizeof packetIdentifier);
    qToBigEndian<quint16>(flagsAndLength(packetSize - 16), out + 16);
    qToBigEndian<quint32>(vectorRootData, out + 18);
    std::memcpy(out + 22, packet.cid.constData(), size_t(qMin(packet.cid.size(), cidSize)));

    qToBigEndian<quint16>(flagsAndLength(packetSize - framingStart), out + 38);
    qToBigEndian<quint32>(vectorFramingData, out + 40);
    // One byte short of the field, so that byte 107 stays zero and ends the name.
    const QByteArray name = packet.sourceName.toUtf8().left(sourceNameSize - 1);
    std::memcpy(out + 44, name.constData(), size_t(name.size()));
    out[108] = packet.priority;
    qToBigEndian<quint16>(0, out + 109); // no synchronisation
    // SacnOutput builds a packet once and then patches the sequence, options and levels at these
    // shared offsets, so the layout here must keep to them.
    out[sequenceOffset] = packet.sequence;
    out[optionsOffset] = packet.options;
    qToBigEndian<quint16>(packet.universe, out + 113);

    qToBigEndian<quint16>(flagsAndLength(packetSize - dmpStart), out + 115);
    out[117] = vectorDmpSetProperty;
    out[118] = 0xa1;
    qToBigEndian<quint16>(0x0000, out + 119);
    qToBigEndian<quint16>(0x0001, out + 121);
    // The count includes the start code: 513 for 512 slots.
    qToBigEndian<quint16>(quint16(slotCount + 1), out + 123);
    out[125] = 0; // the DMX start code
    std::memcpy(out + levelsOffset, packet.levels.constData(), size_t(qMin(packet.levels.size(), slotCount)));
    return QByteArray(reinterpret_cast<const char*>(buffer.data()), int(buffer.size()));
}

bool parseDataPacket(const QByteArray& bytes, DataPacket& packet)
{
    // 126 bytes reach through the start code at offset 125, so the fixed offsets read below are
    // all within the datagram.
    if (bytes.size() < 126 || std::memcmp(bytes.constData() + 4, packetIdentifier, sizeof packetIdentifier) != 0)
        return false;
    const uchar* in = reinterpret_cast<const uchar*>(bytes.constData());
    if (qFromBigEndian<quint32>(in + 18) != vectorRootData || qFromBigEndian<quint32>(in + 40) != vectorFramingData
        || in[117] != vectorDmpSetProperty || in[125] != 0)
        return false;
    // The count includes the start code, so 1 means no slots and 513 means 512, which needs 125 +
    // 513 = 638 bytes. Bytes beyond the count are ignored.
    const int values = qFromBigEndian<quint16>(in + 123);
    if (values < 1 || values > slotCount + 1 || bytes.size() < 125 + values)
        return false;
    // Nothing is written to packet before every check has passed, so a refused datagram leaves it
    // as it was.
    packet.cid = bytes.mid(22, cidSize);
    packet.sourceName = QString::fromUtf8(bytes.constData() + 44, int(qstrnlen(bytes.constData() + 44, sourceNameSize)));
    packet.priority = in[108];
    packet.sequence = in[111];
    packet.options = in[112];
    packet.universe = qFromBigEndian<quint16>(in + 113);
    packet.levels = bytes.mid(126, values - 1);
    return true;
}

QByteArray universeDiscoveryPacket(const QByteArray& cid, const QString& sourceName, quint8 page, quint8 lastPage,
                                   QList<quint16> universes)
{
    // The list is taken by value, so sorting leaves the caller's own untouched. Universes past the
    // first 512 are dropped: page and lastPage are written as given and select nothing.
    std::sort(universes.begin(), universes.end());
    universes = universes.mid(0, universesPerDiscoveryPage);
    // Two universes make 112 + 8 + 4 = 124 bytes.
    const int size = discoveryLayerStart + 8 + 2 * int(universes.size());
    // A plain array, as for data packets: GCC 12 at -O3 misreads writes into a QByteArray's data().
    std::array<uchar, discoveryLayerStart + 8 + 2 * universesPerDiscoveryPage> buffer{};
    uchar* out = buffer.data();
    qToBigEndian<quint16>(0x0010, out + 0);
    std::memcpy(out + 4, packetIdentifier, sizeof packetIdentifier);
    qToBigEndian<quint16>(flagsAndLength(size - 16), out + 16);
    qToBigEndian<quint32>(vectorRootExtended, out + 18);
    std::memcpy(out + 22, cid.constData(), size_t(qMin(cid.size(), cidSize)));

    qToBigEndian<quint16>(flagsAndLength(size - framingStart), out + 38);
    qToBigEndian<quint32>(vectorExtendedDiscovery, out + 40);
    const QByteArray name = sourceName.toUtf8().left(sourceNameSize - 1);
    std::memcpy(out + 44, name.constData(), size_t(name.size()));
    // Bytes 108 to 111 are reserved.

    qToBigEndian<quint16>(flagsAndLength(size - discoveryLayerStart), out + 112);
    qToBigEndian<quint32>(vectorUniverseList, out + 114);
    out[118] = page;
    out[119] = lastPage;
    for (int k = 0; k < universes.size(); ++k)
        qToBigEndian<quint16>(universes.at(k), out + 120 + 2 * k);
    return QByteArray(reinterpret_cast<const char*>(out), size);
}

bool parseUniverseDiscoveryPacket(const QByteArray& bytes, QList<quint16>& universes)
{
    // An empty list (120 bytes) passes; after that, each universe takes two bytes, so an odd
    // remainder is refused.
    if (bytes.size() < discoveryLayerStart + 8 || (bytes.size() - discoveryLayerStart) % 2 != 0
        || std::memcmp(bytes.constData() + 4, packetIdentifier, sizeof packetIdentifier) != 0)
        return false;
    const uchar* in = reinterpret_cast<const uchar*>(bytes.constData());
    // The mask drops the flag bits. The length must match the datagram exactly, so trailing bytes
    // are refused here, unlike in a data packet.
    if (qFromBigEndian<quint32>(in + 18) != vectorRootExtended || qFromBigEndian<quint32>(in + 40) != vectorExtendedDiscovery
        || qFromBigEndian<quint32>(in + 114) != vectorUniverseList
        || (qFromBigEndian<quint16>(in + 112) & 0x0fff) != bytes.size() - discoveryLayerStart)
        return false;
    universes.clear();
    for (int at = 120; at + 1 < bytes.size(); at += 2)
        universes.append(qFromBigEndian<quint16>(in + at));
    return true;
}

QHostAddress multicastGroup(quint16 universe)
{
    // The universe fills the low 16 bits: 64214 is 250 * 256 + 214, hence 239.255.250.214. The
    // unsigned literals keep 239 << 24 from overflowing an int.
    return QHostAddress((239u << 24) | (255u << 16) | universe);
}

} // namespace orvelan::sacn
