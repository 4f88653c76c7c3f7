// RDM (ANSI E1.20) on the wire: packets, the discovery answer and the parameter data of the named parameters.
#include "protocol/Rdm.h"

#include "protocol/ByteIo.h"

#include <QRegularExpression>

namespace orvelan::rdm {

namespace {

using protocol::ByteReader;
using protocol::ByteWriter;

// Offsets in a packet, from the start code.
constexpr int messageLengthOffset = 2;
// The last byte of the 24-byte header, so parameter data starts at offset 24.
constexpr int parameterDataLengthOffset = 23;

constexpr quint8 preambleByte = 0xfe;
constexpr quint8 separatorByte = 0xaa;
// Fewer preamble bytes are accepted when reading, since the first ones can be lost on the line;
// encoding sends all seven.
constexpr int maxPreamble = 7;
// After the separator: six UID bytes and two checksum bytes, each sent twice.
constexpr int encodedAnswerSize = 2 * (uidSize + 2);

constexpr quint16 maxStartAddress = 512;
// Lies outside 1-512, so it cannot be mistaken for a real address.
constexpr quint16 noStartAddress = 0xffff;
constexpr quint16 maxFootprint = 512;

// Sum of the fields encodeDeviceInfo writes: 2+2+2+4+2+1+1+2+2+1.
constexpr int deviceInfoSize = 19;
constexpr int personalitySize = 2;
// Personality number (1) and footprint (2); the text takes whatever follows.
constexpr int personalityDescriptionHeader = 3;

// Spreads one byte over two, each with alternate bits forced to one. 0x12 becomes 0xba and 0x57,
// and 0xba & 0x57 gives 0x12 again, which is how decodeDiscoveryAnswer recovers it.
void encodeTwice(QByteArray& out, quint8 byte)
{
    out.append(char(byte | 0xaa));
    out.append(char(byte | 0x55));
}

// 1-512, or none for a responder that takes no slots.
bool isStartAddress(quint16 address)
{
    return address == noStartAddress || (address >= 1 && address <= maxStartAddress);
}

// Space to tilde: control characters, NUL, DEL and everything from 0x80 up are refused.
bool isPrintableAscii(char c)
{
    const quint8 byte = quint8(c);
    return byte >= 0x20 && byte <= 0x7e;
}

} // namespace

// Adds the bytes as unsigned values and keeps the low 16 bits. Without the quint8 cast, bytes from
// 0x80 up would be subtracted wherever char is signed.
quint16 checksum(const char* bytes, int size)
{
    quint32 sum = 0;
    for (int i = 0; i < size; ++i)
        sum += quint8(bytes[i]);
    return quint16(sum);
}

// Appends to out rather than overwriting it, so calls in sequence lay UIDs one after another, as
// encodePacket and discoveryBranch do.
void writeUid(QByteArray& out, const RdmUid& uid)
{
    ByteWriter writer(uidSize);
    writer.u16(uid.manufacturer);
    writer.u32(uid.device);
    out.append(writer.bytes);
}

// The caller must provide six readable bytes, as no length is passed. 12 34 00 00 00 2a reads as
// manufacturer 0x1234, device 0x2a.
RdmUid readUid(const char* sixBytes)
{
    const auto* bytes = reinterpret_cast<const uchar*>(sixBytes);
    return {qFromBigEndian<quint16>(bytes), qFromBigEndian<quint32>(bytes + 2)};
}

RdmUid readUid(ByteReader& in)
{
    const QByteArray six = in.bytesOf(uidSize);
    // A short read yields a default UID instead of letting the raw overload run past the end.
    return six.size() == uidSize ? readUid(six.constData()) : RdmUid{};
}

// Returns an empty array when the data exceeds what one packet holds. The order of the writes is
// the wire layout, and decodePacket reads the fields back in the same order.
QByteArray encodePacket(const Packet& packet)
{
    if (packet.data.size() > rdmMaxParameterData)
        return {};
    ByteWriter out(maxPacketSize);
    out.u8(startCode);
    out.u8(subStartCode);
    // Counts from the start code through the data but not the checksum: 12 data bytes give 36 here
    // and 38 bytes on the line. The limit checked above keeps the sum within one byte.
    out.u8(quint8(headerSize + packet.data.size()));
    writeUid(out.bytes, packet.destination);
    writeUid(out.bytes, packet.source);
    out.u8(packet.transaction);
    out.u8(packet.portOrResponseType);
    out.u8(packet.messageCount);
    out.u16(packet.subDevice);
    out.u8(packet.commandClass);
    out.u16(packet.parameter);
    out.u8(quint8(packet.data.size()));
    out.raw(packet.data);
    // The sum is taken before its own two bytes are appended, so it covers everything from the
    // start code to the last data byte.
    out.u16(checksum(out.bytes.constData(), int(out.bytes.size())));
    return out.bytes;
}

// Checks everything before parsing and assigns packet only on Ok, so a failed decode leaves the
// caller's packet as it was. Bytes after the checksum are ignored.
DecodeResult decodePacket(const QByteArray& bytes, Packet& packet)
{
    // Looks at the start codes before the size, so even a one-byte buffer with the wrong start
    // code is BadStartCode, while an empty one is TooShort.
    if ((bytes.size() >= 1 && quint8(bytes.at(0)) != startCode)
        || (bytes.size() >= 2 && quint8(bytes.at(1)) != subStartCode))
        return DecodeResult::BadStartCode;
    if (bytes.size() < headerSize + checksumSize)
        return DecodeResult::TooShort;
    const int length = quint8(bytes.at(messageLengthOffset));
    if (length < headerSize)
        return DecodeResult::BadLength;
    if (bytes.size() < length + checksumSize)
        return DecodeResult::TooShort;
    // The two lengths must agree: a message length of 36 requires a data length of 12. This also
    // keeps the data read below from reaching into the checksum.
    if (quint8(bytes.at(parameterDataLengthOffset)) != length - headerSize)
        return DecodeResult::BadLength;
    // The message length doubles as the checksum's offset; the size check above guarantees both
    // bytes are there.
    const auto* sent = reinterpret_cast<const uchar*>(bytes.constData()) + length;
    if (qFromBigEndian<quint16>(sent) != checksum(bytes.constData(), length))
        return DecodeResult::BadChecksum;

    ByteReader in(bytes);
    in.u8(); // start code
    in.u8(); // sub-start code
    in.u8(); // message length
    Packet decoded;
    decoded.destination = readUid(in);
    decoded.source = readUid(in);
    decoded.transaction = in.u8();
    decoded.portOrResponseType = in.u8();
    decoded.messageCount = in.u8();
    decoded.subDevice = in.u16();
    decoded.commandClass = in.u8();
    decoded.parameter = in.u16();
    decoded.data = in.bytesOf(in.u8());
    packet = decoded;
    return DecodeResult::Ok;
}

// Builds 24 bytes: seven preamble bytes, the separator, then the UID and its checksum with every
// byte doubled. It carries no packet header, so decodePacket cannot read it.
QByteArray encodeDiscoveryAnswer(const RdmUid& uid)
{
    QByteArray answer(maxPreamble, char(preambleByte));
    answer.append(char(separatorByte));
    QByteArray plain;
    writeUid(plain, uid);
    const int encodedStart = int(answer.size());
    for (const char byte : plain)
        encodeTwice(answer, quint8(byte));
    // The sum runs over the twelve encoded UID bytes, not the six plain ones, and leaves out the
    // preamble and separator.
    const quint16 sum = checksum(answer.constData() + encodedStart, 2 * uidSize);
    encodeTwice(answer, quint8(sum >> 8));
    encodeTwice(answer, quint8(sum & 0xff));
    return answer;
}

// Anything that is not one well-formed answer is a Collision, an empty buffer included; uid is
// written only on Found. Bytes after the sixteen encoded ones are ignored.
DiscoveryAnswer decodeDiscoveryAnswer(const QByteArray& bytes, RdmUid& uid)
{
    int position = 0;
    // Stops after seven preamble bytes, so an eighth 0xfe stands where the separator must be and
    // makes the answer a Collision.
    while (position < bytes.size() && position < maxPreamble && quint8(bytes.at(position)) == preambleByte)
        ++position;
    if (position >= bytes.size() || quint8(bytes.at(position)) != separatorByte)
        return DiscoveryAnswer::Collision;
    ++position;
    if (bytes.size() - position < encodedAnswerSize)
        return DiscoveryAnswer::Collision;

    const auto* encoded = reinterpret_cast<const uchar*>(bytes.constData()) + position;
    // Each byte comes twice, once with the odd bits set and once with the even ones: a pair that lacks either set
    // is not a responder's, and the two ANDed give the byte back.
    char plain[uidSize + 2];
    for (int i = 0; i < uidSize + 2; ++i) {
        const quint8 high = encoded[2 * i];
        const quint8 low = encoded[2 * i + 1];
        if ((high & 0xaa) != 0xaa || (low & 0x55) != 0x55)
            return DiscoveryAnswer::Collision;
        plain[i] = char(high & low);
    }
    // The quint8 casts prevent sign extension: a low byte of 0x80 held in a signed char would
    // otherwise set all the upper bits.
    const quint16 sent = quint16((quint8(plain[uidSize]) << 8) | quint8(plain[uidSize + 1]));
    if (sent != checksum(reinterpret_cast<const char*>(encoded), 2 * uidSize))
        return DiscoveryAnswer::Collision;
    uid = readUid(plain);
    return DiscoveryAnswer::Found;
}

// Asks responders with UIDs from lower to upper to answer. The twelve data bytes are lower then
// upper; their order is not checked here. The answer comes in the form decodeDiscoveryAnswer
// reads, not as a packet.
Packet discoveryBranch(const RdmUid& controller, const RdmUid& lower, const RdmUid& upper, quint8 transaction)
{
    Packet packet;
    packet.destination = broadcastUid;
    packet.source = controller;
    packet.transaction = transaction;
    packet.commandClass = DiscoveryCommand;
    packet.parameter = discUniqueBranch;
    writeUid(packet.data, lower);
    writeUid(packet.data, upper);
    return packet;
}

Packet discoveryMute(const RdmUid& controller, const RdmUid& responder, quint8 transaction)
{
    Packet packet;
    packet.destination = responder;
    packet.source = controller;
    packet.transaction = transaction;
    packet.commandClass = DiscoveryCommand;
    packet.parameter = discMute;
    return packet;
}

// Differs from a mute in the parameter alone, so it takes the rest from discoveryMute.
Packet discoveryUnMute(const RdmUid& controller, const RdmUid& responder, quint8 transaction)
{
    Packet packet = discoveryMute(controller, responder, transaction);
    packet.parameter = discUnMute;
    return packet;
}

// Zero-padded lowercase hex that parseUid reads back: manufacturer 0x7a70 and device 0x12 give
// 7a70:00000012.
QString uidText(const RdmUid& uid)
{
    return QStringLiteral("%1:%2")
        .arg(uid.manufacturer, 4, 16, QLatin1Char('0'))
        .arg(uid.device, 8, 16, QLatin1Char('0'));
}

// Leading zeros may be left out, so 1:2a is manufacturer 0x0001, device 0x0000002a. uid is
// untouched when the text does not match.
bool parseUid(const QString& text, RdmUid& uid)
{
    static const QRegularExpression form(QStringLiteral("^([0-9A-Fa-f]{1,4}):([0-9A-Fa-f]{1,8})$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return false;
    // The pattern's limits of four and eight digits mean that neither conversion can overflow nor
    // either cast lose bits.
    uid = {quint16(match.captured(1).toUInt(nullptr, 16)), quint32(match.captured(2).toUInt(nullptr, 16))};
    return true;
}

const char* nackReasonText(quint16 reason)
{
    // Without a default case the compiler can warn when a new enumerator has no text. A number
    // outside the enumerators falls through to the null return, which callers must handle.
    switch (RdmNackReason(reason)) {
    case RdmNackReason::UnknownParameter:
        return "the responder does not support that parameter";
    case RdmNackReason::FormatError:
        return "the responder could not read the request's data";
    case RdmNackReason::HardwareFault:
        return "the responder reports a hardware fault";
    case RdmNackReason::ProxyReject:
        return "a proxy refused the request";
    case RdmNackReason::WriteProtect:
        return "the parameter is write-protected";
    case RdmNackReason::UnsupportedCommandClass:
        return "the responder does not support that command (GET or SET) for the parameter";
    case RdmNackReason::DataOutOfRange:
        return "the value is out of the responder's range";
    case RdmNackReason::BufferFull:
        return "the responder's buffer is full";
    case RdmNackReason::PacketSizeUnsupported:
        return "the request is larger than the responder takes";
    case RdmNackReason::SubDeviceOutOfRange:
        return "the responder has no such sub-device";
    case RdmNackReason::ProxyBufferFull:
        return "a proxy's buffer is full";
    }
    return nullptr;
}

// Writes the values unchecked; the ranges are enforced in decodeDeviceInfo.
QByteArray encodeDeviceInfo(const RdmDeviceInfo& info)
{
    ByteWriter out(deviceInfoSize);
    out.u16(info.protocolVersion);
    out.u16(info.model);
    out.u16(info.productCategory);
    out.u32(info.softwareVersion);
    out.u16(info.footprint);
    out.u8(info.personality);
    out.u8(info.personalities);
    out.u16(info.startAddress);
    out.u16(info.subDevices);
    out.u8(info.sensors);
    return out.bytes;
}

bool decodeDeviceInfo(const QByteArray& data, RdmDeviceInfo& info)
{
    if (data.size() != deviceInfoSize)
        return false;
    ByteReader in(data);
    RdmDeviceInfo decoded;
    decoded.protocolVersion = in.u16();
    decoded.model = in.u16();
    decoded.productCategory = in.u16();
    decoded.softwareVersion = in.u32();
    decoded.footprint = in.u16();
    decoded.personality = in.u8();
    decoded.personalities = in.u8();
    decoded.startAddress = in.u16();
    decoded.subDevices = in.u16();
    decoded.sensors = in.u8();
    // Personality 0 of 0 passes here, unlike in decodePersonality. A footprint of 512 passes and
    // 513 does not; a start address of 0 is refused.
    if (!in.complete() || decoded.footprint > maxFootprint || decoded.personality > decoded.personalities
        || !isStartAddress(decoded.startAddress))
        return false;
    info = decoded;
    return true;
}

QByteArray encodeStartAddress(quint16 address)
{
    ByteWriter out(2);
    out.u16(address);
    return out.bytes;
}

bool decodeStartAddress(const QByteArray& data, quint16& address)
{
    if (data.size() != 2)
        return false;
    ByteReader in(data);
    const quint16 decoded = in.u16();
    if (!isStartAddress(decoded))
        return false;
    address = decoded;
    return true;
}

QByteArray encodeIdentify(bool on)
{
    return QByteArray(1, on ? char(1) : char(0));
}

// Only 0 and 1 are accepted; the size test comes first so that the byte is read only when it
// exists.
bool decodeIdentify(const QByteArray& data, bool& on)
{
    if (data.size() != 1 || quint8(data.at(0)) > 1)
        return false;
    on = data.at(0) == 1;
    return true;
}

// An empty result means either an empty label or a refused one (too long or not printable ASCII),
// so a caller that cares must check the label itself.
QByteArray encodeLabel(const QString& label)
{
    if (label.size() > rdmMaxLabelSize)
        return {};
    QByteArray bytes = label.toLatin1();
    for (const char c : bytes) {
        if (!isPrintableAscii(c))
            return {};
    }
    // toLatin1 turns what Latin-1 lacks into '?': only a label that comes back the same is ASCII.
    if (QString::fromLatin1(bytes) != label)
        return {};
    return bytes;
}

bool decodeLabel(const QByteArray& data, QString& label)
{
    if (data.size() > rdmMaxLabelSize)
        return false;
    // Text ends at the first NUL, and what follows is not examined, though it counts toward the
    // size limit above. Empty data gives an empty label and succeeds.
    const auto end = data.indexOf('\0');
    const QByteArray text = end < 0 ? data : data.left(end);
    for (const char c : text) {
        if (!isPrintableAscii(c))
            return false;
    }
    label = QString::fromLatin1(text);
    return true;
}

QByteArray encodeParameterList(const QVector<quint16>& parameters)
{
    ByteWriter out(int(2 * parameters.size()));
    for (const quint16 parameter : parameters)
        out.u16(parameter);
    return out.bytes;
}

bool decodeParameterList(const QByteArray& data, QVector<quint16>& parameters)
{
    // An even size lets the loop below end exactly on the last byte. No bytes at all is a valid,
    // empty list.
    if (data.size() % 2 != 0)
        return false;
    ByteReader in(data);
    QVector<quint16> decoded;
    decoded.reserve(int(data.size() / 2));
    while (!in.atEnd())
        decoded.append(in.u16());
    parameters = decoded;
    return true;
}

QByteArray encodePersonality(const RdmPersonality& personality)
{
    ByteWriter out(personalitySize);
    out.u8(personality.current);
    out.u8(personality.count);
    return out.bytes;
}

bool decodePersonality(const QByteArray& data, RdmPersonality& personality)
{
    if (data.size() != personalitySize)
        return false;
    const RdmPersonality decoded{quint8(data.at(0)), quint8(data.at(1))};
    // Personalities count from 1, so a count of 0 is always refused: 1 of 0 fails the upper bound,
    // 0 of 0 the lower.
    if (decoded.current < 1 || decoded.current > decoded.count)
        return false;
    personality = decoded;
    return true;
}

QByteArray encodePersonalityDescription(const RdmPersonalityDescription& description)
{
    // Text that encodeLabel refuses comes back empty, leaving just the three header bytes. With
    // "Dimmer" the result is 3 + 6 = 9 bytes.
    const QByteArray text = encodeLabel(QString::fromStdString(description.description));
    ByteWriter out(personalityDescriptionHeader + int(text.size()));
    out.u8(description.personality);
    out.u16(description.footprint);
    out.raw(text);
    return out.bytes;
}

bool decodePersonalityDescription(const QByteArray& data, RdmPersonalityDescription& description)
{
    if (data.size() < personalityDescriptionHeader || data.size() > personalityDescriptionHeader + rdmMaxLabelSize)
        return false;
    ByteReader in(data);
    RdmPersonalityDescription decoded;
    decoded.personality = in.u8();
    decoded.footprint = in.u16();
    QString text;
    // The text is whatever remains after the header, so it needs no length field; it may be empty,
    // and a footprint of 0 is accepted.
    if (decoded.personality < 1 || decoded.footprint > maxFootprint || !decodeLabel(in.bytesOf(in.remaining()), text))
        return false;
    decoded.description = text.toStdString();
    description = decoded;
    return true;
}

} // namespace orvelan::rdm
