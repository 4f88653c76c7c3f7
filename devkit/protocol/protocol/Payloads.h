// Every message's payload, each with its one encoder and its one decoder; decoders check sizes before reading.
#pragma once

#include "Crypto.h"
#include "Protocol.h"
#include "orvelan/Rdm.h"
#include "orvelan/lxRecords.h"

#include <QByteArray>
#include <QString>
#include <QVector>

namespace orvelan::protocol {

// Discover's reply: what an interface is, before anyone opens it.
struct Identity
{
    quint8 universes = 0;
    lxFirmwareVersion firmware{};
    quint32 serial = 0;
};
constexpr int identitySize = 1 + 4 + 4;
QByteArray encodeIdentity(const Identity& identity);
bool decodeIdentity(const QByteArray& payload, Identity& identity);

// Hello carries the host's fresh nonce (CPace's sid) and its share (64 bytes); a paired host's also its credential's
// id and the hello tag (112 bytes). The reply: the time slot of the interface's challenge, the interface's share, and
// its identity (its associated data in the handshake).
struct HelloRequest
{
    QByteArray hostNonce;
    QByteArray hostShare;
    // Initialized here so that an unpaired Hello is written with the first two alone.
    QByteArray credentialId{}; // empty: an unpaired Hello
    QByteArray tag{};          // handshake::helloTag, with credentialId
    bool isPaired() const { return !credentialId.isEmpty(); }
};
constexpr int unpairedHelloSize = crypto::nonceSize + crypto::shareSize;
constexpr int pairedHelloSize = unpairedHelloSize + credentialIdSize + crypto::digestSize;
QByteArray encodeHello(const HelloRequest& hello);
// Either size; any other is not a Hello.
bool decodeHello(const QByteArray& payload, HelloRequest& hello);

struct HelloReply
{
    quint32 slot = 0;
    QByteArray interfaceShare;
    Identity identity;
    QByteArray pairedTag{}; // a paired Hello's answer only: handshake::pairedReplyTag over the rest
};
constexpr int helloReplyBodySize = 4 + crypto::shareSize + identitySize;
// The reply without its paired tag: what the tag covers.
QByteArray encodeHelloReplyBody(const HelloReply& reply);
QByteArray encodeHelloReply(const HelloReply& reply);
// Either size (45, or 77 with the paired tag); any other is not a Hello reply.
bool decodeHelloReply(const QByteArray& payload, HelloReply& reply);

// Open repeats what the interface needs to redo its side without keeping any (nonce, slot, host share), and adds
// the host's confirmation tag.
// A paired Open adds its credential's id after the tag.
struct OpenRequest
{
    QByteArray hostNonce;
    quint32 slot = 0;
    QByteArray hostShare;
    QByteArray hostTag;
    QByteArray credentialId{}; // empty: an unpaired Open
    bool isPaired() const { return !credentialId.isEmpty(); }
};
constexpr int unpairedOpenSize = crypto::nonceSize + 4 + crypto::shareSize + crypto::confirmationSize;
constexpr int pairedOpenSize = unpairedOpenSize + credentialIdSize;
QByteArray encodeOpen(const OpenRequest& open);
bool decodeOpen(const QByteArray& payload, OpenRequest& open);

// Open's reply: the interface's confirmation tag.
QByteArray encodeOpenReply(const QByteArray& interfaceTag);
bool decodeOpenReply(const QByteArray& payload, QByteArray& interfaceTag);

// An Error reply: why, and to which request type.
struct ErrorReport
{
    quint8 code = 0;
    quint8 requestType = 0;
    quint32 retryAfterSeconds = 0; // TryLater only; 0 when not said
    QByteArray revokedTag;         // Unpaired only: handshake::revokedTag, empty when the interface gave no proof
};
// TryLater also says how long until a key is looked at again, in whole seconds (4 bytes after the two).
QByteArray encodeError(quint8 code, quint8 requestType, quint32 retryAfterSeconds = 0);
// Unpaired, to a Hello: its two bytes, then the proof of revocation when there is one.
QByteArray encodeUnpaired(const QByteArray& revokedTag = {});
bool decodeError(const QByteArray& payload, ErrorReport& report);

// Pair asks for a credential, naming the host in up to maxPairLabelSize bytes of UTF-8; its sealed reply is the
// credential: id, then secret.
QByteArray encodePairRequest(const QString& label);
bool decodePairRequest(const QByteArray& payload, QString& label);
constexpr int credentialPayloadSize = credentialIdSize + credentialSecretSize;
QByteArray encodeCredential(const crypto::Credential& credential);
bool decodeCredential(const QByteArray& payload, crypto::Credential& credential);

// An access key as ReadKey answers it and WriteKey carries it: its length (2), the key, then zeros up to the largest
// key, so that the sealed payload's size tells nothing of the key's.
constexpr int keyPayloadSize = 2 + maxKeySize;
QByteArray encodeKey(const QByteArray& key);
bool decodeKey(const QByteArray& payload, QByteArray& key);

// ReadLive asks for one universe.
QByteArray encodeReadLive(int universe);
bool decodeReadLive(const QByteArray& payload, int& universe);

// A live frame: universe | frame counter | 512 levels.
struct LiveFrame
{
    quint8 universe = 0;
    quint32 counter = 0;
    const char* levels = nullptr; // universeSize bytes inside the decoded payload
};
QByteArray encodeLiveFrame(int universe, quint32 counter, const unsigned char* levels);
// frame.levels points into payload, which must outlive it.
bool decodeLiveFrame(const QByteArray& payload, LiveFrame& frame);

// The upload: ShowBegin announces the image size, each ShowChunk carries an offset and at most maxChunkData bytes
// and is answered with the bytes held so far, ShowCommit repeats the size with the image's CRC-32.
QByteArray encodeShowBegin(quint32 imageSize);
bool decodeShowBegin(const QByteArray& payload, quint32& imageSize);

struct ChunkPayload
{
    quint32 offset = 0;
    QByteArray data;
};
QByteArray encodeShowChunk(quint32 offset, const QByteArray& data);
bool decodeShowChunk(const QByteArray& payload, ChunkPayload& chunk);

QByteArray encodeShowChunkAck(quint32 received);
bool decodeShowChunkAck(const QByteArray& payload, quint32& received);

struct CommitPayload
{
    quint32 imageSize = 0;
    quint32 crc = 0;
};
QByteArray encodeShowCommit(const CommitPayload& commit);
bool decodeShowCommit(const QByteArray& payload, CommitPayload& commit);

// ReadLive asks for a universe's live levels (universe, 1 byte); the reply is universe and 512 levels, laid out as a
// live frame's payload without its counter.
QByteArray encodeLiveLevels(int universe, const unsigned char* levels);
bool decodeLiveLevels(const QByteArray& payload, int& universe, QByteArray& levels);

// The read-back: ShowRead asks for the stored image from an offset; its reply carries the image's whole size and up
// to maxChunkData bytes from there (an empty image: no show stored).
QByteArray encodeShowRead(quint32 offset);
bool decodeShowRead(const QByteArray& payload, quint32& offset);

struct ShowPartPayload
{
    quint32 imageSize = 0;
    QByteArray data;
};
QByteArray encodeShowPart(quint32 imageSize, const QByteArray& data);
bool decodeShowPart(const QByteArray& payload, ShowPartPayload& part);

// RDM. Each request is answered at once: a discovery or command still under way says so (Running, Pending) and the
// host asks again with the same payload until it is over.

// The statuses the replies carry (the interface's RDM controller numbers them the same way).
enum RdmDiscoverStatus : quint8 {
    RdmRunning = 0,
    RdmComplete = 1,
    RdmGaveUp = 2,
    RdmTooMany = 3,
    RdmDiscoveryNotAvailable = 4,
    RdmDiscoveryBusy = 5,
};
enum RdmCommandStatus : quint8 {
    RdmPending = 0,
    RdmAck = 1,
    RdmAckTimer = 2,
    RdmNack = 3,
    RdmNoResponse = 4,
    RdmBadResponse = 5,
    RdmUnknownUid = 6,
    RdmCommandNotAvailable = 7,
    RdmCommandBusy = 8,
};

// RdmDiscover: universe, mode (0 full, 1 incremental), the host's id of this run. Reply: universe, run, status
// (RdmDiscoveryOutcome::Status), UIDs found so far.
struct RdmDiscoverRequest
{
    quint8 universe = 0;
    quint8 mode = 0;
    quint32 run = 0;
};
constexpr int rdmDiscoverRequestSize = 1 + 1 + 4;
QByteArray encodeRdmDiscover(const RdmDiscoverRequest& request);
// A mode other than 0 or 1 is not a request.
bool decodeRdmDiscover(const QByteArray& payload, RdmDiscoverRequest& request);

struct RdmDiscoverReply
{
    quint8 universe = 0;
    quint32 run = 0;
    quint8 status = 0;
    quint16 found = 0;
};
constexpr int rdmDiscoverReplySize = 1 + 4 + 1 + 2;
QByteArray encodeRdmDiscoverReply(const RdmDiscoverReply& reply);
bool decodeRdmDiscoverReply(const QByteArray& payload, RdmDiscoverReply& reply);

// RdmUids: universe, offset into the last discovery's UIDs. Reply: universe, that discovery's status, how many it
// holds, the offset, then up to maxRdmUidsPerPage UIDs (6 bytes each, ascending) from there.
struct RdmUidsRequest
{
    quint8 universe = 0;
    quint16 offset = 0;
};
QByteArray encodeRdmUids(const RdmUidsRequest& request);
bool decodeRdmUids(const QByteArray& payload, RdmUidsRequest& request);

struct RdmUidsReply
{
    quint8 universe = 0;
    quint8 status = 0;
    quint16 total = 0;
    quint16 offset = 0;
    QVector<RdmUid> uids;
};
QByteArray encodeRdmUidsReply(const RdmUidsReply& reply);
// Checks the page: count within the page size and the total, its UIDs ascending.
bool decodeRdmUidsReply(const QByteArray& payload, RdmUidsReply& reply);

// RdmCommand: a GET or SET toward one responder, named by the host's transaction id.
struct RdmCommandRequest
{
    quint8 universe = 0;
    quint16 transaction = 0;
    quint8 commandClass = 0x20; // GET 0x20, SET 0x30
    RdmUid uid;
    quint16 subDevice = 0;
    quint16 parameter = 0;
    QByteArray data; // at most maxRdmRequestData bytes
};
constexpr int rdmCommandRequestHeaderSize = 1 + 2 + 1 + 6 + 2 + 2 + 1;
// Empty when data is too long.
QByteArray encodeRdmCommand(const RdmCommandRequest& request);
// A command class other than GET or SET, a GET to a broadcast UID, or a length that disagrees is not a request.
bool decodeRdmCommand(const QByteArray& payload, RdmCommandRequest& request);

// Its reply: status (RdmOutcome::Status), reason (NACK reason, or ACK_TIMER's delay in 100 ms), the response's
// command class and parameter, and its data.
struct RdmCommandReply
{
    quint8 universe = 0;
    quint16 transaction = 0;
    quint8 status = 0;
    quint16 reason = 0;
    quint8 commandClass = 0;
    quint16 parameter = 0;
    QByteArray data; // at most maxRdmResponseData bytes
};
constexpr int rdmCommandReplyHeaderSize = 1 + 2 + 1 + 2 + 1 + 2 + 2;
// data beyond maxRdmResponseData is cut (a controller joins at most that much).
QByteArray encodeRdmCommandReply(const RdmCommandReply& reply);
bool decodeRdmCommandReply(const QByteArray& payload, RdmCommandReply& reply);

} // namespace orvelan::protocol
