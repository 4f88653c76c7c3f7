// RDM (ANSI E1.20) on the wire: a request or response packet, the discovery answer's encoding, and the parameter data
// of the parameters the library knows by name. Both sides use it: the interface talks E1.20 on its lines, the host
// decodes the parameter data its requests bring back.
#pragma once

#include "orvelan/Rdm.h"

#include <QByteArray>
#include <QString>
#include <QVector>

namespace orvelan::protocol {
class ByteReader;
}

namespace orvelan::rdm {

constexpr quint8 startCode = 0xcc;
constexpr quint8 subStartCode = 0x01;
// Start code to the end of the parameter data; the checksum (2) follows.
constexpr int headerSize = 24;
constexpr int checksumSize = 2;
constexpr int maxPacketSize = headerSize + rdmMaxParameterData + checksumSize; // 257
constexpr int uidSize = 6;

constexpr RdmUid broadcastUid{0xffff, 0xffffffffu};
// ESTA's prototyping range: 0x7ff0-0x7fff, for devices that are not sold.
constexpr quint16 prototypeManufacturerFirst = 0x7ff0;
constexpr quint16 prototypeManufacturerLast = 0x7fff;
constexpr RdmUid lowestUid{0x0000, 0x00000000u};
constexpr RdmUid highestUid{0xffff, 0xfffffffeu}; // the highest a responder may hold: ffff:ffffffff is broadcast

enum CommandClass : quint8 {
    DiscoveryCommand = 0x10,
    DiscoveryCommandResponse = 0x11,
    GetCommand = 0x20,
    GetCommandResponse = 0x21,
    SetCommand = 0x30,
    SetCommandResponse = 0x31,
};

enum ResponseType : quint8 {
    Ack = 0x00,
    AckTimer = 0x01,
    NackReason = 0x02,
    AckOverflow = 0x03,
};

// Discovery's parameters; the named ones a library caller may ask for are in orvelan/Rdm.h.
constexpr quint16 discUniqueBranch = 0x0001;
constexpr quint16 discMute = 0x0002;
constexpr quint16 discUnMute = 0x0003;
// QUEUED_MESSAGE and STATUS_MESSAGES, for a responder that answered ACK_TIMER.
constexpr quint16 queuedMessage = 0x0020;

// One RDM packet, request or response. A request's portOrResponseType is its port id (from 1); a response's its
// ResponseType.
struct Packet
{
    RdmUid destination;
    RdmUid source;
    quint8 transaction = 0;
    quint8 portOrResponseType = 1;
    quint8 messageCount = 0;
    quint16 subDevice = 0;
    quint8 commandClass = GetCommand;
    quint16 parameter = 0;
    QByteArray data; // at most rdmMaxParameterData bytes
};

// The packet with its start code, its message length and its checksum; empty when data is too long.
QByteArray encodePacket(const Packet& packet);

enum class DecodeResult {
    Ok,
    TooShort,       // fewer bytes than a header and a checksum, or than its message length says
    BadStartCode,   // not 0xcc 0x01
    BadLength,      // message length below 24, or a parameter data length that disagrees with it
    BadChecksum,
};
// Reads a whole packet from its start code; bytes after the checksum are ignored (a line may add a break's garbage).
DecodeResult decodePacket(const QByteArray& bytes, Packet& packet);
// The sum E1.20 asks for: every byte from the start code to the end of the parameter data, modulo 2^16.
quint16 checksum(const char* bytes, int size);

// The answer to DISC_UNIQUE_BRANCH: up to 7 preamble bytes (0xfe), the separator (0xaa), then the UID and its
// checksum, each byte sent twice (ORed with 0xaa, then with 0x55). It has no start code and no header.
constexpr int discoveryAnswerSize = 7 + 1 + 16;
QByteArray encodeDiscoveryAnswer(const RdmUid& uid);
enum class DiscoveryAnswer {
    Found,     // one responder's UID, its checksum good
    Collision, // bytes that are not one clean answer: two or more responders answered at once
};
// Several responders answering at once reach the controller as their bytes ANDed on the line (what the virtual line
// gives); a real line may give anything. Anything that is not one clean answer is a collision.
DiscoveryAnswer decodeDiscoveryAnswer(const QByteArray& bytes, RdmUid& uid);

// Requests the controller makes.
Packet discoveryBranch(const RdmUid& controller, const RdmUid& lower, const RdmUid& upper, quint8 transaction);
Packet discoveryMute(const RdmUid& controller, const RdmUid& responder, quint8 transaction);
// responder: one UID, or broadcastUid to un-mute every responder.
Packet discoveryUnMute(const RdmUid& controller, const RdmUid& responder, quint8 transaction);

// UIDs as six bytes, manufacturer first, big-endian.
void writeUid(QByteArray& out, const RdmUid& uid);
RdmUid readUid(const char* sixBytes);
// The next six bytes of a reader; a short read gives 0000:00000000 and poisons the reader.
RdmUid readUid(protocol::ByteReader& in);
// "7ff0:0000002a", and back (RdmUid::text() and RdmUid::parse() are these); parse accepts 1-4 and 1-8 hex digits.
QString uidText(const RdmUid& uid);
bool parseUid(const QString& text, RdmUid& uid);
// E1.20's meaning of a NACK reason, in words ("the responder does not support that parameter"); null for a reason
// it does not define.
const char* nackReasonText(quint16 reason);

// Parameter data of the parameters orvelan/Rdm.h names. Each decoder checks the size first and returns false,
// leaving its output as it was, on anything E1.20 does not allow.
QByteArray encodeDeviceInfo(const RdmDeviceInfo& info); // 19 bytes
bool decodeDeviceInfo(const QByteArray& data, RdmDeviceInfo& info);
QByteArray encodeStartAddress(quint16 address); // 2 bytes; decoding accepts 1-512 and 0xffff
bool decodeStartAddress(const QByteArray& data, quint16& address);
QByteArray encodeIdentify(bool on); // 1 byte, 0 or 1
bool decodeIdentify(const QByteArray& data, bool& on);
// Labels: at most rdmMaxLabelSize bytes of printable ASCII; a NUL ends the label early (some responders pad).
QByteArray encodeLabel(const QString& label); // empty QByteArray() for a label that is too long or not ASCII
bool decodeLabel(const QByteArray& data, QString& label);
QByteArray encodeParameterList(const QVector<quint16>& parameters);
bool decodeParameterList(const QByteArray& data, QVector<quint16>& parameters);
QByteArray encodePersonality(const RdmPersonality& personality); // GET's response: current, count
bool decodePersonality(const QByteArray& data, RdmPersonality& personality);
QByteArray encodePersonalityDescription(const RdmPersonalityDescription& description);
bool decodePersonalityDescription(const QByteArray& data, RdmPersonalityDescription& description);

} // namespace orvelan::rdm
