// Byte order on the wire is big-endian throughout.
#include "Message.h"

#include "Protocol.h"

#include <QtEndian>

#include <cstring>
#include <zlib.h>

namespace orvelan::protocol {

// Packs a message into one frame and takes it apart again. encode lays out magic, version, type,
// session, sequence, payload length, payload and a closing CRC; decode checks size, magic, length
// and CRC in that order before it fills the message. The offsets in the two must stay in step.
bool isKnownRequest(quint8 type)
{
    return type >= Discover && type <= ReadLive;
}

bool isKnownReply(quint8 type)
{
    // Clearing the flag must leave a known request; a reply to DmxFrame is refused because none is
    // expected.
    return type == Error || ((type & ReplyFlag) && isKnownRequest(quint8(type & ~ReplyFlag)) && type != replyTo(DmxFrame));
}

QByteArray u32Bytes(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian<quint32>(value, reinterpret_cast<uchar*>(bytes.data()));
    return bytes;
}

quint32 u32At(const QByteArray& bytes, int offset)
{
    // Nothing is checked here: the caller must know that four bytes exist from offset on.
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(bytes.constData()) + offset);
}

quint32 crc32Of(const char* data, int size)
{
    return quint32(::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data), uInt(size)));
}

quint32 crc32Of(const QByteArray& bytes)
{
    return crc32Of(bytes.constData(), bytes.size());
}

QByteArray encode(quint8 type, quint32 session, quint32 sequence, const QByteArray& payload)
{
    // A longer payload is cut, so the length field agrees with the bytes copied.
    const int payloadSize = qMin(payload.size(), maxPayload);
    QByteArray bytes(overhead + payloadSize, Qt::Uninitialized);
    uchar* out = reinterpret_cast<uchar*>(bytes.data());
    std::memcpy(out, magic, sizeof magic);
    out[4] = version;
    out[5] = type;
    qToBigEndian<quint32>(session, out + 6);
    qToBigEndian<quint32>(sequence, out + 10);
    qToBigEndian<quint16>(quint16(payloadSize), out + 14);
    std::memcpy(out + headerSize, payload.constData(), size_t(payloadSize));
    // Written last, because the CRC covers the finished header and the payload.
    qToBigEndian<quint32>(crc32Of(bytes.constData(), headerSize + payloadSize), out + headerSize + payloadSize);
    return bytes;
}

QByteArray encode(const Message& message)
{
    return encode(message.type, message.session, message.sequence, message.payload);
}

DecodeResult decode(const QByteArray& bytes, Message& message)
{
    if (bytes.size() < overhead)
        return DecodeResult::TooShort;
    const uchar* in = reinterpret_cast<const uchar*>(bytes.constData());
    if (std::memcmp(in, magic, sizeof magic) != 0)
        return DecodeResult::BadMagic;
    const int payloadSize = qFromBigEndian<quint16>(in + 14);
    // The size must match exactly, so bytes left over after the CRC are refused too.
    if (payloadSize > maxPayload || bytes.size() != overhead + payloadSize)
        return DecodeResult::BadLength;
    if (qFromBigEndian<quint32>(in + headerSize + payloadSize) != crc32Of(bytes.constData(), headerSize + payloadSize))
        return DecodeResult::BadChecksum;
    // Reached only after all checks, so a refused frame leaves message as it was.
    message.version = in[4];
    message.type = in[5];
    message.session = qFromBigEndian<quint32>(in + 6);
    message.sequence = qFromBigEndian<quint32>(in + 10);
    message.payload = bytes.mid(headerSize, payloadSize);
    return DecodeResult::Ok;
}

} // namespace orvelan::protocol
