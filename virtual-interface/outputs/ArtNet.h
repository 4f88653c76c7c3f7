// Art-Net 4 ArtDmx packets: a pure builder, apart from the socket that sends them.
#pragma once

#include <QByteArray>
#include <QString>

#include <array>

namespace orvelan::artnet {

constexpr quint16 port = 6454;
constexpr quint16 opDmx = 0x5000;
constexpr quint16 opPoll = 0x2000;
constexpr quint16 opPollReply = 0x2100;
constexpr int pollReplySize = 239;
constexpr quint8 protocolVersion = 14;
constexpr int headerSize = 18;
constexpr int sequenceOffset = 12;

// sequence: 1-255 (0 would switch reordering off at the receiver); portAddress: 15 bits; levels: 2-512, even;
// physical: the node's DMX port the levels come from.
QByteArray dmxPacket(quint8 sequence, quint16 portAddress, const QByteArray& levels, quint8 physical = 0);

// Reads an ArtDmx packet; false for anything else or a malformed one. levels holds the packet's 2-512 levels;
// sequence, when asked for, the sender's packet number (0: not numbered).
bool parseDmx(const QByteArray& packet, quint16& portAddress, QByteArray& levels, quint8* sequence = nullptr);

// True for an ArtPoll of protocol version 14 or later.
bool isPoll(const QByteArray& packet);

// What a node says of itself in answer to an ArtPoll: its IPv4 address and MAC on the poller's network, names, and its
// ports. The node is the source of the interface's universes, so each universe that goes out is a port that inputs
// DMX onto Art-Net (universe 1 as port-address 0, universe 2 as 1); a universe that does not go out is not described.
struct NodeInfo
{
    quint32 ip = 0;             // also its BindIp: the node is its own root device
    std::array<quint8, 6> mac{};
    quint8 firmwareMajor = 0;
    quint8 firmwareMinor = 0;
    QString shortName;  // at most 17 bytes are sent
    QString longName;   // at most 63 bytes
    QString report;     // at most 63 bytes
    std::array<bool, 2> universesSent{};
};
QByteArray pollReplyPacket(const NodeInfo& node);

// Sequence numbers run 1..255 and wrap back to 1.
inline quint8 nextSequence(quint8 current) { return current >= 255 ? 1 : quint8(current + 1); }

} // namespace orvelan::artnet
