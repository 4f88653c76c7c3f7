// One protocol message and its byte form: header, payload and CRC-32, decoded with every length checked first.
#pragma once

#include <QByteArray>

namespace orvelan::protocol {

struct Message
{
    quint8 version = 0;
    quint8 type = 0;
    quint32 session = 0;
    quint32 sequence = 0;
    QByteArray payload;
};

enum class DecodeResult {
    Ok,
    TooShort,
    BadMagic,
    BadLength,   // the length field disagrees with the bytes, or exceeds the maximum
    BadChecksum,
};

// The header's first 14 bytes (magic, version, type, session, sequence: all but the length), as a seal authenticates
// them; the one place a header is written.
QByteArray authenticatedHeader(quint8 version, quint8 type, quint32 session, quint32 sequence);

// Writes the current protocol version; payloads longer than maxPayload are a caller's bug and truncated.
QByteArray encode(quint8 type, quint32 session, quint32 sequence, const QByteArray& payload = {});
QByteArray encode(const Message& message);

// Whether decode() checks the CRC of every message, or leaves it to the seal of a live frame of this version: the seal
// authenticates the header's first 14 bytes and the payload, and the payload's length with them, so it finds every
// damage the CRC would, and a live frame is looked at only once its seal opens. Type or version damaged into another
// message's is still checked, as that message.
enum class ChecksumCheck { Always, LeftToTheSealOfLiveFrames };

// One datagram holds exactly one message. Any version decodes: the receiver decides what to do with it.
DecodeResult decode(const QByteArray& bytes, Message& message, ChecksumCheck check = ChecksumCheck::Always);

// The 32-bit big-endian numbers inside payloads; u32At reads only where the caller has checked the size.
QByteArray u32Bytes(quint32 value);
quint32 u32At(const QByteArray& bytes, int offset);

quint32 crc32Of(const char* data, qsizetype size);
quint32 crc32Of(const QByteArray& bytes);

} // namespace orvelan::protocol
