// Request handling of an interface: mutual key proofs, sealed sessions bound to their peer, replay and retry rules,
// back-off of failed proofs, and changes that count only once they are kept.
#include "DeviceCore.h"

#include "protocol/Payloads.h"
#include "protocol/Protocol.h"

#include <QElapsedTimer>

#include <cstring>

namespace orvelan {

using namespace protocol;

namespace {

// A new peer beyond this makes peerState forget an old one, so the table of retry answers,
// challenges and back-off stays bounded however many senders turn up.
constexpr int maxPeers = 16;
// This is the number of bits in ReplayWindow::seen. The two must change together, since a shift by
// 64 or more on a quint64 is undefined.
constexpr int replayWindowSize = 64;

// Milliseconds since the first call, which starts the timer. Changes of the wall clock do not move
// it, so back-off and silence times cannot jump.
qint64 monotonicMs()
{
    static QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

} // namespace

// Key, salt and stretched key stay empty here. The DeviceCore constructor passes the memory
// through withStretchedKey, which fills in the last two.
DeviceMemory factoryMemory()
{
    DeviceMemory memory;
    // Units of 4 us for break and mark, 1 ms for period and delay: 184 us, 16 us, 25 ms, none.
    memory.dmxConfig = {46, 4, 25, 0};
    return memory;
}

// Judges by the sizes of salt and stretched key and by acceptable parameters, not by whether the
// stretched key belongs to the key. Whoever changes the key must therefore clear stretchedKey
// first, as WriteKey does, or the old one stays in use.
DeviceMemory withStretchedKey(DeviceMemory memory, const crypto::StretchParams& params)
{
    const bool stretched = memory.salt.size() == crypto::saltSize && crypto::acceptableStretch(memory.stretch)
        && memory.stretchedKey.size() == crypto::keySize;
    if (stretched)
        return memory;
    memory.salt = crypto::randomBytes(crypto::saltSize);
    memory.stretch = params;
    memory.stretchedKey = crypto::stretchKey(memory.key, memory.salt, params);
    return memory;
}

// Bit n of seen stands for the sequence highest - n. With highest 10 and seen 1, sequence 12
// shifts by two and gives binary 101. Then 11 is one behind, its bit is free, and seen becomes
// 111. A second 11 is refused.
bool DeviceCore::ReplayWindow::accept(quint32 sequence)
{
    if (!started) {
        started = true;
        highest = sequence;
        seen = 1;
        return true;
    }
    // The signed difference keeps the order across the wrap of the counter: from 0xFFFFFFFF to 0
    // is one ahead, not far behind.
    const qint32 ahead = qint32(sequence - highest);
    if (ahead > 0) {
        // A jump of 64 or more pushes every old bit out, and shifting that far would be undefined,
        // so the window starts again with the new sequence alone.
        seen = ahead >= replayWindowSize ? 1 : (seen << ahead) | 1;
        highest = sequence;
        return true;
    }
    const int behind = -ahead;
    // Too old to have a bit, so it cannot be told from a repeat and is refused.
    if (behind >= replayWindowSize)
        return false;
    const quint64 bit = quint64(1) << behind;
    if (seen & bit)
        return false;
    seen |= bit;
    return true;
}

// Stretches the key if the memory came without a usable stretched key. saveMemory cannot be set
// yet at this point, so a new salt is only in memory() until the first change goes through keep.
DeviceCore::DeviceCore(const DeviceIdentity& identity, const DeviceMemory& memory, Clock monotonic, ProofBackOff limits)
    : id(identity)
    , stored(withStretchedKey(memory, identity.stretch))
    , clock(std::move(monotonic))
    , backOff(limits)
{
    // live holds two universes, and the checks of universe numbers elsewhere compare with
    // id.universes alone. This bound keeps their indexes inside the array.
    id.universes = qBound(1, id.universes, 2);
}

qint64 DeviceCore::now() const
{
    return clock ? clock() : monotonicMs();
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

// Saves before it assigns, so a failed save leaves stored as it was and the caller can answer
// StorageFailed with nothing to undo. Callers change a copy of stored and pass it here.
bool DeviceCore::keep(const DeviceMemory& changed, int peer, const QString& what)
{
    if (saveMemory && !saveMemory(changed)) {
        emitEvent(DeviceEvent::StorageFailed, peer, what);
        return false;
    }
    stored = changed;
    return true;
}

// Finds or creates the peer's entry and marks it as just used. The reference lasts only until
// peers is changed again, because a QHash may move its entries on insertion or removal.
DeviceCore::PeerState& DeviceCore::peerState(int peer)
{
    if (!peers.contains(peer) && peers.size() >= maxPeers) {
        // Forget the longest-unused peer; the session's own peer is never forgotten.
        auto oldest = peers.end();
        for (auto it = peers.begin(); it != peers.end(); ++it) {
            if (it.key() != sessionPeer() && (oldest == peers.end() || it->lastUse < oldest->lastUse))
                oldest = it;
        }
        if (oldest != peers.end())
            peers.erase(oldest);
    }
    PeerState& state = peers[peer];
    // A counter instead of the clock: two uses never tie, even within one millisecond.
    state.lastUse = ++useCounter;
    return state;
}

// Drops the peer's retry answer, open challenge and back-off along with its session.
void DeviceCore::peerGone(int peer)
{
    peers.remove(peer);
    if (session != 0 && sessionPeerId == peer)
        endSession(peer);
}

void DeviceCore::endSilentSession()
{
    if (session != 0)
        endSession(sessionPeerId);
}

// The one way out of a session, for Close, a lost link, silence and takeover. The live levels are
// left as they are; only the frame counter is forgotten, so the next session may start counting
// anywhere.
void DeviceCore::endSession(int peer)
{
    // Must come before the keys are cleared: sealedRequest seals the reply to Close, and later the
    // NoSession answers, with the keys saved here.
    previous = Session{session, sessionPeerId, keys};
    session = 0;
    sessionPeerId = -1;
    keys = {};
    window = {};
    haveFrameCounter = false;
    uploading = false;
    pendingImage.clear();
    chunksHeld.clear();
    emitEvent(DeviceEvent::SessionClosed, peer);
    // Called last, so the callback already finds sessionOpen() false and the upload gone.
    if (onSessionEnded)
        onSessionEnded();
}

// Copies sequence and session from the request so the host can match the answer to it. The payload
// is still plain here; open and sealedRequest seal it afterwards.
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

// Sorts requests by how much they must prove. Discover is answered to anyone, Hello and Open build
// a session, and the rest needs one. Discover and live frames return before peerState, so they
// neither create a peer entry nor push one out.
std::optional<Message> DeviceCore::handle(int peer, const Message& request)
{
    if (request.version != protocol::version)
        return error(request, UnsupportedVersion);
    if (!isKnownRequest(request.type))
        return error(request, UnknownType);

    switch (request.type) {
    case Discover:
        return reply(request, encodeIdentity({quint8(id.universes), id.firmware, id.serial}));
    case DmxFrame:
        acceptLiveFrame(peer, request);
        return std::nullopt;
    case Hello:
    case Open:
        break;
    default:
        return sealedRequest(peer, request);
    }

    PeerState& state = peerState(peer);
    // A retry gets the first answer again and changes nothing.
    if (state.repeats(request))
        return state.lastReply;
    // Refusals are remembered too. Without this memory a resent Hello would replace the challenge
    // the host is just answering, and a resent Open would find its challenge already used.
    std::optional<Message> answer = request.type == Hello ? hello(state, request) : open(peer, state, request);
    state.remember(request, answer);
    return answer;
}

// The interface proves first, over the host's nonce and its own: a host never proves anything to an impostor.
std::optional<Message> DeviceCore::hello(PeerState& state, const Message& request)
{
    QByteArray hostNonce;
    if (!decodeHello(request.payload, hostNonce))
        return error(request, BadPayload);
    // Both nonces wait in the peer's state for its Open. A further Hello with a new sequence
    // replaces them, and a proof made for the earlier pair no longer fits.
    state.hostNonce = hostNonce;
    state.interfaceNonce = crypto::randomBytes(crypto::nonceSize);
    HelloReply answer;
    answer.interfaceNonce = state.interfaceNonce;
    // The stretched key depends on salt and parameters as well as on the key, so the host needs
    // both to arrive at the same one.
    answer.salt = stored.salt;
    answer.stretch = stored.stretch;
    answer.proof = crypto::interfaceProof(stored.stretchedKey, state.hostNonce, state.interfaceNonce);
    return reply(request, encodeHelloReply(answer));
}

bool DeviceCore::proofMayBeChecked(const PeerState& state, qint64 nowMs)
{
    // The count covers all peers and runs in fixed windows: the first check at least 1000 ms after
    // the last window began opens a new one.
    if (nowMs - failureSecondStartMs >= 1000) {
        failureSecondStartMs = nowMs;
        failuresThisSecond = 0;
    }
    return nowMs >= state.nextProofAllowedMs && failuresThisSecond < backOff.failuresPerSecond;
}

// The wait doubles with each failure in a row. With the default limits it is 250 ms after the
// first, 500 after the second, 1000 after the third, and 8000 from the sixth on.
void DeviceCore::proofFailed(PeerState& state, qint64 nowMs)
{
    ++failuresThisSecond;
    ++state.failedProofs;
    qint64 delay = backOff.firstDelayMs;
    for (int n = 1; n < state.failedProofs && delay < backOff.longestDelayMs; ++n)
        delay *= 2;
    state.nextProofAllowedMs = nowMs + qMin(delay, backOff.longestDelayMs);
}

// Turns a correct proof into a new session. Any session still open, the same peer's included, is
// ended first, so a host that lost its state can come straight back in.
std::optional<Message> DeviceCore::open(int peer, PeerState& state, const Message& request)
{
    if (state.interfaceNonce.isEmpty())
        return error(request, NoChallenge);
    const QByteArray hostNonce = state.hostNonce;
    const QByteArray interfaceNonce = state.interfaceNonce;
    // One proof per challenge.
    state.hostNonce.clear();
    // Cleared before the back-off check, so an attempt answered with TryLater has used up its
    // challenge as well and the host must begin again with Hello.
    state.interfaceNonce.clear();
    const qint64 nowMs = now();
    // Comes before the payload is decoded. A refusal here does not count as a failure and does not
    // lengthen the wait.
    if (!proofMayBeChecked(state, nowMs)) {
        emitEvent(DeviceEvent::SessionRefused, peer, QStringLiteral("key proofs are backing off"));
        return error(request, TryLater);
    }
    QByteArray proof;
    if (!decodeOpen(request.payload, proof)
        || !crypto::sameProof(proof, crypto::hostProof(stored.stretchedKey, hostNonce, interfaceNonce))) {
        proofFailed(state, nowMs);
        emitEvent(DeviceEvent::SessionRefused, peer, QStringLiteral("key proof rejected"));
        return error(request, KeyRejected);
    }
    state.failedProofs = 0;
    state.nextProofAllowedMs = 0;
    if (session != 0)
        endSession(sessionPeerId);
    // Zero means no session throughout this class, so it must never be drawn as a number.
    do {
        session = crypto::randomNumber();
    } while (session == 0);
    sessionPeerId = peer;
    lastActivityMs = nowMs;
    keys = crypto::deriveSessionKeys(stored.stretchedKey, hostNonce, interfaceNonce);
    window = {};
    haveFrameCounter = false;
    emitEvent(DeviceEvent::SessionOpened, peer);
    Message answer = reply(request, encodeOpenReply(id.universes));
    // The request carries no number of this session yet; the host learns it from this reply, so it
    // replaces the one copied by reply().
    answer.session = session;
    crypto::seal(answer, keys.interfaceToHost, crypto::NonceKind::Reply, request.sequence);
    return answer;
}

// Authenticates first, then looks for a retry, then checks the replay window. A message that fails
// to unseal changes only the forged count: it cannot fetch a stored answer, use up a sequence
// number or keep the session from looking silent.
std::optional<Message> DeviceCore::sealedRequest(int peer, const Message& request)
{
    if (session != 0 && request.session == session && peer == sessionPeerId) {
        Message opened = request;
        if (!crypto::unseal(opened, keys.hostToInterface, crypto::NonceKind::Request, request.sequence)) {
            ++forged;
            return std::nullopt;
        }
        lastActivityMs = now();
        PeerState& state = peerState(peer);
        // Must precede the window: the sequence of an honest retry is already marked there and
        // would be dropped as a replay.
        if (state.repeats(request))
            return state.lastReply;
        if (!window.accept(request.sequence)) {
            ++replays;
            return std::nullopt;
        }
        // Works on the unsealed copy, while the original request is kept for remember. Errors from
        // act are sealed below like any other answer.
        Message answer = act(peer, opened);
        // Close ends the session, but its reply is still the session's.
        crypto::seal(answer, request.type == Close ? previous.keys.interfaceToHost : keys.interfaceToHost,
                     crypto::NonceKind::Reply, request.sequence);
        state.remember(request, answer);
        return answer;
    }
    // The host of a session that has ended learns so in a reply it can trust (a retried Close, its first answer).
    if (previous.number != 0 && request.session == previous.number && peer == previous.peer) {
        Message opened = request;
        if (!crypto::unseal(opened, previous.keys.hostToInterface, crypto::NonceKind::Request, request.sequence)) {
            ++forged;
            return std::nullopt;
        }
        PeerState& state = peerState(peer);
        if (state.repeats(request))
            return state.lastReply;
        // Only the latest ended session is known here. Requests for older ones, or from another
        // peer, fall through to the unsealed refusal at the end.
        Message answer = error(request, NoSession);
        crypto::seal(answer, previous.keys.interfaceToHost, crypto::NonceKind::Reply, request.sequence);
        return answer;
    }
    emitEvent(DeviceEvent::RequestRefused, peer, QStringLiteral("no session"));
    return error(request, NoSession);
}

// Live frames get no answer, not even an error, and stay out of the replay window: their own
// counter decides, so a late frame is dropped where a late request would still be accepted.
void DeviceCore::acceptLiveFrame(int peer, const Message& request)
{
    if (session == 0 || request.session != session || peer != sessionPeerId)
        return;
    Message opened = request;
    if (!crypto::unseal(opened, keys.hostToInterface, crypto::NonceKind::LiveFrame, request.sequence)) {
        ++forged;
        return;
    }
    LiveFrame frame;
    // The counter inside the payload must agree with the sequence the frame was unsealed under.
    if (!decodeLiveFrame(opened.payload, frame) || frame.counter != request.sequence)
        return;
    const int universe = frame.universe;
    if (universe >= id.universes)
        return;
    // Frames are counted: a stale, replayed or reordered frame must not undo a newer one.
    if (haveFrameCounter && qint32(frame.counter - lastFrameCounter) <= 0) {
        ++replays;
        return;
    }
    haveFrameCounter = true;
    lastFrameCounter = frame.counter;
    // Reached only by an accepted frame, so stale or malformed ones do not hide a silent host.
    lastActivityMs = now();
    std::memcpy(live[size_t(universe)].data(), frame.levels, universeSize);
    ++framesAccepted;
    if (onLiveFrame)
        onLiveFrame(universe);
}

// Carries out a request that sealedRequest has already authenticated and found to be new, so
// nothing here checks the session again.
Message DeviceCore::act(int peer, const Message& request)
{
    const QByteArray& payload = request.payload;
    switch (request.type) {
    case Close:
        endSession(peer);
        return reply(request);
    case ReadFirmware:
        return reply(request, encodeFirmware(id.firmware));
    case ReadKey:
        emitEvent(DeviceEvent::KeyRead, peer);
        return reply(request, stored.key);
    case WriteKey: {
        DeviceMemory changed = stored;
        if (!decodeKey(payload, changed.key))
            return error(request, BadPayload);
        // Clearing it makes withStretchedKey draw a new salt and stretch the new key. The open
        // session keeps the keys it derived at Open; the new key counts from the next Hello.
        changed.stretchedKey.clear();
        changed = withStretchedKey(changed, id.stretch);
        // An empty result means the stretching gave no key. It is not stored, because later proofs
        // would then be checked against an empty one.
        if (changed.stretchedKey.isEmpty() || !keep(changed, peer, QStringLiteral("key")))
            return error(request, StorageFailed);
        emitEvent(DeviceEvent::KeyWritten, peer);
        return reply(request);
    }
    case ReadDmxConfig:
        emitEvent(DeviceEvent::DmxConfigRead, peer);
        return reply(request, encodeDmxConfig(stored.dmxConfig));
    case WriteDmxConfig: {
        DeviceMemory changed = stored;
        if (!decodeDmxConfig(payload, changed.dmxConfig))
            return error(request, BadPayload);
        if (!keep(changed, peer, QStringLiteral("DMX timings")))
            return error(request, StorageFailed);
        emitEvent(DeviceEvent::DmxConfigWritten, peer);
        return reply(request);
    }
    case ShowBegin: {
        quint32 size = 0;
        if (!decodeShowBegin(payload, size))
            return error(request, BadPayload);
        // Checked before the buffer is allocated and before size is converted to int.
        if (size > quint32(maxShowImageSize())) {
            emitEvent(DeviceEvent::ShowRejected, peer, QStringLiteral("image of %1 bytes exceeds the capacity").arg(size));
            return error(request, CapacityExceeded);
        }
        // A second ShowBegin simply starts over and drops what had arrived.
        pendingImage = QByteArray(int(size), '\0');
        pendingReceived = 0;
        // Rounds up to whole chunks: if a chunk held 1000 bytes, an image of 2500 would need (2500
        // + 999) / 1000 = 3.
        chunksHeld = QVector<bool>((int(size) + maxChunkData - 1) / maxChunkData, false);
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
        // Chunks sit on a grid of maxChunkData bytes, each whole (the last one the image's remainder), in any order.
        const quint32 offset = chunk.offset;
        const int length = chunk.data.size();
        // The offset is compared with the size before it is subtracted, so the remainder is at
        // least 1. With chunks of 1000 and an image of 2500, offset 2000 must bring exactly 500
        // bytes.
        if (offset % quint32(maxChunkData) != 0 || offset >= quint32(pendingImage.size())
            || length != qMin(maxChunkData, pendingImage.size() - int(offset)))
            return error(request, UploadOutOfOrder);
        std::memcpy(pendingImage.data() + offset, chunk.data.constData(), size_t(length));
        chunksHeld[int(offset / quint32(maxChunkData))] = true;
        // Moves on over chunks that came early. With 1000-byte chunks 0 and 2 of a 2500-byte image
        // held, pendingReceived is 1000; chunk 1 takes held from 1 to 3, and the smaller of 3000
        // and 2500 is acknowledged.
        int held = pendingReceived / maxChunkData;
        while (held < chunksHeld.size() && chunksHeld[held])
            ++held;
        pendingReceived = qMin(held * maxChunkData, pendingImage.size());
        return reply(request, encodeShowChunkAck(quint32(pendingReceived)));
    }
    case ShowCommit: {
        if (!uploading)
            return error(request, UploadOutOfOrder);
        // The upload is over whatever the checks below say; after a rejection the host starts
        // again with ShowBegin.
        uploading = false;
        const QByteArray image = pendingImage;
        pendingImage.clear();
        CommitPayload commit;
        // pendingReceived reaches the image size only when no chunk is missing. A gap would
        // otherwise be left as the zeros the buffer was filled with.
        if (!decodeShowCommit(payload, commit) || commit.imageSize != quint32(image.size()) || pendingReceived != image.size()
            || commit.crc != crc32Of(image)) {
            emitEvent(DeviceEvent::ShowRejected, peer, QStringLiteral("incomplete image or checksum mismatch"));
            return error(request, ImageRejected);
        }
        Show show;
        // The checksum only shows that the image arrived as sent. Decoding it before keep means
        // that an image which cannot be read never replaces the stored show.
        const ShowCheck check = decodeShow(image, show);
        if (check != ShowCheck::Ok) {
            emitEvent(DeviceEvent::ShowRejected, peer,
                      check == ShowCheck::CapacityExceeded ? QStringLiteral("capacity exceeded") : QStringLiteral("malformed image"));
            return error(request, check == ShowCheck::CapacityExceeded ? CapacityExceeded : ImageRejected);
        }
        DeviceMemory changed = stored;
        changed.showImage = image;
        if (!keep(changed, peer, QStringLiteral("show")))
            return error(request, StorageFailed);
        emitEvent(DeviceEvent::ShowStored, peer, QStringLiteral("%1 scenes, %2 steps, %3 bytes").arg(show.scenes.size()).arg(stepCount(show)).arg(image.size()));
        if (onShowStored)
            onShowStored(show);
        return reply(request);
    }
    case ReadLive: {
        if (payload.size() != 1 || quint8(payload.at(0)) >= id.universes)
            return error(request, BadPayload);
        const int universe = quint8(payload.at(0));
        return reply(request, encodeLiveLevels(universe, live[size_t(universe)].data()));
    }
    case ShowRead: {
        quint32 offset = 0;
        // An offset equal to the size is allowed and gives an empty part, so reading with no show
        // stored answers size 0 instead of an error.
        if (!decodeShowRead(payload, offset) || offset > quint32(stored.showImage.size()))
            return error(request, BadPayload);
        return reply(request, encodeShowPart(quint32(stored.showImage.size()), stored.showImage.mid(int(offset), maxChunkData)));
    }
    default:
        return error(request, UnknownType);
    }
}

} // namespace orvelan
