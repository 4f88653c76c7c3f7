// Header: "Art-Net" and a zero, OpCode 0x5000 little-endian, protocol version 14 and the data's length big-endian.
#include "ArtDmx.h"

namespace orvelan::bench {

namespace {

constexpr int headerSize = 18;
constexpr int maxLevels = 512;
// The explicit 8 takes in the literal's terminating zero, which the length-finding constructor
// would leave out.
const QByteArray identifier("Art-Net", 8);

} // namespace

QByteArray artDmxPacket(quint8 sequence, quint16 portAddress, const QByteArray& levels)
{
    const QByteArray data = levels.left(maxLevels);
    QByteArray packet = identifier;
    packet += QByteArray::fromHex("0050000e");
    packet += char(sequence);
    packet += char(0);
    packet += char(portAddress & 0xff);
    // A port address has 15 bits, low byte first: 0x1234 goes out as 0x34, 0x12.
    packet += char((portAddress >> 8) & 0x7f);
    packet += char(data.size() >> 8);
    packet += char(data.size() & 0xff);
    return packet + data;
}

// The outputs are written only after every check has passed, so a rejected packet leaves them
// untouched. Bytes beyond the stated length are ignored.
bool parseArtDmx(const QByteArray& packet, quint16& portAddress, QByteArray& levels, quint8& sequence)
{
    if (packet.size() < headerSize || !packet.startsWith(identifier))
        return false;
    // Through quint8 first: where char is signed, 0xff would become -1 and swamp the other byte.
    const auto byte = [&packet](int at) { return int(quint8(packet.at(at))); };
    const int length = byte(16) << 8 | byte(17);
    if ((byte(8) | byte(9) << 8) != 0x5000 || length < 2 || length > maxLevels || packet.size() < headerSize + length)
        return false;
    portAddress = quint16(byte(14) | (byte(15) & 0x7f) << 8);
    sequence = quint8(byte(12));
    levels = packet.mid(headerSize, length);
    return true;
}

} // namespace orvelan::bench
