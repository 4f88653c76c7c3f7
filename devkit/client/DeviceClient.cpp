// Replies count only with the expected sequence number and type; everything else is dropped.
#include "DeviceClient.h"

#include "protocol/Message.h"
#include "protocol/Payloads.h"
#include "protocol/Protocol.h"
#include "protocol/Records.h"

#include <QHash>
#include <QRandomGenerator>

namespace orvelan {

using namespace protocol;

namespace {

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

bool DeviceClient::transact(quint8 type, const QByteArray& payload, QByteArray* answer)
{
    lastErrorCode = 0;
    failure = Failure::None;
    const quint32 requestSequence = ++sequence;
    Message message{protocol::version, type, sealed(type) ? session : 0, requestSequence, payload};
    if (sealed(type))
        crypto::seal(message, keys.hostToInterface, crypto::NonceKind::Request, requestSequence);
    const QByteArray request = encode(message);
    for (int attempt = 0; attempt <= timing.retries; ++attempt) {
        if (!channel->send(request))
            return fail(Failure::SessionLost);
        QDeadlineTimer deadline(timing.replyTimeoutMs);
        Message reply;
        while (channel->receive(reply, deadline)) {
            if (reply.version != protocol::version || reply.sequence != requestSequence || !isKnownReply(reply.type)
                || !authentic(type, requestSequence, reply))
                continue;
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
    }
    return fail(Failure::NoAnswer);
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
    if (!requireOpen() || !transact(ShowBegin, encodeShowBegin(quint32(image.size()))))
        return false;
    // Go-back-N: a window of chunks in flight, each acknowledged with the bytes the interface holds so far. The
    // interface takes chunks only without gaps, so after a loss the window starts again at the first missing byte.
    int acknowledged = 0;
    int stalls = 0;
    int quickStalls = 0;
    int window = uploadWindow;
    while (acknowledged < image.size()) {
        QHash<quint32, int> inFlight;
        int windowEnd = acknowledged;
        for (int k = 0; k < window && windowEnd < image.size(); ++k) {
            const int length = qMin(maxChunkData, image.size() - windowEnd);
            const quint32 chunkSequence = ++sequence;
            Message chunk{protocol::version, ShowChunk, session, chunkSequence, encodeShowChunk(quint32(windowEnd), image.mid(windowEnd, length))};
            crypto::seal(chunk, keys.hostToInterface, crypto::NonceKind::Request, chunkSequence);
            if (!channel->send(encode(chunk)))
                return fail(Failure::SessionLost);
            inFlight.insert(chunkSequence, windowEnd + length);
            windowEnd += length;
        }
        const quint32 lastOfWindow = sequence;
        bool lastAnswered = false;
        const int before = acknowledged;
        QDeadlineTimer deadline(timing.replyTimeoutMs);
        Message reply;
        // Once the window's last chunk is answered, the ones still unanswered before it were lost: no need to wait.
        while (acknowledged < windowEnd && !inFlight.isEmpty() && !lastAnswered && channel->receive(reply, deadline)) {
            if (reply.version != protocol::version || !inFlight.contains(reply.sequence)
                || !authentic(ShowChunk, reply.sequence, reply))
                continue;
            inFlight.remove(reply.sequence);
            lastAnswered = reply.sequence == lastOfWindow;
            quint32 received = 0;
            ErrorReport report;
            if (reply.type == replyTo(ShowChunk) && decodeShowChunkAck(reply.payload, received)) {
                acknowledged = qMax(acknowledged, int(qMin<quint32>(received, quint32(image.size()))));
            } else if (reply.type == Error) {
                const quint8 code = decodeError(reply.payload, report) ? report.code : 0;
                // A chunk behind a lost one is refused for its gap; anything else ends the upload.
                if (code != UploadOutOfOrder)
                    return refused(code);
            }
        }
        // No progress: a smaller window next time, so that a loss that keeps hitting the same place moves off it.
        if (acknowledged > before) {
            stalls = 0;
            quickStalls = 0;
            window = qMin(uploadWindow, window * 2);
        } else if (lastAnswered ? ++quickStalls > 4 * (timing.retries + 1) : ++stalls > timing.retries) {
            return fail(Failure::NoAnswer);
        } else {
            window = qMax(1, window / 2);
        }
    }
    return transact(ShowCommit, encodeShowCommit({quint32(image.size()), crc32Of(image)}));
}

} // namespace orvelan
