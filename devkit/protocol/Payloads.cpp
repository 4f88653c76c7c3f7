// Payload layouts, big-endian like the rest of the protocol; docs/protocol.md gives each one's bytes.
#include "Payloads.h"

#include "Message.h"
#include "Protocol.h"
#include "Records.h"

namespace orvelan::protocol {

namespace {

// Turns the fields of requests and replies into payload bytes and back. Encoders join fields in a
// fixed order, mostly without lengths, so each decoder tests the payload's size first and then
// reads at fixed offsets; u32At relies on that test, having none of its own. A decoder returns
// false for a size it can't accept and leaves its output alone.
constexpr int identitySize = 1 + 4 + 4;
constexpr int liveFrameSize = 1 + 4 + universeSize;
constexpr int chunkHeaderSize = 4;
constexpr int helloSize = crypto::nonceSize + crypto::shareSize;
constexpr int helloReplySize = 4 + crypto::shareSize + identitySize;
// Host nonce, 32-bit slot, host share and host tag, in the order encodeOpen joins them.
constexpr int openSize = crypto::nonceSize + 4 + crypto::shareSize + crypto::confirmationSize;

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
    // Data past maxChunkData is dropped without a sign, so a caller with more must split it and
    // send the rest at a later offset.
    return u32Bytes(number) + data.left(maxChunkData);
}

bool decodeNumberAndChunk(const QByteArray& payload, quint32& number, QByteArray& data)
{
    // The first test keeps the subtraction in the second from going below zero. A payload of
    // exactly four bytes passes and gives empty data.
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
    // Decoded into a local, so a firmware field that is refused leaves the caller's identity
    // unchanged.
    Identity decoded;
    decoded.universes = quint8(payload.at(0));
    if (!decodeFirmware(payload.mid(1, 4), decoded.firmware))
        return false;
    // Byte 5 follows one byte of universes and four of firmware.
    decoded.serial = u32At(payload, 5);
    identity = decoded;
    return true;
}

QByteArray encodeHello(const HelloRequest& hello)
{
    // No lengths are written: the nonce must be exactly nonceSize bytes, or decodeHello splits the
    // two fields in the wrong place.
    return hello.hostNonce + hello.hostShare;
}

bool decodeHello(const QByteArray& payload, HelloRequest& hello)
{
    if (payload.size() != helloSize)
        return false;
    hello.hostNonce = payload.left(crypto::nonceSize);
    hello.hostShare = payload.mid(crypto::nonceSize);
    return true;
}

QByteArray encodeHelloReply(const HelloReply& reply)
{
    return u32Bytes(reply.slot) + reply.interfaceShare + encodeIdentity(reply.identity);
}

bool decodeHelloReply(const QByteArray& payload, HelloReply& reply)
{
    if (payload.size() != helloReplySize)
        return false;
    // A local again, because decodeIdentity can still fail after the slot and share have been
    // read.
    HelloReply decoded;
    decoded.slot = u32At(payload, 0);
    decoded.interfaceShare = payload.mid(4, crypto::shareSize);
    if (!decodeIdentity(payload.mid(4 + crypto::shareSize), decoded.identity))
        return false;
    reply = decoded;
    return true;
}

QByteArray encodeOpen(const OpenRequest& open)
{
    return open.hostNonce + u32Bytes(open.slot) + open.hostShare + open.hostTag;
}

bool decodeOpen(const QByteArray& payload, OpenRequest& open)
{
    if (payload.size() != openSize)
        return false;
    // The running offset follows encodeOpen's order; a field added there needs its step here and
    // its size in openSize.
    int at = 0;
    open.hostNonce = payload.mid(at, crypto::nonceSize);
    at += crypto::nonceSize;
    open.slot = u32At(payload, at);
    at += 4;
    open.hostShare = payload.mid(at, crypto::shareSize);
    at += crypto::shareSize;
    open.hostTag = payload.mid(at, crypto::confirmationSize);
    return true;
}

QByteArray encodeOpenReply(const QByteArray& interfaceTag)
{
    // The tag is the whole payload; decodeOpenReply tells it by its length alone.
    return interfaceTag;
}

bool decodeOpenReply(const QByteArray& payload, QByteArray& interfaceTag)
{
    if (payload.size() != crypto::confirmationSize)
        return false;
    interfaceTag = payload;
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
    // One byte is enough: a report without the request type is accepted and gives type 0. Bytes
    // after the second are ignored.
    if (payload.isEmpty())
        return false;
    report.code = quint8(payload.at(0));
    report.requestType = payload.size() > 1 ? quint8(payload.at(1)) : 0;
    return true;
}

QByteArray encodeKey(const QByteArray& key)
{
    // A key longer than maxKeySize is cut here, so the size prefix describes what is really sent.
    const QByteArray kept = key.left(maxKeySize);
    QByteArray payload(2, Qt::Uninitialized);
    // High byte first: a kept size of 16 is written as 00 10.
    payload[0] = char(quint8(kept.size() >> 8));
    payload[1] = char(quint8(kept.size() & 0xff));
    // Zeros fill the field up to maxKeySize, so the payload has the same size for short and long
    // keys and its length does not give the key's away.
    return payload + kept + QByteArray(maxKeySize - kept.size(), '\0');
}

bool decodeKey(const QByteArray& payload, QByteArray& key)
{
    if (payload.size() != keyPayloadSize)
        return false;
    // The casts to quint8 matter where char is signed: a byte of 0x80 or more would otherwise turn
    // negative and spoil the sum.
    const int size = quint8(payload.at(0)) << 8 | quint8(payload.at(1));
    // Two bytes can say up to 65535, so the size is held to the field before it is used to cut the
    // key out.
    if (size > maxKeySize)
        return false;
    key = payload.mid(2, size);
    return true;
}

QByteArray encodeReadLive(int universe)
{
    // The universe travels in one byte, so only 0 to 255 come back unchanged.
    return QByteArray(1, char(quint8(universe)));
}

bool decodeReadLive(const QByteArray& payload, int& universe)
{
    if (payload.size() != 1)
        return false;
    universe = quint8(payload.at(0));
    return true;
}

QByteArray encodeLiveFrame(int universe, quint32 counter, const unsigned char* levels)
{
    QByteArray payload;
    payload.reserve(liveFrameSize);
    payload.append(char(quint8(universe)));
    payload.append(u32Bytes(counter));
    // levels must point to at least universeSize readable bytes; no length comes with it.
    payload.append(reinterpret_cast<const char*>(levels), universeSize);
    return payload;
}

bool decodeLiveFrame(const QByteArray& payload, LiveFrame& frame)
{
    if (payload.size() != liveFrameSize)
        return false;
    frame.universe = quint8(payload.at(0));
    frame.counter = u32At(payload, 1);
    // This points into the payload's own buffer, past one byte of universe and four of counter.
    // Nothing is copied here, so the payload must stay alive and unchanged while the pointer is
    // used.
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
    // Unlike a live frame this carries no counter, so the levels start at byte 1.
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
    // Same layout as a chunk, but the number is the size of the whole image, not the offset of
    // this part.
    return encodeNumberAndChunk(imageSize, data);
}

bool decodeShowPart(const QByteArray& payload, ShowPartPayload& part)
{
    return decodeNumberAndChunk(payload, part.imageSize, part.data);
}

} // namespace orvelan::protocol
