// Replies count only with the expected sequence number and type; everything else is dropped.
#include "DeviceClient.h"

#include "protocol/Message.h"
#include "protocol/Payloads.h"
#include "protocol/Protocol.h"
#include "protocol/Records.h"

#include <QElapsedTimer>
#include <QHash>
#include <QVector>
#include <QRandomGenerator>

namespace orvelan {

using namespace protocol;

namespace {

// However quick the round trips, a request or a round of chunks waits at least this long before it goes again.
constexpr int shortestRetransmitWaitMs = 2;

Failure failureFor(quint8 errorCode)
{
    switch (errorCode) {
    case KeyRejected:
        return Failure::KeyRejected;
    case NoSession:
        return Failure::SessionLost;
    case CapacityExceeded:
        return Failure::ShowTooLarge;
    case ImageRejected:
    case UploadOutOfOrder:
        return Failure::ShowRejected;
    case UnsupportedVersion:
        return Failure::UnsupportedVersion;
    case TryLater:
        return Failure::KeyBackingOff;
    case StorageFailed:
        return Failure::NotKept;
    default:
        return Failure::Refused;
    }
}

} // namespace

DeviceClient::DeviceClient(std::unique_ptr<Link> link, ClientTiming clientTiming)
    : channel(std::move(link))
    , timing(clientTiming)
    // A random start keeps a new client's requests from matching an earlier client's cached replies.
    , sequence(QRandomGenerator::global()->generate())
{
}

bool DeviceClient::fail(Failure why)
{
    failure = why;
    return false;
}

bool DeviceClient::refused(quint8 code)
{
    lastErrorCode = code;
    return fail(failureFor(code));
}

bool DeviceClient::requireOpen()
{
    return isOpen() || fail(Failure::NotOpen);
}

// Everything but discovery and the handshake's first two requests travels sealed.
bool DeviceClient::sealed(quint8 type) const
{
    return type != Discover && type != Hello && type != Open;
}

bool DeviceClient::authentic(quint8 requestType, quint32 requestSequence, Message& reply) const
{
    // Open's own reply is sealed under the keys that the proofs just agreed; only a refusal of the handshake is not.
    const bool replySealed = sealed(requestType) || (requestType == Open && reply.type != Error);
    if (!replySealed)
        return true;
    return keys.isValid() && crypto::unseal(reply, keys.interfaceToHost, crypto::NonceKind::Reply, requestSequence);
}

bool DeviceClient::transact(quint8 type, const QByteArray& payload, QByteArray* answer, int waitMs, int attempts,
                            int firstWaitMs)
{
    lastErrorCode = 0;
    failure = Failure::None;
    const quint32 requestSequence = ++sequence;
    Message message{protocol::version, type, sealed(type) ? session : 0, requestSequence, payload};
    if (sealed(type))
        crypto::seal(message, keys.hostToInterface, crypto::NonceKind::Request, requestSequence);
    const QByteArray request = encode(message);
    const int longestWait = waitMs >= 0 ? waitMs : timing.replyTimeoutMs;
    int wait = firstWaitMs > 0 ? qMin(firstWaitMs, longestWait) : longestWait;
    int tries = attempts > 0 ? attempts : timing.retries + 1;
    for (int shorter = wait; shorter < longestWait; shorter *= 2)
        ++tries;
    QElapsedTimer clock;
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (!channel->send(request))
            return fail(Failure::SessionLost);
        clock.start();
        QDeadlineTimer deadline(wait);
        Message reply;
        while (channel->receive(reply, deadline)) {
            if (reply.version != protocol::version || reply.sequence != requestSequence || !isKnownReply(reply.type)
                || !authentic(type, requestSequence, reply))
                continue;
            // Only a first attempt's answer is surely the answer to that sending.
            if (attempt == 0)
                noteRoundTrip(clock.nsecsElapsed());
            if (reply.type == Error) {
                ErrorReport report;
                return refused(decodeError(reply.payload, report) ? report.code : 0);
            }
            if (reply.type != replyTo(type))
                continue;
            if (type == Open)
                session = reply.session;
            if (answer)
                *answer = reply.payload;
            return true;
        }
        wait = qMin(2 * wait, longestWait);
    }
    return fail(Failure::NoAnswer);
}

int DeviceClient::retransmitWaitMs() const
{
    if (smoothedRoundTripNs < 0)
        return timing.replyTimeoutMs;
    return int(qBound(qint64(shortestRetransmitWaitMs), qint64(4 * smoothedRoundTripNs / 1000000),
                      qint64(timing.replyTimeoutMs)));
}

void DeviceClient::noteRoundTrip(qint64 nanoseconds)
{
    smoothedRoundTripNs = smoothedRoundTripNs < 0 ? double(nanoseconds) : 0.875 * smoothedRoundTripNs + 0.125 * double(nanoseconds);
}

bool DeviceClient::open(const QByteArray& key)
{
    session = 0;
    universeCount = 0;
    keys = {};
    if (key.size() > maxKeySize)
        return fail(Failure::KeyTooLong);
    if (!crypto::initialize())
        return fail(Failure::Refused);
    const QByteArray hostNonce = crypto::randomBytes(crypto::nonceSize);
    QByteArray answer;
    if (!transact(Hello, encodeHello(hostNonce), &answer))
        return false;
    HelloReply hello;
    // An interface that asks for more than a host will spend, or sends what is not a Hello reply, is not opened.
    if (!decodeHelloReply(answer, hello) || !crypto::acceptableStretch(hello.stretch))
        return fail(Failure::Refused);
    const QByteArray stretched = crypto::stretchKey(key, hello.salt, hello.stretch);
    if (stretched.isEmpty())
        return fail(Failure::Refused);
    // The interface proves first: one that cannot (another key, or an impostor) learns nothing from us.
    if (!crypto::sameProof(hello.proof, crypto::interfaceProof(stretched, hostNonce, hello.interfaceNonce)))
        return fail(Failure::KeyRejected);
    keys = crypto::deriveSessionKeys(stretched, hostNonce, hello.interfaceNonce);
    int universes = 0;
    if (!transact(Open, crypto::hostProof(stretched, hostNonce, hello.interfaceNonce), &answer)) {
        session = 0;
        keys = {};
        return false;
    }
    if (!decodeOpenReply(answer, universes) || session == 0) {
        session = 0;
        keys = {};
        return fail(Failure::Refused);
    }
    universeCount = universes;
    frameCounter = 0;
    return true;
}

bool DeviceClient::close()
{
    if (!requireOpen())
        return false;
    const bool closed = transact(Close, {});
    session = 0;
    universeCount = 0;
    return closed;
}

bool DeviceClient::identify(Identity& identity)
{
    QByteArray answer;
    if (!transact(Discover, {}, &answer))
        return false;
    return decodeIdentity(answer, identity) || fail(Failure::Refused);
}

bool DeviceClient::readFirmware(lxFirmwareVersion& version)
{
    QByteArray answer;
    if (!requireOpen() || !transact(ReadFirmware, {}, &answer))
        return false;
    return decodeFirmware(answer, version) || fail(Failure::Refused);
}

bool DeviceClient::readKey(QByteArray& key)
{
    QByteArray answer;
    if (!requireOpen() || !transact(ReadKey, {}, &answer))
        return false;
    return decodeKey(answer, key) || fail(Failure::Refused);
}

bool DeviceClient::writeKey(const QByteArray& key)
{
    if (!requireOpen())
        return false;
    if (key.size() > maxKeySize)
        return fail(Failure::KeyTooLong);
    return transact(WriteKey, key);
}

bool DeviceClient::readDmxConfig(lxDmxConfig& config)
{
    QByteArray answer;
    if (!requireOpen() || !transact(ReadDmxConfig, {}, &answer))
        return false;
    return decodeDmxConfig(answer, config) || fail(Failure::Refused);
}

bool DeviceClient::writeDmxConfig(const lxDmxConfig& config)
{
    return requireOpen() && transact(WriteDmxConfig, encodeDmxConfig(config));
}

bool DeviceClient::writeDmxUniverse(int universe, const unsigned char* levels)
{
    if (!requireOpen())
        return false;
    if (universe < 0 || universe >= universeCount || !levels)
        return fail(Failure::BadArgument);
    failure = Failure::None;
    ++frameCounter;
    Message frame{protocol::version, DmxFrame, session, frameCounter, encodeLiveFrame(universe, frameCounter, levels)};
    crypto::seal(frame, keys.hostToInterface, crypto::NonceKind::LiveFrame, frameCounter);
    channel->sendLive(encode(frame));
    return true;
}

bool DeviceClient::readLiveLevels(int universe, QByteArray& levels)
{
    QByteArray answer;
    int answered = -1;
    if (!requireOpen() || !transact(ReadLive, QByteArray(1, char(quint8(universe))), &answer))
        return false;
    return (decodeLiveLevels(answer, answered, levels) && answered == universe) || fail(Failure::Refused);
}

bool DeviceClient::readShowImage(QByteArray& image)
{
    if (!requireOpen())
        return false;
    QByteArray read;
    quint32 total = 0;
    // Bounded: each round moves on by at least one byte, and no image is larger than an interface stores.
    do {
        QByteArray answer;
        ShowPartPayload part;
        if (!transact(ShowRead, encodeShowRead(quint32(read.size())), &answer))
            return false;
        if (!decodeShowPart(answer, part) || (read.size() > 0 && part.imageSize != total)
            || part.imageSize > quint32(maxShowImageSize()) || quint32(read.size() + part.data.size()) > part.imageSize
            || (part.data.isEmpty() && quint32(read.size()) < part.imageSize))
            return fail(Failure::Refused);
        total = part.imageSize;
        read += part.data;
    } while (quint32(read.size()) < total);
    image = read;
    return true;
}

bool DeviceClient::writeShowImage(const QByteArray& image)
{
    if (!requireOpen() || !transact(ShowBegin, encodeShowBegin(quint32(image.size())), nullptr, -1, -1, retransmitWaitMs()))
        return false;
    // Selective repeat: up to a window of chunks in flight; each reply says that its chunk arrived (and how many bytes
    // the interface holds without a gap). A chunk still unanswered when a later one is answered was lost: it goes
    // again at once, alone. Only a round in which nothing comes back waits for the reply timeout.
    const int chunkCount = (image.size() + maxChunkData - 1) / maxChunkData;
    QVector<bool> held(chunkCount, false);
    int heldCount = 0;
    int firstMissing = 0;
    struct Flight
    {
        int chunk;
        qint64 sentAtNs;
    };
    QHash<quint32, Flight> inFlight; // by sequence number
    QVector<bool> flying(chunkCount, false);
    // A round waits a few round trips, not the whole reply timeout, before it takes what is in flight as lost: a
    // chunk lost at the end of the image, with no later one to reveal it, would otherwise cost a full timeout. Only
    // silence for the link's whole allowance (every attempt's timeout) ends the upload.
    QElapsedTimer clock;
    clock.start();
    qint64 lastAnswerNs = 0;
    const qint64 silenceAllowedNs = qint64(timing.retries + 1) * timing.replyTimeoutMs * 1000000;
    const auto markHeld = [&](int chunk) {
        if (chunk >= 0 && chunk < chunkCount && !held[chunk]) {
            held[chunk] = true;
            ++heldCount;
        }
    };
    const auto sendChunk = [&](int chunk) {
        const quint32 chunkSequence = ++sequence;
        const int offset = chunk * maxChunkData;
        Message message{protocol::version, ShowChunk, session, chunkSequence,
                        encodeShowChunk(quint32(offset), image.mid(offset, maxChunkData))};
        crypto::seal(message, keys.hostToInterface, crypto::NonceKind::Request, chunkSequence);
        inFlight.insert(chunkSequence, {chunk, clock.nsecsElapsed()});
        flying[chunk] = true;
        return channel->send(encode(message));
    };
    while (heldCount < chunkCount) {
        // Fill the window with the lowest chunks neither held nor in flight.
        for (int chunk = firstMissing; chunk < chunkCount && inFlight.size() < uploadWindow; ++chunk) {
            if (!held[chunk] && !flying[chunk] && !sendChunk(chunk))
                return fail(Failure::SessionLost);
        }
        QDeadlineTimer deadline(retransmitWaitMs());
        Message reply;
        bool progress = false;
        while (!progress && channel->receive(reply, deadline)) {
            if (reply.version != protocol::version || !inFlight.contains(reply.sequence)
                || !authentic(ShowChunk, reply.sequence, reply))
                continue;
            const Flight flight = inFlight.take(reply.sequence);
            const int chunk = flight.chunk;
            noteRoundTrip(clock.nsecsElapsed() - flight.sentAtNs);
            lastAnswerNs = clock.nsecsElapsed();
            flying[chunk] = false;
            quint32 contiguous = 0;
            ErrorReport report;
            if (reply.type == replyTo(ShowChunk) && decodeShowChunkAck(reply.payload, contiguous)) {
                markHeld(chunk);
                for (int below = 0; below < int(qMin<quint32>(contiguous, quint32(image.size())) / maxChunkData); ++below)
                    markHeld(below);
                progress = true;
            } else if (reply.type == Error) {
                return refused(decodeError(reply.payload, report) ? report.code : 0);
            }
            // Requests sent before this one and still unanswered were lost on the way: free their places.
            for (auto it = inFlight.begin(); it != inFlight.end();) {
                if (qint32(it.key() - reply.sequence) < 0) {
                    flying[it.value().chunk] = false;
                    it = inFlight.erase(it);
                } else {
                    ++it;
                }
            }
        }
        while (firstMissing < chunkCount && held[firstMissing])
            ++firstMissing;
        if (progress)
            continue;
        // Nothing came back in the round: everything in flight is presumed lost.
        for (const Flight& flight : qAsConst(inFlight))
            flying[flight.chunk] = false;
        inFlight.clear();
        if (clock.nsecsElapsed() - lastAnswerNs >= silenceAllowedNs)
            return fail(Failure::NoAnswer);
    }
    // The interface answers the commit once the show is stored for good, which may take a while: the commit goes
    // again after a few round trips, then after twice that, and so on up to the commit timeout; a repeat is answered
    // once, from the interface's reply cache, so a lost commit or a lost answer costs a few round trips.
    return transact(ShowCommit, encodeShowCommit({quint32(image.size()), crc32Of(image)}), nullptr,
                    qMax(timing.replyTimeoutMs, timing.commitTimeoutMs), -1, retransmitWaitMs());
}

} // namespace orvelan
