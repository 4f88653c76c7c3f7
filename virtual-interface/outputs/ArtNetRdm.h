// Art-Net 4's RDM packets: the table of devices a node keeps for a port-address (ArtTodRequest, ArtTodData,
// ArtTodControl) and RDM requests and responses carried whole (ArtRdm). Pure builders and readers.
#pragma once

#include "orvelan/Rdm.h"

#include <QByteArray>
#include <QVector>

namespace orvelan::artnet {

constexpr quint16 opTodRequest = 0x8000;
constexpr quint16 opTodData = 0x8100;
constexpr quint16 opTodControl = 0x8200;
constexpr quint16 opRdm = 0x8300;
constexpr quint8 rdmVersion = 0x01;      // RdmVer: E1.20
constexpr quint8 todFull = 0x00;         // ArtTodRequest's Command, ArtTodData's CommandResponse
constexpr quint8 todControlFlush = 0x01; // ArtTodControl's AtcFlush: forget the table and discover afresh
constexpr quint8 rdmProcess = 0x00;      // ArtRdm's ArProcess
constexpr int rdmHeaderSize = 24;        // every one of the four: the RDM data or the UIDs start here
constexpr int todRequestSize = rdmHeaderSize + 32; // with its 32 Address bytes, of which it uses one
constexpr int todDataUidsAt = 28;
constexpr int maxUidsPerTodData = 200;

// portAddress: 15 bits; Net is its top 7, Address its low 8 (sub-net and universe).
QByteArray todRequestPacket(quint16 portAddress);
QByteArray todControlPacket(quint16 portAddress, quint8 command = todControlFlush);
// rdm: an E1.20 packet without its start code (0xcc), from its sub-start code to its checksum.
QByteArray rdmPacket(quint16 portAddress, const QByteArray& rdm);

// One ArtTodData: a block of a node's table for one port-address.
struct TodData
{
    quint16 portAddress = 0;
    quint8 port = 0;
    quint8 bindIndex = 0;
    quint16 uidTotal = 0;   // UIDs in the node's whole table
    quint8 blockCount = 0;  // which block of it this is, from 0
    QVector<RdmUid> uids;
};
// False for anything but an ArtTodData that reports a full table (CommandResponse TodFull) and holds every UID it
// counts.
bool parseTodData(const QByteArray& packet, TodData& tod);
// False for anything but an ArtRdm (ArProcess) with at least one byte of RDM; rdm is what follows the header.
bool parseRdm(const QByteArray& packet, quint16& portAddress, QByteArray& rdm);

} // namespace orvelan::artnet
