// Layout from the Art-Net 4 specification: OpCode little-endian, ProtVer and Length big-endian.
#include "ArtNet.h"

namespace orvelan::artnet {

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

} // namespace orvelan::artnet
