// Byte order on the wire is big-endian throughout.
#include "Message.h"

#include "ByteIo.h"
#include "Protocol.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace orvelan::protocol {

// Converts between a Message and the bytes of one datagram, and tells which type bytes belong to
// requests and replies. encode() starts from authenticatedHeader(), then appends the length, the
// payload and a CRC-32 of all that precedes it; decode() walks the same order and judges the
// length before the payload is taken.
bool isKnownRequest(quint8 type)
{
    return type >= Discover && type <= RdmCommand;
}

// A reply's type is its request's with ReplyFlag set, so the flag is stripped and the rest tested
// as a request. Error is accepted by itself, and a live frame has no reply.
bool isKnownReply(quint8 type)
{
    return type == Error || ((type & ReplyFlag) && isKnownRequest(quint8(type & ~ReplyFlag)) && type != replyTo(DmxFrame));
}

QByteArray u32Bytes(quint32 value)
{
    ByteWriter out(4);
    out.u32(value);
    return out.bytes;
}

quint32 u32At(const QByteArray& bytes, int offset)
{
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(bytes.constData()) + offset);
}

quint32 crc32Of(const char* data, qsizetype size)
{
    return quint32(::crc32_z(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data), size_t(size)));
}

quint32 crc32Of(const QByteArray& bytes)
{
    return crc32Of(bytes.constData(), bytes.size());
}

QByteArray authenticatedHeader(quint8 messageVersion, quint8 type, quint32 session, quint32 sequence)
{
    ByteWriter out(headerSize);
    out.raw(magic, sizeof magic);
    out.u8(messageVersion);
    out.u8(type);
    out.u32(session);
    out.u32(sequence);
    return out.bytes;
}

QByteArray encode(quint8 type, quint32 session, quint32 sequence, const QByteArray& payload)
{
    const int payloadSize = int(std::min<qsizetype>(payload.size(), maxPayload));
    ByteWriter out(overhead + payloadSize);
    out.raw(authenticatedHeader(version, type, session, sequence));
    out.u16(quint16(payloadSize));
    out.raw(payload.constData(), payloadSize);
    // Must come last, since it covers everything written so far: for a 5-byte payload, 16 header
    // bytes and those 5, making 25 in all.
    out.u32(crc32Of(out.bytes));
    return out.bytes;
}

// message.version is not used: the current version is written.
QByteArray encode(const Message& message)
{
    return encode(message.type, message.session, message.sequence, message.payload);
}

DecodeResult decode(const QByteArray& bytes, Message& message, ChecksumCheck check)
{
    if (bytes.size() < overhead)
        return DecodeResult::TooShort;
    ByteReader in(bytes);
    char start[sizeof magic];
    in.raw(start, sizeof start);
    if (std::memcmp(start, magic, sizeof magic) != 0)
        return DecodeResult::BadMagic;
    Message decoded;
    decoded.version = in.u8();
    decoded.type = in.u8();
    decoded.session = in.u32();
    decoded.sequence = in.u32();
    const int payloadSize = in.u16();
    // An exact match, so a datagram with trailing bytes fails just as a cut one does.
    if (payloadSize > maxPayload || bytes.size() != overhead + payloadSize)
        return DecodeResult::BadLength;
    decoded.payload = in.bytesOf(payloadSize);
    const bool sealed = check == ChecksumCheck::LeftToTheSealOfLiveFrames && decoded.version == version
                        && decoded.type == DmxFrame;
    // Read even when the seal stands in for it; otherwise complete() would find four bytes left
    // over.
    const quint32 checksum = in.u32();
    if (!in.complete() || (!sealed && checksum != crc32Of(bytes.constData(), headerSize + payloadSize)))
        return DecodeResult::BadChecksum;
    message = decoded;
    return DecodeResult::Ok;
}

} // namespace orvelan::protocol
