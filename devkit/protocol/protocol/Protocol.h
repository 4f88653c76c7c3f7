// Constants of the Orvelan interface protocol: message types, error codes, sizes and the UDP port.
#pragma once

#include "orvelan/Dmx.h"
#include "orvelan/lxRecords.h"

#include <QtGlobal>

namespace orvelan::protocol {

// Every message starts with these four bytes, then the protocol version.
constexpr char magic[4] = {'O', 'R', 'V', 'L'};
constexpr quint8 version = 4;
// The version before this one, which a host names when an interface still speaks it.
constexpr quint8 previousVersion = 3;

// magic 4, version 1, type 1, session 4, sequence 4, payload length 2
constexpr int headerSize = 16;
constexpr int checksumSize = 4;
constexpr int overhead = headerSize + checksumSize;
constexpr int maxPayload = 1200;
constexpr int maxMessage = overhead + maxPayload;

constexpr quint16 udpPort = 45818;

// USB identity of a real interface (CDC-ACM serial port): a pid.codes test pair.
constexpr quint16 usbVendorId = 0x1209;
constexpr quint16 usbProductId = 0x0007;

enum MessageType : quint8 {
    Discover = 0x01,
    Hello = 0x02,
    Open = 0x03,
    Close = 0x04,
    ReadFirmware = 0x05,
    ReadKey = 0x06,
    WriteKey = 0x07,
    ReadDmxConfig = 0x08,
    WriteDmxConfig = 0x09,
    DmxFrame = 0x0A,
    ShowBegin = 0x0B,
    ShowChunk = 0x0C,
    ShowCommit = 0x0D,
    ShowRead = 0x0E,
    ReadLive = 0x0F,
    Pair = 0x10,
    RdmDiscover = 0x11,
    RdmUids = 0x12,
    RdmCommand = 0x13,

    ReplyFlag = 0x80,
    Error = 0xFF,
};

constexpr quint8 replyTo(quint8 requestType) { return quint8(requestType | ReplyFlag); }
bool isKnownRequest(quint8 type);
bool isKnownReply(quint8 type);

enum ErrorCode : quint8 {
    UnsupportedVersion = 1,
    UnknownType = 2,
    NoSession = 3,
    KeyRejected = 4,
    BadPayload = 5,
    NoChallenge = 6,      // an Open whose time slot has passed, or whose handshake opened a session already
    UploadOutOfOrder = 7,
    ImageRejected = 8,
    CapacityExceeded = 9,
    StorageFailed = 10,   // the change could not be kept; nothing changed
    TryLater = 11,        // key proofs are backing off after failures; the proof was not looked at
    Unpaired = 12,        // a paired Hello whose credential the interface does not hold (with proof when it revoked it)
};

constexpr int maxKeySize = 256;
// A host's credential, issued by Pair: its id names it in a paired Hello and Open, its secret proves it.
constexpr int credentialIdSize = 16;
constexpr int credentialSecretSize = 32;
// Pair's label: who the host is, as a person reads it in the interface's list.
constexpr int maxPairLabelSize = 64;
// Requests of a session, counted from its Open's sequence number: a session ends before its numbers could come round.
constexpr quint32 maxRequestsPerSession = 0x7fffffff;
constexpr int maxChunkData = 1024;

// What an interface can store; an image beyond it is refused before any chunk is sent.
constexpr int maxScenes = 64;
constexpr int maxSteps = 256;

// RDM through the interface: UIDs in one RdmUids page, parameter data a request carries (E1.20's packet limit) and
// a response's (ACK_OVERFLOW's parts joined).
constexpr int maxRdmUidsPerPage = 150;
constexpr int maxRdmRequestData = 231;
constexpr int maxRdmResponseData = 1024;
// The line's own bounds (an interface's controller answers within them), the host's pace of asking again, and how
// long after the line's bound a host still waits.
constexpr int rdmCommandDeadlineMs = 2000;
constexpr int rdmDiscoveryDeadlineMs = 20000;
constexpr int rdmFirstPollMs = 5;
constexpr int rdmLastPollMs = 10;
constexpr int rdmHostMarginMs = 1000;

} // namespace orvelan::protocol
