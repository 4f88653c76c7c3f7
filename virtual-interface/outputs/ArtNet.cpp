// Layout from the Art-Net 4 specification: OpCode little-endian, ProtVer and Length big-endian.
#include "ArtNet.h"

namespace orvelan::artnet {

QByteArray dmxPacket(quint8 sequence, quint16 portAddress, const QByteArray& levels, quint8 physical)
{
    // Brings the levels to an even count from 2 to 512: none become two zeros, 3 become 4 with a
    // zero at the end, and 600 are cut to 512.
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
    packet.append(char(physical));
    // The port-address is split low byte first: 0x0123 gives 0x23 here and 0x01 as Net, whose mask
    // drops bit 15.
    packet.append(char(portAddress & 0xff));         // SubUni: sub-net and universe
    packet.append(char((portAddress >> 8) & 0x7f));  // Net
    packet.append(char(data.size() >> 8));
    packet.append(char(data.size() & 0xff));
    packet.append(data);
    return packet;
}

bool isPoll(const QByteArray& packet)
{
    // The size test comes first because QByteArray's at() must not be given an index past the end;
    // the bytes up to 11 are read below.
    if (packet.size() < 14 || !packet.startsWith(QByteArray("Art-Net", 8)))
        return false;
    const auto byte = [&packet](int index) { return quint8(packet.at(index)); };
    return (byte(8) | (byte(9) << 8)) == opPoll && ((byte(10) << 8) | byte(11)) >= protocolVersion;
}

QByteArray pollReplyPacket(const NodeInfo& node)
{
    // Starts at full size and all zero, so fields not set below go out as zero and the setters
    // write by offset without growing the packet.
    QByteArray packet(pollReplySize, '\0');
    auto set = [&packet](int at, quint8 value) { packet[at] = char(value); };
    auto text = [&packet](int at, int size, const QString& value) {
        // One byte of the field is kept back so that the text always ends in a zero. Replacing as
        // many bytes as are written leaves later offsets where they are.
        const QByteArray bytes = value.toLatin1().left(size - 1);
        packet.replace(at, bytes.size(), bytes);
    };
    packet.replace(0, 8, QByteArray("Art-Net", 8));
    set(8, opPollReply & 0xff);
    set(9, opPollReply >> 8);
    // Most significant byte first: k = 0 shifts by 24, k = 3 by 0.
    for (int k = 0; k < 4; ++k)
        set(10 + k, quint8(node.ip >> (24 - 8 * k)));
    set(14, port & 0xff); // the port, little-endian
    set(15, port >> 8);
    set(16, node.firmwareMajor);
    set(17, node.firmwareMinor);
    // Net and sub-net 0: port-addresses 0 and 1. OEM "unknown", ESTA code of prototypes.
    set(20, 0x00);
    set(21, 0xff);
    set(23, 0xd0); // indicators normal, port-addresses set by the front panel
    set(24, 0xf0);
    set(25, 0x7f);
    text(26, 18, node.shortName);
    text(44, 64, node.longName);
    text(108, 64, node.report);
    int ports = 0;
    // Ports are packed from slot 0, whatever their universe: if only universe 1 goes out, slot 0
    // carries SwIn 1 and the port count is 1.
    for (int universe = 0; universe < int(node.universesSent.size()); ++universe) {
        if (!node.universesSent[size_t(universe)])
            continue;
        set(174 + ports, 0x40);            // PortTypes: DMX512 input onto Art-Net
        set(178 + ports, 0x80);            // GoodInput: data received
        set(186 + ports, quint8(universe)); // SwIn: its port-address
        ++ports;
    }
    set(173, quint8(ports));
    for (int k = 0; k < 6; ++k)
        set(201 + k, node.mac[size_t(k)]);
    for (int k = 0; k < 4; ++k)
        set(207 + k, quint8(node.ip >> (24 - 8 * k)));
    set(211, 1);    // the root device
    set(212, 0x08); // Art-Net 4: 15-bit port-addresses
    return packet;
}

bool parseDmx(const QByteArray& packet, quint16& portAddress, QByteArray& levels, quint8* sequence)
{
    // A whole header must be there before its fields are read. The output arguments are written
    // only after every check has passed, so a false return leaves them as they were.
    if (packet.size() < headerSize || !packet.startsWith(QByteArray("Art-Net", 8)))
        return false;
    const auto byte = [&packet](int index) { return quint8(packet.at(index)); };
    if ((byte(8) | (byte(9) << 8)) != opDmx || ((byte(10) << 8) | byte(11)) < protocolVersion)
        return false;
    const int length = (byte(16) << 8) | byte(17);
    // Compares the declared length with what arrived: a declared 512 needs 530 bytes in all. Bytes
    // beyond the declared length are ignored, and an odd length is accepted.
    if (length < 2 || length > 512 || packet.size() < headerSize + length)
        return false;
    portAddress = quint16(byte(14) | ((byte(15) & 0x7f) << 8));
    levels = packet.mid(headerSize, length);
    if (sequence)
        *sequence = byte(sequenceOffset);
    return true;
}

} // namespace orvelan::artnet
