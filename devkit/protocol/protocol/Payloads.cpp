// Payload layouts, big-endian like the rest of the protocol; docs/protocol.md gives each one's bytes.
#include "Payloads.h"

#include "ByteIo.h"
#include "Message.h"
#include "Protocol.h"
#include "Rdm.h"
#include "Records.h"

namespace orvelan::protocol {

namespace {

// Turns each request's and reply's fields into the payload bytes that a Message carries, and back.
// Encoders write fields in a fixed order without names or tags, so each decoder must read the same
// order and widths. Decoders gather fields first and check the reader once the reads are done; one
// that returns false leaves the caller's output as it was. Optional parts are told by the
// payload's total size, and variable data is bounded by a maximum before it is taken.
constexpr int liveFrameSize = 1 + 4 + universeSize;

// Exactly four bytes pass: a fifth would leave complete() false, and value is then not written.
bool decodeOneU32(const QByteArray& payload, quint32& value)
{
    ByteReader in(payload);
    const quint32 read = in.u32();
    if (!in.complete())
        return false;
    value = read;
    return true;
}

// ShowChunk and a ShowRead reply share a layout: a 32-bit number, then at most maxChunkData bytes.
QByteArray encodeNumberAndChunk(quint32 number, const QByteArray& data)
{
    // Data beyond maxChunkData is dropped without notice, so a caller that sends a longer run must
    // split it first and advance by what fits.
    ByteWriter out(4 + maxChunkData);
    out.u32(number);
    out.raw(data.left(maxChunkData));
    return out.bytes;
}

bool decodeNumberAndChunk(const QByteArray& payload, quint32& number, QByteArray& data)
{
    ByteReader in(payload);
    const quint32 read = in.u32();
    // The tail has no length field, so whatever remains is the data. A payload of just four bytes
    // is valid and gives an empty chunk.
    if (!in.ok() || in.remaining() > maxChunkData)
        return false;
    number = read;
    data = in.bytesOf(in.remaining());
    return true;
}

// Upper bounds for the status checks in the reply decoders, which take these two as the highest
// values of their kind. A status numbered above them is refused until the bound moves too.
constexpr quint8 lastDiscoveryStatus = RdmDiscoveryBusy;
constexpr quint8 lastCommandStatus = RdmCommandBusy;

} // namespace

// One byte, four of firmware and four of serial: 9 bytes, which decodeHelloReply cuts out as a
// block.
QByteArray encodeIdentity(const Identity& identity)
{
    ByteWriter out(identitySize);
    out.u8(identity.universes);
    out.raw(encodeFirmware(identity.firmware));
    out.u32(identity.serial);
    return out.bytes;
}

bool decodeIdentity(const QByteArray& payload, Identity& identity)
{
    ByteReader in(payload);
    Identity decoded;
    decoded.universes = in.u8();
    // The result is kept rather than acted on at once, so that the serial is still read and one
    // test covers both the firmware and the length.
    const bool firmware = decodeFirmware(in.bytesOf(4), decoded.firmware);
    decoded.serial = in.u32();
    if (!firmware || !in.complete())
        return false;
    identity = decoded;
    return true;
}

QByteArray encodeHello(const HelloRequest& hello)
{
    ByteWriter out(pairedHelloSize);
    out.raw(hello.hostNonce);
    out.raw(hello.hostShare);
    // The two added fields are the only sign of a paired Hello; no flag is written.
    if (hello.isPaired()) {
        out.raw(hello.credentialId);
        out.raw(hello.tag);
    }
    return out.bytes;
}

bool decodeHello(const QByteArray& payload, HelloRequest& hello)
{
    // Only two sizes exist: 32 + 32 = 64 bytes unpaired, or those plus the credential id and a
    // 32-byte tag. The size alone then decides whether the last two fields are read.
    if (payload.size() != unpairedHelloSize && payload.size() != pairedHelloSize)
        return false;
    ByteReader in(payload);
    HelloRequest decoded;
    decoded.hostNonce = in.bytesOf(crypto::nonceSize);
    decoded.hostShare = in.bytesOf(crypto::shareSize);
    if (payload.size() == pairedHelloSize) {
        decoded.credentialId = in.bytesOf(credentialIdSize);
        decoded.tag = in.bytesOf(crypto::digestSize);
    }
    if (!in.complete())
        return false;
    hello = decoded;
    return true;
}

// Kept apart from encodeHelloReply because pairedReplyTag is computed over exactly these bytes: 4
// of slot, 32 of share and 9 of identity, 45 in all. The tag cannot cover itself.
QByteArray encodeHelloReplyBody(const HelloReply& reply)
{
    ByteWriter out(helloReplyBodySize);
    out.u32(reply.slot);
    out.raw(reply.interfaceShare);
    out.raw(encodeIdentity(reply.identity));
    return out.bytes;
}

// With an empty pairedTag nothing is appended, which is the unpaired form.
QByteArray encodeHelloReply(const HelloReply& reply)
{
    return encodeHelloReplyBody(reply) + reply.pairedTag.left(crypto::digestSize);
}

bool decodeHelloReply(const QByteArray& payload, HelloReply& reply)
{
    ByteReader in(payload);
    HelloReply decoded;
    decoded.slot = in.u32();
    decoded.interfaceShare = in.bytesOf(crypto::shareSize);
    const bool identity = decodeIdentity(in.bytesOf(identitySize), decoded.identity);
    // A paired reply is 45 + 32 = 77 bytes. At any other size the tag is not read, so surplus
    // bytes make complete() fail below.
    if (payload.size() == helloReplyBodySize + crypto::digestSize)
        decoded.pairedTag = in.bytesOf(crypto::digestSize);
    if (!identity || !in.complete())
        return false;
    reply = decoded;
    return true;
}

QByteArray encodeOpen(const OpenRequest& open)
{
    ByteWriter out(pairedOpenSize);
    out.raw(open.hostNonce);
    out.u32(open.slot);
    out.raw(open.hostShare);
    out.raw(open.hostTag);
    // No branch is needed: an unpaired request's empty id adds no bytes.
    out.raw(open.credentialId);
    return out.bytes;
}

bool decodeOpen(const QByteArray& payload, OpenRequest& open)
{
    // The fixed part is 32 + 4 + 32 + 64 = 132 bytes; a credential id after it marks a paired
    // Open. Sizes between the two are refused, so a cut id is not mistaken for an unpaired
    // request.
    if (payload.size() != unpairedOpenSize && payload.size() != pairedOpenSize)
        return false;
    ByteReader in(payload);
    OpenRequest decoded;
    decoded.hostNonce = in.bytesOf(crypto::nonceSize);
    decoded.slot = in.u32();
    decoded.hostShare = in.bytesOf(crypto::shareSize);
    decoded.hostTag = in.bytesOf(crypto::confirmationSize);
    if (payload.size() == pairedOpenSize)
        decoded.credentialId = in.bytesOf(credentialIdSize);
    if (!in.complete())
        return false;
    open = decoded;
    return true;
}

QByteArray encodeOpenReply(const QByteArray& interfaceTag)
{
    return interfaceTag;
}

// Judges the length alone. Whether the tag is the expected one is a separate comparison, for which
// sameTag exists.
bool decodeOpenReply(const QByteArray& payload, QByteArray& interfaceTag)
{
    if (payload.size() != crypto::confirmationSize)
        return false;
    interfaceTag = payload;
    return true;
}

QByteArray encodeError(quint8 code, quint8 requestType, quint32 retryAfterSeconds)
{
    // Code and request type take 2 bytes; the 32-bit wait makes it 6. For other codes
    // retryAfterSeconds is ignored.
    ByteWriter out(code == TryLater ? 6 : 2);
    out.u8(code);
    out.u8(requestType);
    if (code == TryLater)
        out.u32(retryAfterSeconds);
    return out.bytes;
}

// The proof follows the two error bytes directly, giving 2 + 32 = 34 bytes with a full tag. The
// request type is fixed to Hello.
QByteArray encodeUnpaired(const QByteArray& revokedTag)
{
    return encodeError(Unpaired, Hello) + revokedTag.left(crypto::digestSize);
}

// Lenient about what it does not need: an interface may add to an error, never take away.
bool decodeError(const QByteArray& payload, ErrorReport& report)
{
    if (payload.isEmpty())
        return false;
    ByteReader in(payload);
    ErrorReport decoded;
    decoded.code = in.u8();
    // An error of a single byte is still accepted, with 0 for the request it answers.
    decoded.requestType = payload.size() > 1 ? in.u8() : 0;
    if (decoded.code == TryLater && payload.size() >= 6)
        decoded.retryAfterSeconds = in.u32();
    // The wait and the tag both start at byte 2, but belong to different codes, so at most one is
    // read. A payload too short for its extra field still decodes, leaving that field at its
    // default.
    if (decoded.code == Unpaired && payload.size() >= 2 + crypto::digestSize)
        decoded.revokedTag = in.bytesOf(crypto::digestSize);
    report = decoded;
    return true;
}

QByteArray encodePairRequest(const QString& label)
{
    QByteArray bytes = label.toUtf8();
    // Cut on a character's boundary: a continuation byte never starts the cut-off part.
    if (bytes.size() > maxPairLabelSize) {
        // The byte at end is the first one cut off, and exists because the label is longer than
        // the limit. If a three-byte character starts one byte before the limit, end steps back
        // once to its lead byte and the whole character is dropped.
        int end = maxPairLabelSize;
        while (end > 0 && (quint8(bytes.at(end)) & 0xc0) == 0x80)
            --end;
        bytes.truncate(end);
    }
    return bytes;
}

// An empty label is valid. One over the limit is refused here, not shortened as the encoder does.
bool decodePairRequest(const QByteArray& payload, QString& label)
{
    if (payload.size() > maxPairLabelSize)
        return false;
    // Valid UTF-8 only: what does not come back byte for byte held an invalid sequence.
    const QString decoded = QString::fromUtf8(payload);
    if (decoded.toUtf8() != payload)
        return false;
    label = decoded;
    return true;
}

// No lengths are written, so both parts must have their fixed sizes: decodeCredential splits them
// by position.
QByteArray encodeCredential(const crypto::Credential& credential)
{
    ByteWriter out(credentialPayloadSize);
    out.raw(credential.id);
    out.raw(credential.secret);
    return out.bytes;
}

bool decodeCredential(const QByteArray& payload, crypto::Credential& credential)
{
    ByteReader in(payload);
    crypto::Credential decoded;
    decoded.id = in.bytesOf(credentialIdSize);
    decoded.secret = in.bytesOf(credentialSecretSize);
    if (!in.complete())
        return false;
    credential = decoded;
    return true;
}

// The payload has the same size for each key, with the real length in front. A 10-byte key is
// written as 10, its bytes, then maxKeySize - 10 zeros; a key above the maximum is cut.
QByteArray encodeKey(const QByteArray& key)
{
    const QByteArray kept = key.left(maxKeySize);
    ByteWriter out(keyPayloadSize);
    out.u16(quint16(kept.size()));
    out.raw(kept);
    out.raw(QByteArray(maxKeySize - kept.size(), '\0'));
    return out.bytes;
}

bool decodeKey(const QByteArray& payload, QByteArray& key)
{
    ByteReader in(payload);
    const int size = in.u16();
    const QByteArray padded = in.bytesOf(maxKeySize);
    // The length field is checked against the maximum because left() would accept a larger number
    // and quietly return the whole padded block as the key.
    if (!in.complete() || size > maxKeySize)
        return false;
    key = padded.left(size);
    return true;
}

QByteArray encodeReadLive(int universe)
{
    ByteWriter out(1);
    // The universe travels as one byte, so only 0 to 255 survive the trip.
    out.u8(quint8(universe));
    return out.bytes;
}

// Does not check that the universe exists on the interface; any byte value passes.
bool decodeReadLive(const QByteArray& payload, int& universe)
{
    ByteReader in(payload);
    const quint8 read = in.u8();
    if (!in.complete())
        return false;
    universe = read;
    return true;
}

// levels must point to at least universeSize readable bytes, as no length comes with it.
QByteArray encodeLiveFrame(int universe, quint32 counter, const unsigned char* levels)
{
    ByteWriter out(liveFrameSize);
    out.u8(quint8(universe));
    out.u32(counter);
    out.raw(levels, universeSize);
    return out.bytes;
}

bool decodeLiveFrame(const QByteArray& payload, LiveFrame& frame)
{
    ByteReader in(payload);
    const quint8 universe = in.u8();
    const quint32 counter = in.u32();
    if (!in.ok() || in.remaining() != universeSize)
        return false;
    frame.universe = universe;
    frame.counter = counter;
    // Points into the payload instead of copying, past 1 byte of universe and 4 of counter. The
    // frame is usable only while that payload's buffer lives and is not changed.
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

// The chunk's members are passed straight through, which is sound because the helper writes them
// only after its checks.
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
    ByteWriter out(8);
    // Size first, then CRC: both are 32-bit numbers, so a swapped order would still decode, with
    // wrong values.
    out.u32(commit.imageSize);
    out.u32(commit.crc);
    return out.bytes;
}

bool decodeShowCommit(const QByteArray& payload, CommitPayload& commit)
{
    ByteReader in(payload);
    CommitPayload decoded;
    decoded.imageSize = in.u32();
    decoded.crc = in.u32();
    if (!in.complete())
        return false;
    commit = decoded;
    return true;
}

// Like a live frame but without the counter, so the levels start at byte 1. The pointer needs
// universeSize readable bytes here too.
QByteArray encodeLiveLevels(int universe, const unsigned char* levels)
{
    ByteWriter out(1 + universeSize);
    out.u8(quint8(universe));
    out.raw(levels, universeSize);
    return out.bytes;
}

bool decodeLiveLevels(const QByteArray& payload, int& universe, QByteArray& levels)
{
    ByteReader in(payload);
    const quint8 read = in.u8();
    const QByteArray bytes = in.bytesOf(universeSize);
    if (!in.complete())
        return false;
    universe = read;
    levels = bytes;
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

// The leading number is the size of the whole image, not the offset of this part. The reader has
// to remember which offset it asked for with encodeShowRead.
QByteArray encodeShowPart(quint32 imageSize, const QByteArray& data)
{
    return encodeNumberAndChunk(imageSize, data);
}

bool decodeShowPart(const QByteArray& payload, ShowPartPayload& part)
{
    return decodeNumberAndChunk(payload, part.imageSize, part.data);
}

QByteArray encodeRdmDiscover(const RdmDiscoverRequest& request)
{
    ByteWriter out(rdmDiscoverRequestSize);
    out.u8(request.universe);
    out.u8(request.mode);
    out.u32(request.run);
    return out.bytes;
}

bool decodeRdmDiscover(const QByteArray& payload, RdmDiscoverRequest& request)
{
    ByteReader in(payload);
    RdmDiscoverRequest decoded;
    decoded.universe = in.u8();
    decoded.mode = in.u8();
    decoded.run = in.u32();
    // Mode has two values, 0 and 1; a request with mode 2 is refused even when its six bytes are
    // complete.
    if (!in.complete() || decoded.mode > 1)
        return false;
    request = decoded;
    return true;
}

// Eight bytes: universe 1, run 4, status 1, found 2. The run comes before the status here, while
// in the request it follows the mode.
QByteArray encodeRdmDiscoverReply(const RdmDiscoverReply& reply)
{
    ByteWriter out(rdmDiscoverReplySize);
    out.u8(reply.universe);
    out.u32(reply.run);
    out.u8(reply.status);
    out.u16(reply.found);
    return out.bytes;
}

bool decodeRdmDiscoverReply(const QByteArray& payload, RdmDiscoverReply& reply)
{
    ByteReader in(payload);
    RdmDiscoverReply decoded;
    decoded.universe = in.u8();
    decoded.run = in.u32();
    decoded.status = in.u8();
    decoded.found = in.u16();
    if (!in.complete() || decoded.status > lastDiscoveryStatus)
        return false;
    reply = decoded;
    return true;
}

QByteArray encodeRdmUids(const RdmUidsRequest& request)
{
    ByteWriter out(3);
    out.u8(request.universe);
    out.u16(request.offset);
    return out.bytes;
}

bool decodeRdmUids(const QByteArray& payload, RdmUidsRequest& request)
{
    ByteReader in(payload);
    RdmUidsRequest decoded;
    decoded.universe = in.u8();
    decoded.offset = in.u16();
    if (!in.complete())
        return false;
    request = decoded;
    return true;
}

QByteArray encodeRdmUidsReply(const RdmUidsReply& reply)
{
    // One page at most: UIDs past the limit are left out, and total lets the receiver see that
    // more remain. The count written is the clipped one, so it matches the UIDs that follow.
    const int count = qMin(int(reply.uids.size()), maxRdmUidsPerPage);
    ByteWriter out(7 + count * rdm::uidSize);
    out.u8(reply.universe);
    out.u8(reply.status);
    out.u16(reply.total);
    out.u16(reply.offset);
    out.u8(quint8(count));
    for (int i = 0; i < count; ++i)
        rdm::writeUid(out.bytes, reply.uids.at(i));
    return out.bytes;
}

bool decodeRdmUidsReply(const QByteArray& payload, RdmUidsReply& reply)
{
    ByteReader in(payload);
    RdmUidsReply decoded;
    decoded.universe = in.u8();
    decoded.status = in.u8();
    decoded.total = in.u16();
    decoded.offset = in.u16();
    const int count = in.u8();
    // The size test makes the loop below read exactly the UIDs present. The page must also lie
    // within the list: with total 5 and offset 3, a count of 2 passes and 3 does not.
    if (!in.ok() || count > maxRdmUidsPerPage || in.remaining() != count * rdm::uidSize
        || decoded.status > lastDiscoveryStatus || int(decoded.offset) + count > int(decoded.total))
        return false;
    for (int i = 0; i < count; ++i) {
        const RdmUid uid = rdm::readUid(in);
        // UIDs must rise strictly, so a duplicate fails as well as a wrong order. This holds
        // within one page; order across pages is not checked here.
        if (!decoded.uids.isEmpty() && !(decoded.uids.back() < uid))
            return false;
        decoded.uids.append(uid);
    }
    reply = decoded;
    return true;
}

QByteArray encodeRdmCommand(const RdmCommandRequest& request)
{
    // Too much data gives an empty result instead of a shortened command, unlike the reply
    // encoder, so a caller must treat empty as failure. The length is one byte on the wire, which
    // requires maxRdmRequestData to stay within 255.
    if (request.data.size() > maxRdmRequestData)
        return {};
    ByteWriter out(rdmCommandRequestHeaderSize + int(request.data.size()));
    out.u8(request.universe);
    out.u16(request.transaction);
    out.u8(request.commandClass);
    rdm::writeUid(out.bytes, request.uid);
    out.u16(request.subDevice);
    out.u16(request.parameter);
    out.u8(quint8(request.data.size()));
    out.raw(request.data);
    return out.bytes;
}

bool decodeRdmCommand(const QByteArray& payload, RdmCommandRequest& request)
{
    ByteReader in(payload);
    RdmCommandRequest decoded;
    decoded.universe = in.u8();
    decoded.transaction = in.u16();
    decoded.commandClass = in.u8();
    decoded.uid = rdm::readUid(in);
    decoded.subDevice = in.u16();
    decoded.parameter = in.u16();
    const int size = in.u8();
    // The stated size must equal what remains, so neither missing nor surplus data gets through.
    if (!in.ok() || in.remaining() != size || size > maxRdmRequestData)
        return false;
    if (decoded.commandClass != rdm::GetCommand && decoded.commandClass != rdm::SetCommand)
        return false;
    // In RDM a broadcast draws no response, so a GET sent to one could return nothing. A SET to a
    // broadcast UID passes.
    if (decoded.commandClass == rdm::GetCommand && decoded.uid.isBroadcast())
        return false;
    decoded.data = in.bytesOf(size);
    request = decoded;
    return true;
}

QByteArray encodeRdmCommandReply(const RdmCommandReply& reply)
{
    // Cut before the size is taken, so that the length field describes the bytes really sent. It
    // is 16 bits wide here, against 8 in the request.
    const QByteArray data = reply.data.left(maxRdmResponseData);
    ByteWriter out(rdmCommandReplyHeaderSize + int(data.size()));
    out.u8(reply.universe);
    out.u16(reply.transaction);
    out.u8(reply.status);
    out.u16(reply.reason);
    out.u8(reply.commandClass);
    out.u16(reply.parameter);
    out.u16(quint16(data.size()));
    out.raw(data);
    return out.bytes;
}

bool decodeRdmCommandReply(const QByteArray& payload, RdmCommandReply& reply)
{
    ByteReader in(payload);
    RdmCommandReply decoded;
    decoded.universe = in.u8();
    decoded.transaction = in.u16();
    decoded.status = in.u8();
    decoded.reason = in.u16();
    decoded.commandClass = in.u8();
    decoded.parameter = in.u16();
    const int size = in.u16();
    // Only the status is held to a range; reason, command class and parameter are handed on as
    // received. Data is taken after its size has passed both tests.
    if (!in.ok() || in.remaining() != size || size > maxRdmResponseData || decoded.status > lastCommandStatus)
        return false;
    decoded.data = in.bytesOf(size);
    reply = decoded;
    return true;
}

} // namespace orvelan::protocol
