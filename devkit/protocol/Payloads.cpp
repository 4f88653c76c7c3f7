// Payload layouts, big-endian like the rest of the protocol; docs/protocol.md gives each one's bytes.
#include "Payloads.h"

#include "Message.h"
#include "Protocol.h"
#include "Records.h"

namespace orvelan::protocol {

namespace {

constexpr int identitySize = 1 + 4 + 4;
constexpr int liveFrameSize = 1 + 4 + universeSize;
constexpr int chunkHeaderSize = 4;

bool decodeOneU32(const QByteArray& payload, quint32& value)
{
    if (payload.size() != 4)
        return false;
    value = u32At(payload, 0);
    return true;
}

// ShowChunk and a ShowRead reply share a layout: a 32-bit number, then at most maxChunkData bytes.
QByteArray encodeNumberAndChunk(quint32 number, const QByteArray& data)
{
    return u32Bytes(number) + data.left(maxChunkData);
}

bool decodeNumberAndChunk(const QByteArray& payload, quint32& number, QByteArray& data)
{
    if (payload.size() < chunkHeaderSize || payload.size() - chunkHeaderSize > maxChunkData)
        return false;
    number = u32At(payload, 0);
    data = payload.mid(chunkHeaderSize);
    return true;
}

} // namespace

QByteArray encodeIdentity(const Identity& identity)
{
    return QByteArray(1, char(identity.universes)) + encodeFirmware(identity.firmware) + u32Bytes(identity.serial);
}

bool decodeIdentity(const QByteArray& payload, Identity& identity)
{
    if (payload.size() != identitySize)
        return false;
    Identity decoded;
    decoded.universes = quint8(payload.at(0));
    if (!decodeFirmware(payload.mid(1, 4), decoded.firmware))
        return false;
    decoded.serial = u32At(payload, 5);
    identity = decoded;
    return true;
}

QByteArray encodeHello(const QByteArray& hostNonce)
{
    return hostNonce;
}

bool decodeHello(const QByteArray& payload, QByteArray& hostNonce)
{
    if (payload.size() != crypto::nonceSize)
        return false;
    hostNonce = payload;
    return true;
}

QByteArray encodeHelloReply(const HelloReply& reply)
{
    return reply.interfaceNonce + reply.salt + u32Bytes(reply.stretch.opsLimit) + u32Bytes(reply.stretch.memLimitKiB)
        + reply.proof;
}

bool decodeHelloReply(const QByteArray& payload, HelloReply& reply)
{
    constexpr int size = crypto::nonceSize + crypto::saltSize + 4 + 4 + crypto::proofSize;
    if (payload.size() != size)
        return false;
    int at = 0;
    reply.interfaceNonce = payload.mid(at, crypto::nonceSize);
    at += crypto::nonceSize;
    reply.salt = payload.mid(at, crypto::saltSize);
    at += crypto::saltSize;
    reply.stretch.opsLimit = u32At(payload, at);
    reply.stretch.memLimitKiB = u32At(payload, at + 4);
    at += 8;
    reply.proof = payload.mid(at, crypto::proofSize);
    return true;
}

bool decodeOpen(const QByteArray& payload, QByteArray& proof)
{
    if (payload.size() != crypto::proofSize)
        return false;
    proof = payload;
    return true;
}

QByteArray encodeOpenReply(int universes)
{
    return QByteArray(1, char(quint8(universes)));
}

bool decodeOpenReply(const QByteArray& payload, int& universes)
{
    if (payload.size() != 1)
        return false;
    // An interface drives one or two universes; anything else is read as the nearest.
    universes = qBound(1, int(quint8(payload.at(0))), 2);
    return true;
}

QByteArray encodeError(quint8 code, quint8 requestType)
{
    QByteArray payload(2, Qt::Uninitialized);
    payload[0] = char(code);
    payload[1] = char(requestType);
    return payload;
}

bool decodeError(const QByteArray& payload, ErrorReport& report)
{
    if (payload.isEmpty())
        return false;
    report.code = quint8(payload.at(0));
    report.requestType = payload.size() > 1 ? quint8(payload.at(1)) : 0;
    return true;
}

bool decodeKey(const QByteArray& payload, QByteArray& key)
{
    if (payload.size() > maxKeySize)
        return false;
    key = payload;
    return true;
}

QByteArray encodeLiveFrame(int universe, quint32 counter, const unsigned char* levels)
{
    QByteArray payload;
    payload.reserve(liveFrameSize);
    payload.append(char(quint8(universe)));
    payload.append(u32Bytes(counter));
    payload.append(reinterpret_cast<const char*>(levels), universeSize);
    return payload;
}

bool decodeLiveFrame(const QByteArray& payload, LiveFrame& frame)
{
    if (payload.size() != liveFrameSize)
        return false;
    frame.universe = quint8(payload.at(0));
    frame.counter = u32At(payload, 1);
    frame.levels = payload.constData() + 5;
    return true;
}

QByteArray encodeShowBegin(quint32 imageSize)
{
    return u32Bytes(imageSize);
}

bool decodeShowBegin(const QByteArray& payload, quint32& imageSize)
{
    return decodeOneU32(payload, imageSize);
}

QByteArray encodeShowChunk(quint32 offset, const QByteArray& data)
{
    return encodeNumberAndChunk(offset, data);
}

bool decodeShowChunk(const QByteArray& payload, ChunkPayload& chunk)
{
    return decodeNumberAndChunk(payload, chunk.offset, chunk.data);
}

QByteArray encodeShowChunkAck(quint32 received)
{
    return u32Bytes(received);
}

bool decodeShowChunkAck(const QByteArray& payload, quint32& received)
{
    return decodeOneU32(payload, received);
}

QByteArray encodeShowCommit(const CommitPayload& commit)
{
    return u32Bytes(commit.imageSize) + u32Bytes(commit.crc);
}

bool decodeShowCommit(const QByteArray& payload, CommitPayload& commit)
{
    if (payload.size() != 8)
        return false;
    commit.imageSize = u32At(payload, 0);
    commit.crc = u32At(payload, 4);
    return true;
}

QByteArray encodeLiveLevels(int universe, const unsigned char* levels)
{
    return QByteArray(1, char(quint8(universe))) + QByteArray(reinterpret_cast<const char*>(levels), universeSize);
}

bool decodeLiveLevels(const QByteArray& payload, int& universe, QByteArray& levels)
{
    if (payload.size() != 1 + universeSize)
        return false;
    universe = quint8(payload.at(0));
    levels = payload.mid(1);
    return true;
}

QByteArray encodeShowRead(quint32 offset)
{
    return u32Bytes(offset);
}

bool decodeShowRead(const QByteArray& payload, quint32& offset)
{
    return decodeOneU32(payload, offset);
}

QByteArray encodeShowPart(quint32 imageSize, const QByteArray& data)
{
    return encodeNumberAndChunk(imageSize, data);
}

bool decodeShowPart(const QByteArray& payload, ShowPartPayload& part)
{
    return decodeNumberAndChunk(payload, part.imageSize, part.data);
}

} // namespace orvelan::protocol
