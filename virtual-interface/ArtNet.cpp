// Layout from the Art-Net 4 specification: OpCode little-endian, ProtVer and Length big-endian.
#include "ArtNet.h"

namespace orvelan::artnet {

// Builds and reads Art-Net DMX packets, with the same byte positions in both functions. Levels are
// cut to 512 and padded with zeros to an even count of at least 2, so none become two and three
// become four.
QByteArray dmxPacket(quint8 sequence, quint16 portAddress, const QByteArray& levels)
{
    QByteArray data = levels.left(512);
    if (data.size() < 2)
        data.append(QByteArray(2 - data.size(), '\0'));
    if (data.size() % 2)
        data.append('\0');

    QByteArray packet("Art-Net", 8); // with its terminating zero
    packet.append(char(opDmx & 0xff));
    packet.append(char(opDmx >> 8));
    packet.append(char(0));
    packet.append(char(protocolVersion));
    packet.append(char(sequence));
    packet.append(char(0));                          // physical input port
    packet.append(char(portAddress & 0xff));         // SubUni: sub-net and universe
    packet.append(char((portAddress >> 8) & 0x7f));  // Net
    packet.append(char(data.size() >> 8));
    packet.append(char(data.size() & 0xff));
    packet.append(data);
    return packet;
}

// On false, portAddress and levels are left untouched. A later protocol version is accepted, an
// earlier one refused.
bool parseDmx(const QByteArray& packet, quint16& portAddress, QByteArray& levels)
{
    if (packet.size() < headerSize || !packet.startsWith(QByteArray("Art-Net", 8)))
        return false;
    const auto byte = [&packet](int index) { return quint8(packet.at(index)); };
    if ((byte(8) | (byte(9) << 8)) != opDmx || ((byte(10) << 8) | byte(11)) < protocolVersion)
        return false;
    const int length = (byte(16) << 8) | byte(17);
    // The stated length is checked against the bytes received, so mid() below yields exactly that
    // many; bytes after them are ignored.
    if (length < 2 || length > 512 || packet.size() < headerSize + length)
        return false;
    portAddress = quint16(byte(14) | ((byte(15) & 0x7f) << 8));
    levels = packet.mid(headerSize, length);
    return true;
}

} // namespace orvelan::artnet
