// Request handling of an interface: a CPace opening that keeps no state for strangers, sealed sessions bound to their
// peer, replay and retry rules, back-off of failed proofs per source, and changes that count only once they are kept.
#include "DeviceCore.h"

#include "protocol/Handshake.h"
#include "protocol/Payloads.h"
#include "protocol/Protocol.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <algorithm>
#include <cstring>

namespace orvelan {

using namespace protocol;

namespace {

// Sources with failed proofs on record: only the longest unused go when full.
constexpr int maxSources = 256;
// Handshakes that opened within the challenges' lifetime (two slots). None is forgotten before its challenge has
// expired, so a recorded Open can never open again however many opens come after it: beyond this many (only key
// holders add to it), opens wait for the next slot.
constexpr int maxOpenedHandshakes = 1024;
constexpr int replayWindowSize = 64;

qint64 monotonicMs()
{
    static QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

// Makes room in a full table: the entry whose age is least goes.
template <typename Table, typename Age> void forgetOldest(Table& table, Age age)
{
    auto oldest = table.begin();
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (age(it) < age(oldest))
            oldest = it;
    }
    if (oldest != table.end())
        table.erase(oldest);
}

} // namespace

DeviceMemory factoryMemory()
{
    DeviceMemory memory;
    // Units of 4 us for break and mark, 1 ms for period and delay: 184 us, 16 us, 25 ms, none.
    memory.dmxConfig = {46, 4, 25, 0};
    return memory;
}

DeviceMemory factoryReset(const DeviceMemory& before)
{
    DeviceMemory memory = factoryMemory();
    memory.serial = before.serial;
    memory.pairings = before.pairings;
    memory.pairings.revokeAllBut({});
    return memory;
}

bool DeviceCore::ReplayWindow::accept(quint32 offset)
{
    if (offset == 0 || offset > maxRequestsPerSession)
        return false;
    if (!started) {
        started = true;
        highest = offset;
        seen = 1;
        return true;
    }
    if (offset > highest) {
        const quint32 ahead = offset - highest;
        seen = ahead >= quint32(replayWindowSize) ? 1 : (seen << ahead) | 1;
        highest = offset;
        return true;
    }
    const quint32 behind = highest - offset;
    if (behind >= quint32(replayWindowSize))
        return false;
    const quint64 bit = quint64(1) << behind;
    if (seen & bit)
        return false;
    seen |= bit;
    return true;
}

void UploadAssembly::begin(int size)
{
    image = QByteArray(size, '\0');
    chunks = QVector<bool>((size + maxChunkData - 1) / maxChunkData, false);
    held = 0;
    uploading = true;
}

void UploadAssembly::clear()
{
    image.clear();
    chunks.clear();
    held = 0;
    uploading = false;
}

bool UploadAssembly::add(quint32 offset, const QByteArray& data)
{
    // Chunks sit on a grid of maxChunkData bytes, each whole (the last one the image's remainder), in any order.
    const qsizetype length = data.size();
    if (!uploading || offset % quint32(maxChunkData) != 0 || offset >= quint32(image.size())
        || length != std::min<qsizetype>(maxChunkData, image.size() - qsizetype(offset)))
        return false;
    std::memcpy(image.data() + offset, data.constData(), size_t(length));
    chunks[int(offset / quint32(maxChunkData))] = true;
    int chunk = held / maxChunkData;
    while (chunk < chunks.size() && chunks[chunk])
        ++chunk;
    held = int(std::min<qsizetype>(qsizetype(chunk) * maxChunkData, image.size()));
    return true;
}

QByteArray UploadAssembly::take()
{
    const QByteArray taken = image;
    clear();
    return taken;
}

DeviceCore::DeviceCore(const DeviceIdentity& identity, const DeviceMemory& memory, Clock monotonic, ProofBackOff limits)
    : id(identity)
    , stored(memory)
    , clock(std::move(monotonic))
    , backOff(limits)
    , guesses(limits.guesses, memory.wrongKeyDebtMs, now())
    , rdm(qBound(1, identity.universes, 2), [this] { return now(); })
{
    id.universes = qBound(1, id.universes, 2);
    crypto::initialize();
    rdm.setOnNote([this](const QString& text) { emitEvent(DeviceEvent::Rdm, sessionPeer(), text); });
}

qint64 DeviceCore::now() const
{
    return clock ? clock() : monotonicMs();
}

qint64 DeviceCore::wallNow() const
{
    return wallClock ? wallClock() : QDateTime::currentMSecsSinceEpoch();
}

const UniverseLevels& DeviceCore::liveUniverse(int universe) const
{
    return live[size_t(qBound(0, universe, 1))];
}

void DeviceCore::emitEvent(DeviceEvent::Kind kind, int peer, const QString& detail) const
{
    if (onEvent)
        onEvent(DeviceEvent{kind, peer, detail});
}

bool DeviceCore::keep(const DeviceMemory& changed, int peer, const QString& what)
{
    if (saveMemory && !saveMemory(changed)) {
        emitEvent(DeviceEvent::StorageFailed, peer, what);
        return false;
    }
    stored = changed;
    return true;
}

void DeviceCore::peerGone(int peer)
{
    if (current.isOpen() && current.peer == peer)
        endSession(peer);
}

void DeviceCore::endSilentSession()
{
    if (current.isOpen())
        endSession(current.peer);
}

void DeviceCore::endSession(int peer)
{
    previous = current;
    current = {};
    upload.clear();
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

std::optional<Message> DeviceCore::handle(int peer, const Message& request, const PeerOrigin& origin)
{
    if (request.version != protocol::version)
        return error(request, UnsupportedVersion);
    if (!isKnownRequest(request.type))
        return error(request, UnknownType);

    switch (request.type) {
    case Discover:
        return reply(request, identityBytes());
    case DmxFrame:
        acceptLiveFrame(peer, request);
        return std::nullopt;
    case Hello:
        return hello(request, origin, peer);
    case Open:
        return open(peer, request, origin);
    default:
        return sealedRequest(peer, request);
    }
}

QByteArray DeviceCore::identityBytes() const
{
    return encodeIdentity({quint8(id.universes), id.firmware, id.serial});
}

void DeviceCore::rotateSecrets(qint64 nowMs)
{
    // Slot numbers start at 1, so that 0 is never a slot.
    const quint32 slot = quint32(nowMs / challengeSlotMs) + 1;
    if (!currentSecret.secret.isEmpty() && slot == currentSecret.slot)
        return;
    // After a longer silence no challenge of the slot before was ever given: none is good.
    previousSecret = !currentSecret.secret.isEmpty() && slot == currentSecret.slot + 1 ? currentSecret : ChallengeSecret{};
    currentSecret = {slot, crypto::randomBytes(crypto::keySize)};
    // Handshakes older than every challenge still good can no longer be replayed: forget them.
    for (auto it = openedHandshakes.begin(); it != openedHandshakes.end();)
        it = it.value() + 1 < currentSecret.slot ? openedHandshakes.erase(it) : std::next(it);
}

const DeviceCore::ChallengeSecret* DeviceCore::secretFor(quint32 slot)
{
    rotateSecrets(now());
    if (slot == currentSecret.slot)
        return &currentSecret;
    if (!previousSecret.secret.isEmpty() && slot == previousSecret.slot)
        return &previousSecret;
    return nullptr;
}

// The scalar is a keyed hash of everything the host sent and of where it came from: the Open redoes it from the
// same bytes, so the interface keeps nothing between Hello and Open, and a challenge answers only its own sender.
QByteArray DeviceCore::interfaceScalar(const QByteArray& secret, const PeerOrigin& origin, int peer,
                                       const QByteArray& hostNonce, const QByteArray& hostShare) const
{
    const QByteArray sender = origin.address.isEmpty() ? QByteArray("stream ") + QByteArray::number(peer)
                                                       : origin.address.toLatin1() + ' ' + QByteArray::number(origin.port);
    return crypto::scalarFromHash(crypto::sha512(secret + crypto::lengthValueConcat({sender, hostNonce, hostShare})));
}

DeviceCore::Admission DeviceCore::admit(const Message& request)
{
    if (request.version != protocol::version)
        return Admission::Stranger;
    if (request.type == Hello) {
        HelloRequest hello;
        if (request.payload.size() != pairedHelloSize || !decodeHello(request.payload, hello))
            return Admission::Stranger;
        const Admission admission = admitPairedHello(hello);
        if (admission == Admission::Paired)
            admittedHello = hello.credentialId + hello.hostNonce;
        return admission;
    }
    OpenRequest open;
    if (request.type == Open && request.payload.size() == pairedOpenSize && decodeOpen(request.payload, open)
        && openableNonce(open))
        return Admission::Paired;
    return Admission::Stranger;
}

// In this order, each before any work of the next: the id, the tag, the nonce's freshness, the credential's pace.
// Only a holder of the credential gets past the tag, so only the holder spends its pace; a recording of its
// Hellos is dropped before the pace.
DeviceCore::Admission DeviceCore::admitPairedHello(const HelloRequest& hello)
{
    const Pairing* pairing = stored.pairings.find(hello.credentialId);
    if (!pairing || !crypto::sameTag(hello.tag, handshake::helloTag(pairing->secret, hello.hostNonce, hello.hostShare),
                                     crypto::digestSize))
        return Admission::Stranger;
    const qint64 nowMs = now();
    rotateSecrets(nowMs);
    CredentialPace& pace = paceOf(hello.credentialId);
    for (auto it = pace.nonces.begin(); it != pace.nonces.end();)
        it = it->slot + 1 < currentSecret.slot ? pace.nonces.erase(it) : std::next(it);
    if (pace.nonces.contains(hello.hostNonce) || !pace.hellos.mayCheck(nowMs)) {
        ++pairedDropped;
        return Admission::Dropped;
    }
    pace.hellos.spend(nowMs);
    pace.nonces.insert(hello.hostNonce, {currentSecret.slot, true});
    return Admission::Paired;
}

DeviceCore::CredentialPace& DeviceCore::paceOf(const QByteArray& credentialId)
{
    auto it = paces.find(credentialId);
    if (it == paces.end()) {
        const qint64 nowMs = now();
        it = paces.insert(credentialId, {GuessBudget(backOff.pairedHellos, 0, nowMs), GuessBudget(backOff.pairedProofs, 0, nowMs), {}});
    }
    return *it;
}

DeviceCore::PairedNonce* DeviceCore::openableNonce(const OpenRequest& open)
{
    const auto pace = paces.find(open.credentialId);
    if (pace == paces.end() || !stored.pairings.find(open.credentialId))
        return nullptr;
    const auto nonce = pace->nonces.find(open.hostNonce);
    return nonce != pace->nonces.end() && nonce->openable && nonce->slot == open.slot ? &*nonce : nullptr;
}

void DeviceCore::forgetPacesOfRevoked()
{
    for (auto it = paces.begin(); it != paces.end();)
        it = stored.pairings.find(it.key()) ? std::next(it) : paces.erase(it);
}

// A paired Hello that is not let in is a stranger's: told Unpaired, with proof when the id is one this interface
// revoked, so that its host may fall back to the key (and an impostor cannot make it do so).
Message DeviceCore::unpaired(const Message& request, const HelloRequest& hello) const
{
    Message answer = error(request, Unpaired);
    if (const RevokedPairing* revoked = stored.pairings.findRevoked(hello.credentialId))
        answer.payload = encodeUnpaired(handshake::revokedTag(revoked->secret, hello.hostNonce));
    return answer;
}

std::optional<Message> DeviceCore::hello(const Message& request, const PeerOrigin& origin, int peer)
{
    HelloRequest hello;
    if (!decodeHello(request.payload, hello))
        return error(request, BadPayload);
    QByteArray password = stored.key;
    if (hello.isPaired()) {
        const bool admitted = admittedHello == hello.credentialId + hello.hostNonce;
        admittedHello.clear();
        switch (admitted ? Admission::Paired : admitPairedHello(hello)) {
        case Admission::Stranger:
            return unpaired(request, hello);
        case Admission::Dropped:
            return std::nullopt;
        case Admission::Paired:
            password = handshake::pairedPassword(stored.pairings.find(hello.credentialId)->secret, stored.key);
            break;
        }
    }
    rotateSecrets(now());
    // The Open that follows names the slot of this answer, whichever slot the Hello was let in during.
    if (hello.isPaired())
        paceOf(hello.credentialId).nonces[hello.hostNonce].slot = currentSecret.slot;
    const QByteArray scalar = interfaceScalar(currentSecret.secret, origin, peer, hello.hostNonce, hello.hostShare);
    HelloReply answer;
    answer.slot = currentSecret.slot;
    answer.interfaceShare = crypto::cpaceShare(scalar, handshake::generator(password, hello.hostNonce));
    answer.identity = {quint8(id.universes), id.firmware, id.serial};
    if (answer.interfaceShare.isEmpty())
        return error(request, BadPayload);
    if (hello.isPaired())
        answer.pairedTag = handshake::pairedReplyTag(stored.pairings.find(hello.credentialId)->secret, hello.hostNonce,
                                                     encodeHelloReplyBody(answer));
    return reply(request, encodeHelloReply(answer));
}

QString DeviceCore::sourceOf(const PeerOrigin& origin) const
{
    // Every port of an address is one source: rotating ports buys an attacker nothing.
    return origin.address.isEmpty() ? QStringLiteral("stream") : origin.address;
}

qint64 DeviceCore::proofWaitMs(const QString& source, qint64 nowMs) const
{
    const auto record = sources.constFind(source);
    const qint64 ownWait = record == sources.cend() ? 0 : qMax<qint64>(0, record->nextProofAllowedMs - nowMs);
    return qMax(ownWait, guesses.waitMs(nowMs));
}

void DeviceCore::proofFailed(const QString& source, qint64 nowMs)
{
    // Counted before it is kept: a memory that cannot keep it must not give the guess back.
    ++wrongKeys;
    guesses.spend(nowMs);
    DeviceMemory changed = stored;
    changed.wrongKeyDebtMs = guesses.debtMs(nowMs);
    keep(changed, -1, QStringLiteral("guess budget"));
    if (!sources.contains(source) && sources.size() >= maxSources)
        forgetOldest(sources, [](auto it) { return it->lastUse; });
    SourceRecord& record = sources[source];
    record.lastUse = ++useCounter;
    ++record.failures;
    // A first mistake (a mistyped key) costs nothing; each one after it doubles the wait.
    if (record.failures < 2)
        return;
    qint64 delay = backOff.firstDelayMs;
    for (int n = 2; n < record.failures && delay < backOff.longestDelayMs; ++n)
        delay *= 2;
    record.nextProofAllowedMs = nowMs + qMin(delay, backOff.longestDelayMs);
}

// A paired Open is paced by its credential alone: neither the shared guess budget nor its source's back-off is asked
// or charged, so that no stranger's guessing keeps a paired host out. It must follow a paired Hello of its credential
// (whose tag proved the secret): any other costs no work and charges nothing.
std::optional<Message> DeviceCore::open(int peer, const Message& request, const PeerOrigin& origin)
{
    OpenRequest open;
    if (!decodeOpen(request.payload, open))
        return error(request, BadPayload);
    std::optional<Pairing> pairing;
    if (open.isPaired()) {
        if (const Pairing* held = stored.pairings.find(open.credentialId))
            pairing = *held;
        if (!pairing) {
            emitEvent(DeviceEvent::SessionRefused, peer, QStringLiteral("credential not held"));
            return error(request, KeyRejected);
        }
    }
    const ChallengeSecret* secret = secretFor(open.slot);
    if (!secret)
        return error(request, NoChallenge);
    PairedNonce* pairedNonce = pairing ? openableNonce(open) : nullptr;
    if (pairing && !pairedNonce) {
        emitEvent(DeviceEvent::SessionRefused, peer, QStringLiteral("no paired Hello for this Open"));
        return error(request, NoChallenge);
    }
    const qint64 nowMs = now();
    const QString source = sourceOf(origin);
    if (const qint64 waitMs = pairing ? paceOf(pairing->id).proofs.waitMs(nowMs) : proofWaitMs(source, nowMs)) {
        emitEvent(DeviceEvent::SessionRefused, peer, QStringLiteral("key proofs are backing off"));
        Message refusal = error(request, TryLater);
        refusal.payload = encodeError(TryLater, request.type, quint32((waitMs + 999) / 1000));
        return refusal;
    }
    const QByteArray password = pairing ? handshake::pairedPassword(pairing->secret, stored.key) : stored.key;
    const QByteArray scalar = interfaceScalar(secret->secret, origin, peer, open.hostNonce, open.hostShare);
    const QByteArray interfaceShare = crypto::cpaceShare(scalar, handshake::generator(password, open.hostNonce));
    const handshake::Outcome outcome = handshake::complete(crypto::cpaceSharedPoint(scalar, open.hostShare), open.hostNonce,
                                                           open.hostShare, interfaceShare, identityBytes());
    // An invalid share (not an encoding, or the identity) aborts whatever the key: it tests no guess, so it spends
    // nothing of the budget.
    if (!outcome.isValid()) {
        emitEvent(DeviceEvent::SessionRefused, peer, QStringLiteral("invalid share"));
        return error(request, KeyRejected);
    }
    // The host confirms first: without its tag the interface's own tag is never sent.
    if (!crypto::sameTag(open.hostTag, outcome.hostTag)) {
        if (pairing) {
            ++pairedRejected;
            paceOf(pairing->id).proofs.spend(nowMs);
            pairedNonce->openable = false;
        } else {
            proofFailed(source, nowMs);
        }
        emitEvent(DeviceEvent::SessionRefused, peer, QStringLiteral("key proof rejected"));
        return error(request, KeyRejected);
    }
    if (!pairing)
        sources.remove(source);
    Message answer = reply(request, encodeOpenReply(outcome.interfaceTag));
    answer.session = outcome.session;
    // A retry of the Open that made the current session gets its answer again and changes nothing.
    if (current.owns(peer, outcome.session) && current.openSequence == request.sequence)
        return answer;
    if (openedHandshakes.contains(open.hostNonce)) {
        emitEvent(DeviceEvent::SessionRefused, peer, QStringLiteral("handshake replayed"));
        return error(request, NoChallenge);
    }
    if (openedHandshakes.size() >= maxOpenedHandshakes) {
        emitEvent(DeviceEvent::SessionRefused, peer, QStringLiteral("too many opens within the challenges' lifetime"));
        Message refusal = error(request, TryLater);
        const qint64 untilNextSlotMs = challengeSlotMs - nowMs % challengeSlotMs;
        refusal.payload = encodeError(TryLater, request.type, quint32((untilNextSlotMs + 999) / 1000));
        return refusal;
    }
    openedHandshakes.insert(open.hostNonce, open.slot);
    if (current.isOpen())
        endSession(current.peer);
    current = {};
    current.number = outcome.session;
    current.peer = peer;
    current.keys = outcome.keys;
    current.openSequence = request.sequence;
    current.lastActivityMs = nowMs;
    if (pairing) {
        current.credentialId = pairing->id;
        markUsed(pairing->id);
    }
    emitEvent(DeviceEvent::SessionOpened, peer, pairing ? QStringLiteral("paired: ") + pairing->label : QString());
    return answer;
}

DeviceCore::Check DeviceCore::openAndCheck(Session& session, const Message& request, Message& opened)
{
    opened = request;
    if (!crypto::unseal(opened, session.keys.hostToInterface, crypto::NonceKind::Request, request.sequence)) {
        ++forged;
        return Check::Dropped;
    }
    if (session.haveLast && session.lastSequence == request.sequence && session.lastType == request.type)
        return Check::Retry;
    if (!session.window.accept(request.sequence - session.openSequence)) {
        ++replays;
        return Check::Dropped;
    }
    return Check::Fresh;
}

std::optional<Message> DeviceCore::sealedRequest(int peer, const Message& request)
{
    const bool ofCurrent = current.owns(peer, request.session);
    if (!ofCurrent && !previous.owns(peer, request.session)) {
        emitEvent(DeviceEvent::RequestRefused, peer, QStringLiteral("no session"));
        return error(request, NoSession);
    }
    Session& session = ofCurrent ? current : previous;
    Message opened;
    switch (openAndCheck(session, request, opened)) {
    case Check::Dropped:
        return std::nullopt;
    case Check::Retry:
        return session.lastReply;
    case Check::Fresh:
        break;
    }
    if (ofCurrent)
        current.lastActivityMs = now();
    // The host of a session that has ended learns so in a reply it can trust, sealed with the nonce of this request,
    // which the window has just taken as new: no nonce of that session's key is used twice.
    Message answer = ofCurrent ? act(peer, opened) : error(request, NoSession);
    crypto::seal(answer, session.keys.interfaceToHost, crypto::NonceKind::Reply, request.sequence);
    session.haveLast = true;
    session.lastSequence = request.sequence;
    session.lastType = request.type;
    session.lastReply = answer;
    // Close ends the session once its reply is sealed and kept, so that a retried Close gets the same reply.
    if (ofCurrent && request.type == Close)
        endSession(peer);
    return answer;
}

void DeviceCore::acceptLiveFrame(int peer, const Message& request)
{
    if (!current.owns(peer, request.session))
        return;
    Message opened = request;
    if (!crypto::unseal(opened, current.keys.hostToInterface, crypto::NonceKind::LiveFrame, request.sequence)) {
        ++forged;
        return;
    }
    LiveFrame frame;
    if (!decodeLiveFrame(opened.payload, frame) || frame.counter != request.sequence)
        return;
    const int universe = frame.universe;
    if (universe >= id.universes)
        return;
    // Frames are counted up from 1 and never come round: a stale, replayed, reordered or wrapped frame must not undo
    // a newer one, nor reuse a nonce.
    if (frame.counter == 0 || (current.haveFrameCounter && frame.counter <= current.lastFrameCounter)) {
        ++replays;
        return;
    }
    current.haveFrameCounter = true;
    current.lastFrameCounter = frame.counter;
    current.lastActivityMs = now();
    std::memcpy(live[size_t(universe)].data(), frame.levels, universeSize);
    ++framesAccepted;
    if (onLiveFrame)
        onLiveFrame(universe);
}

Message DeviceCore::act(int peer, const Message& request)
{
    using Handler = Message (DeviceCore::*)(int, const Message&);
    static const QHash<quint8, Handler> handlers{
        {ReadFirmware, &DeviceCore::readFirmware},     {ReadKey, &DeviceCore::readKey},
        {WriteKey, &DeviceCore::writeKey},             {ReadDmxConfig, &DeviceCore::readDmxConfig},
        {WriteDmxConfig, &DeviceCore::writeDmxConfig}, {ShowBegin, &DeviceCore::showBegin},
        {ShowChunk, &DeviceCore::showChunk},           {ShowCommit, &DeviceCore::showCommit},
        {ReadLive, &DeviceCore::readLive},             {ShowRead, &DeviceCore::showRead},
        {Pair, &DeviceCore::pair},
        {RdmDiscover, &DeviceCore::rdmDiscover},       {RdmUids, &DeviceCore::rdmUids},
        {RdmCommand, &DeviceCore::rdmCommand},
    };
    if (request.type == Close)
        return reply(request);
    const Handler handler = handlers.value(request.type, nullptr);
    return handler ? (this->*handler)(peer, request) : error(request, UnknownType);
}

Message DeviceCore::readFirmware(int, const Message& request)
{
    return reply(request, encodeFirmware(id.firmware));
}

Message DeviceCore::readKey(int peer, const Message& request)
{
    emitEvent(DeviceEvent::KeyRead, peer);
    return reply(request, encodeKey(stored.key));
}

Message DeviceCore::writeKey(int peer, const Message& request)
{
    DeviceMemory changed = stored;
    if (!decodeKey(request.payload, changed.key))
        return error(request, BadPayload);
    // Whoever knew the old key paired with it: only the host that changed it keeps its pairing.
    const int pairedBefore = changed.pairings.count();
    changed.pairings.revokeAllBut(current.credentialId);
    if (!keep(changed, peer, QStringLiteral("key")))
        return error(request, StorageFailed);
    forgetPacesOfRevoked();
    const int revoked = pairedBefore - stored.pairings.count();
    emitEvent(DeviceEvent::KeyWritten, peer, revoked > 0 ? QStringLiteral("%1 paired hosts revoked").arg(revoked) : QString());
    return reply(request);
}

// The credential is answered only once it is kept: a host never holds one the interface has lost. A session opened
// paired gets a new one in place of its own.
Message DeviceCore::pair(int peer, const Message& request)
{
    QString label;
    if (!decodePairRequest(request.payload, label))
        return error(request, BadPayload);
    const qint64 wallMs = wallNow();
    const Pairing pairing{crypto::randomBytes(credentialIdSize), crypto::randomBytes(credentialSecretSize), label, wallMs, wallMs};
    DeviceMemory changed = stored;
    changed.pairings.revoke(current.credentialId);
    changed.pairings.add(pairing);
    if (!keep(changed, peer, QStringLiteral("pairing")))
        return error(request, StorageFailed);
    forgetPacesOfRevoked();
    current.credentialId = pairing.id;
    emitEvent(DeviceEvent::Paired, peer, label.isEmpty() ? QStringLiteral("a host with no name") : label);
    return reply(request, encodeCredential({pairing.id, pairing.secret}));
}

// When a paired host last opened, for the least recently used to go first when the book is full. Kept if it can be:
// a memory that cannot keep it loses only the order.
void DeviceCore::markUsed(const QByteArray& credentialId)
{
    stored.pairings.markUsed(credentialId, wallNow());
    if (saveMemory)
        saveMemory(stored);
}

Message DeviceCore::readDmxConfig(int peer, const Message& request)
{
    emitEvent(DeviceEvent::DmxConfigRead, peer);
    return reply(request, encodeDmxConfig(stored.dmxConfig));
}

Message DeviceCore::writeDmxConfig(int peer, const Message& request)
{
    DeviceMemory changed = stored;
    if (!decodeDmxConfig(request.payload, changed.dmxConfig))
        return error(request, BadPayload);
    if (!keep(changed, peer, QStringLiteral("DMX timings")))
        return error(request, StorageFailed);
    emitEvent(DeviceEvent::DmxConfigWritten, peer);
    return reply(request);
}

Message DeviceCore::showBegin(int peer, const Message& request)
{
    quint32 size = 0;
    if (!decodeShowBegin(request.payload, size))
        return error(request, BadPayload);
    if (size > quint32(maxShowImageSize())) {
        emitEvent(DeviceEvent::ShowRejected, peer, QStringLiteral("image of %1 bytes exceeds the capacity").arg(size));
        return error(request, CapacityExceeded);
    }
    upload.begin(int(size));
    emitEvent(DeviceEvent::UploadStarted, peer, QStringLiteral("%1 bytes").arg(size));
    return reply(request);
}

Message DeviceCore::showChunk(int, const Message& request)
{
    if (!upload.active())
        return error(request, UploadOutOfOrder);
    ChunkPayload chunk;
    if (!decodeShowChunk(request.payload, chunk))
        return error(request, BadPayload);
    if (!upload.add(chunk.offset, chunk.data))
        return error(request, UploadOutOfOrder);
    return reply(request, encodeShowChunkAck(quint32(upload.contiguous())));
}

Message DeviceCore::showCommit(int peer, const Message& request)
{
    if (!upload.active())
        return error(request, UploadOutOfOrder);
    const bool complete = upload.complete();
    const QByteArray image = upload.take();
    CommitPayload commit;
    if (!decodeShowCommit(request.payload, commit) || commit.imageSize != quint32(image.size()) || !complete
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
    DeviceMemory changed = stored;
    changed.showImage = image;
    if (!keep(changed, peer, QStringLiteral("show")))
        return error(request, StorageFailed);
    emitEvent(DeviceEvent::ShowStored, peer,
              QStringLiteral("%1 scenes, %2 steps, %3 bytes").arg(show.scenes.size()).arg(stepCount(show)).arg(image.size()));
    if (onShowStored)
        onShowStored(show);
    return reply(request);
}

Message DeviceCore::readLive(int, const Message& request)
{
    int universe = 0;
    if (!decodeReadLive(request.payload, universe) || universe >= id.universes)
        return error(request, BadPayload);
    return reply(request, encodeLiveLevels(universe, live[size_t(universe)].data()));
}

Message DeviceCore::showRead(int, const Message& request)
{
    quint32 offset = 0;
    if (!decodeShowRead(request.payload, offset) || offset > quint32(stored.showImage.size()))
        return error(request, BadPayload);
    return reply(request, encodeShowPart(quint32(stored.showImage.size()), stored.showImage.mid(int(offset), maxChunkData)));
}

RdmController* DeviceCore::rdmLine(int universe) const
{
    return rdmController ? rdmController(universe) : nullptr;
}

Message DeviceCore::rdmDiscover(int, const Message& request)
{
    RdmDiscoverRequest discover;
    if (!decodeRdmDiscover(request.payload, discover) || discover.universe >= id.universes)
        return error(request, BadPayload);
    return reply(request, encodeRdmDiscoverReply(rdm.discover(rdmLine(discover.universe), current.number, discover)));
}

Message DeviceCore::rdmUids(int, const Message& request)
{
    RdmUidsRequest page;
    if (!decodeRdmUids(request.payload, page) || page.universe >= id.universes)
        return error(request, BadPayload);
    return reply(request, encodeRdmUidsReply(rdm.uids(page)));
}

Message DeviceCore::rdmCommand(int, const Message& request)
{
    RdmCommandRequest command;
    if (!decodeRdmCommand(request.payload, command) || command.universe >= id.universes)
        return error(request, BadPayload);
    return reply(request, encodeRdmCommandReply(rdm.command(rdmLine(command.universe), current.number, command)));
}

} // namespace orvelan
