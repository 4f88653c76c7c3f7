// Request handling of an interface: sessions proved by HMAC, idempotent retries, staged show uploads.
#include "DeviceCore.h"

#include "protocol/Payloads.h"
#include "protocol/Protocol.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <cstring>

namespace orvelan {

using namespace protocol;

namespace {

constexpr int maxPeers = 16;

bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    // Constant time: a proof compare must not tell how many leading bytes matched.
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (int i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

} // namespace

DeviceMemory factoryMemory()
{
    DeviceMemory memory;
    // Units of 4 us for break and mark, 1 ms for period and delay: 184 us, 16 us, 25 ms, none.
    memory.dmxConfig = {46, 4, 25, 0};
    return memory;
}

DeviceCore::DeviceCore(const DeviceIdentity& identity, const DeviceMemory& memory)
    : id(identity)
    , stored(memory)
{
    id.universes = qBound(1, id.universes, 2);
}

const std::array<quint8, universeSize>& DeviceCore::liveUniverse(int universe) const
{
    return live[size_t(qBound(0, universe, 1))];
}

void DeviceCore::emitEvent(DeviceEvent::Kind kind, int peer, const QString& detail) const
{
    if (onEvent)
        onEvent(DeviceEvent{kind, peer, detail});
}

void DeviceCore::memoryChanged()
{
    if (onMemoryChanged)
        onMemoryChanged(stored);
}

DeviceCore::PeerState& DeviceCore::peerState(int peer)
{
    if (!peers.contains(peer) && peers.size() >= maxPeers) {
        // Forget the longest-unused peer; the session's own peer is never forgotten.
        auto oldest = peers.end();
        for (auto it = peers.begin(); it != peers.end(); ++it) {
            if (it.key() != sessionPeer && (oldest == peers.end() || it->lastUse < oldest->lastUse))
                oldest = it;
        }
        if (oldest != peers.end())
            peers.erase(oldest);
    }
    PeerState& state = peers[peer];
    state.lastUse = ++useCounter;
    return state;
}

void DeviceCore::peerGone(int peer)
{
    peers.remove(peer);
    if (session != 0 && sessionPeer == peer)
        endSession(peer);
}

void DeviceCore::endSession(int peer)
{
    session = 0;
    sessionPeer = -1;
    haveFrameCounter = false;
    uploading = false;
    pendingImage.clear();
    emitEvent(DeviceEvent::SessionClosed, peer);
    if (onSessionEnded)
        onSessionEnded();
}

Message DeviceCore::reply(const Message& request, const QByteArray& payload) const
{
    Message answer;
    answer.version = protocol::version;
    answer.type = replyTo(request.type);
    answer.session = request.session;
    answer.sequence = request.sequence;
    answer.payload = payload;
    return answer;
}

Message DeviceCore::error(const Message& request, quint8 code) const
{
    Message answer;
    answer.version = protocol::version;
    answer.type = Error;
    answer.session = request.session;
    answer.sequence = request.sequence;
    answer.payload = encodeError(code, request.type);
    return answer;
}

std::optional<Message> DeviceCore::handle(int peer, const Message& request)
{
    if (request.version != protocol::version)
        return error(request, UnsupportedVersion);
    if (!isKnownRequest(request.type))
        return error(request, UnknownType);

    if (request.type == DmxFrame) {
        acceptLiveFrame(request);
        return std::nullopt;
    }

    PeerState& state = peerState(peer);
    // A retry (same sequence, type and session) gets the first answer again and changes nothing.
    if (state.haveLastRequest && state.lastSequence == request.sequence && state.lastType == request.type
        && state.lastSession == request.session)
        return state.lastReply;

    std::optional<Message> answer = act(peer, state, request);
    state.haveLastRequest = true;
    state.lastSequence = request.sequence;
    state.lastType = request.type;
    state.lastSession = request.session;
    state.lastReply = answer;
    return answer;
}

void DeviceCore::acceptLiveFrame(const Message& request)
{
    LiveFrame frame;
    if (session == 0 || request.session != session || !decodeLiveFrame(request.payload, frame))
        return;
    const int universe = frame.universe;
    if (universe >= id.universes)
        return;
    // Frames are counted: a stale or reordered frame must not undo a newer one.
    if (haveFrameCounter && qint32(frame.counter - lastFrameCounter) <= 0)
        return;
    haveFrameCounter = true;
    lastFrameCounter = frame.counter;
    std::memcpy(live[size_t(universe)].data(), frame.levels, universeSize);
    ++framesAccepted;
    if (onLiveFrame)
        onLiveFrame(universe);
}

std::optional<Message> DeviceCore::act(int peer, PeerState& state, const Message& request)
{
    const QByteArray& payload = request.payload;
    switch (request.type) {
    case Discover:
        return reply(request, encodeIdentity({quint8(id.universes), id.firmware, id.serial}));
    case Hello: {
        state.nonce.resize(nonceSize);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(state.nonce.data()), nonceSize / 4);
        return reply(request, state.nonce);
    }
    case Open: {
        if (state.nonce.isEmpty())
            return error(request, NoChallenge);
        const QByteArray nonce = state.nonce;
        state.nonce.clear(); // one proof per challenge
        const QByteArray expected = QMessageAuthenticationCode::hash(nonce, stored.key, QCryptographicHash::Sha256);
        if (!sameBytes(payload, expected)) {
            emitEvent(DeviceEvent::SessionRefused, peer, QStringLiteral("key proof rejected"));
            return error(request, KeyRejected);
        }
        if (session != 0)
            endSession(sessionPeer);
        do {
            session = QRandomGenerator::system()->generate();
        } while (session == 0);
        sessionPeer = peer;
        haveFrameCounter = false;
        emitEvent(DeviceEvent::SessionOpened, peer);
        Message answer = reply(request, encodeOpenReply(id.universes));
        answer.session = session;
        return answer;
    }
    default:
        break;
    }

    if (session == 0 || request.session != session || peer != sessionPeer) {
        emitEvent(DeviceEvent::RequestRefused, peer, QStringLiteral("no session"));
        return error(request, NoSession);
    }

    switch (request.type) {
    case Close:
        endSession(peer);
        return reply(request);
    case ReadFirmware:
        return reply(request, encodeFirmware(id.firmware));
    case ReadKey:
        emitEvent(DeviceEvent::KeyRead, peer);
        return reply(request, stored.key);
    case WriteKey:
        if (!decodeKey(payload, stored.key))
            return error(request, BadPayload);
        emitEvent(DeviceEvent::KeyWritten, peer);
        memoryChanged();
        return reply(request);
    case ReadDmxConfig:
        emitEvent(DeviceEvent::DmxConfigRead, peer);
        return reply(request, encodeDmxConfig(stored.dmxConfig));
    case WriteDmxConfig:
        if (!decodeDmxConfig(payload, stored.dmxConfig))
            return error(request, BadPayload);
        emitEvent(DeviceEvent::DmxConfigWritten, peer);
        memoryChanged();
        return reply(request);
    case ShowBegin: {
        quint32 size = 0;
        if (!decodeShowBegin(payload, size))
            return error(request, BadPayload);
        if (size > quint32(maxShowImageSize())) {
            emitEvent(DeviceEvent::ShowRejected, peer, QStringLiteral("image of %1 bytes exceeds the capacity").arg(size));
            return error(request, CapacityExceeded);
        }
        pendingImage = QByteArray(int(size), '\0');
        pendingReceived = 0;
        uploading = true;
        emitEvent(DeviceEvent::UploadStarted, peer, QStringLiteral("%1 bytes").arg(size));
        return reply(request);
    }
    case ShowChunk: {
        if (!uploading)
            return error(request, UploadOutOfOrder);
        ChunkPayload chunk;
        if (!decodeShowChunk(payload, chunk))
            return error(request, BadPayload);
        const quint32 offset = chunk.offset;
        const int length = chunk.data.size();
        if (offset > quint32(pendingReceived) || offset + quint32(length) > quint32(pendingImage.size()))
            return error(request, UploadOutOfOrder);
        std::memcpy(pendingImage.data() + offset, chunk.data.constData(), size_t(length));
        pendingReceived = qMax(pendingReceived, int(offset) + length);
        return reply(request, encodeShowChunkAck(quint32(pendingReceived)));
    }
    case ShowCommit: {
        if (!uploading)
            return error(request, UploadOutOfOrder);
        uploading = false;
        const QByteArray image = pendingImage;
        pendingImage.clear();
        CommitPayload commit;
        if (!decodeShowCommit(payload, commit) || commit.imageSize != quint32(image.size()) || pendingReceived != image.size()
            || commit.crc != crc32Of(image)) {
            emitEvent(DeviceEvent::ShowRejected, peer, QStringLiteral("incomplete image or checksum mismatch"));
            return error(request, ImageRejected);
        }
        Show show;
        const ShowCheck check = decodeShow(image, show);
        if (check != ShowCheck::Ok) {
            emitEvent(DeviceEvent::ShowRejected, peer,
                      check == ShowCheck::CapacityExceeded ? QStringLiteral("capacity exceeded") : QStringLiteral("malformed image"));
            return error(request, check == ShowCheck::CapacityExceeded ? CapacityExceeded : ImageRejected);
        }
        stored.showImage = image;
        emitEvent(DeviceEvent::ShowStored, peer, QStringLiteral("%1 scenes, %2 steps, %3 bytes").arg(show.scenes.size()).arg(stepCount(show)).arg(image.size()));
        memoryChanged();
        if (onShowStored)
            onShowStored(show);
        return reply(request);
    }
    default:
        return error(request, UnknownType);
    }
}

} // namespace orvelan
