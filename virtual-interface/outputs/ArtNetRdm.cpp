// Layout from the Art-Net 4 specification (ArtTodRequest, ArtTodData, ArtTodControl, ArtRdm): OpCode little-endian,
// ProtVer and UidTotal big-endian, Net at byte 21 and the port-address's low byte at 23 (ArtTodRequest: Address[0] at
// 24, after AdCount).
#include "ArtNetRdm.h"

#include "ArtNet.h"

#include "protocol/Rdm.h"

namespace orvelan::artnet {

namespace {

// Builds and reads Art-Net's RDM packets at fixed byte offsets. Each builder starts from header(),
// which zero-fills the packet and stamps the ID, OpCode, version and port-address, and then sets
// only the bytes its own kind needs. The two parsers go through isPacket() first, which makes
// indexing up to byte 23 valid, and write to their out-parameters only after every check has
// passed.
QByteArray header(quint16 opCode, int size, quint16 portAddress)
{
    QByteArray packet(size, '\0');
    // The length of 8 takes in the literal's terminating zero, which is part of the ID.
    packet.replace(0, 8, QByteArray("Art-Net", 8));
    packet[8] = char(opCode & 0xff);
    packet[9] = char(opCode >> 8);
    packet[11] = char(protocolVersion);
    // Port-address 0x0123 goes out as 0x01 here and 0x23 below; the mask drops bit 15.
    packet[21] = char((portAddress >> 8) & 0x7f);
    packet[23] = char(portAddress & 0xff);
    return packet;
}

// The ID, the OpCode and a protocol version a node of Art-Net 4 sends; the header's size is checked too.
bool isPacket(const QByteArray& packet, quint16 opCode)
{
    if (packet.size() < rdmHeaderSize || !packet.startsWith(QByteArray("Art-Net", 8)))
        return false;
    const auto byte = [&packet](int index) { return quint8(packet.at(index)); };
    return (byte(8) | (byte(9) << 8)) == opCode && ((byte(10) << 8) | byte(11)) >= protocolVersion;
}

quint16 portAddressOf(const QByteArray& packet)
{
    return quint16(((quint8(packet.at(21)) & 0x7f) << 8) | quint8(packet.at(23)));
}

} // namespace

QByteArray todRequestPacket(quint16 portAddress)
{
    QByteArray packet = header(opTodRequest, todRequestSize, portAddress);
    packet[22] = char(todFull);
    // Overwrites the low address byte that header() put at 23, so this must come after it.
    packet[23] = char(1); // AdCount: one port-address
    packet[24] = char(portAddress & 0xff);
    return packet;
}

QByteArray todControlPacket(quint16 portAddress, quint8 command)
{
    QByteArray packet = header(opTodControl, rdmHeaderSize, portAddress);
    packet[22] = char(command);
    return packet;
}

QByteArray rdmPacket(quint16 portAddress, const QByteArray& rdm)
{
    QByteArray packet = header(opRdm, rdmHeaderSize, portAddress);
    packet[12] = char(rdmVersion);
    packet[22] = char(rdmProcess);
    packet.append(rdm);
    return packet;
}

bool parseTodData(const QByteArray& packet, TodData& tod)
{
    if (!isPacket(packet, opTodData) || packet.size() < todDataUidsAt)
        return false;
    const auto byte = [&packet](int index) { return quint8(packet.at(index)); };
    const int count = byte(27);
    // Checked before any UID is read, since count comes from the sender; bytes beyond the counted
    // UIDs are tolerated.
    if (byte(12) != rdmVersion || byte(22) != todFull || count > maxUidsPerTodData
        || packet.size() < todDataUidsAt + rdm::uidSize * count)
        return false;
    // A fresh value keeps UIDs from a reused tod out of this block.
    TodData read;
    read.portAddress = portAddressOf(packet);
    read.port = byte(13);
    read.bindIndex = byte(20);
    // Bytes 0x01 0x2c give 300, which can exceed count because the table may span several blocks.
    read.uidTotal = quint16((byte(24) << 8) | byte(25));
    read.blockCount = byte(26);
    for (int k = 0; k < count; ++k)
        read.uids.append(rdm::readUid(packet.constData() + todDataUidsAt + rdm::uidSize * k));
    tod = read;
    return true;
}

bool parseRdm(const QByteArray& packet, quint16& portAddress, QByteArray& rdm)
{
    if (!isPacket(packet, opRdm) || packet.size() <= rdmHeaderSize || quint8(packet.at(12)) != rdmVersion
        || quint8(packet.at(22)) != rdmProcess)
        return false;
    portAddress = portAddressOf(packet);
    // Length and checksum of the RDM itself are not checked here; that is left to its decoder.
    rdm = packet.mid(rdmHeaderSize);
    return true;
}

} // namespace orvelan::artnet
