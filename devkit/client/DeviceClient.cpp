// Replies count only with the expected sequence number and type; everything else is dropped.
#include "DeviceClient.h"

#include "protocol/Protocol.h"
#include "protocol/Records.h"

#include <QCryptographicHash>
#include <QHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QtEndian>

namespace orvelan {

using namespace protocol;

DeviceClient::DeviceClient(std::unique_ptr<Link> link, ClientTiming clientTiming)
    : channel(std::move(link))
    , timing(clientTiming)
    // A random start keeps a new client's requests from matching an earlier client's cached replies.
    , sequence(QRandomGenerator::global()->generate())
{
}

bool DeviceClient::transact(quint8 type, const QByteArray& payload, QByteArray* answer)
{
    lastErrorCode = 0;
    const quint32 requestSequence = ++sequence;
    const QByteArray request = encode(type, session, requestSequence, payload);
    for (int attempt = 0; attempt <= timing.retries; ++attempt) {
        if (!channel->send(request))
            return false;
        QDeadlineTimer deadline(timing.replyTimeoutMs);
        Message reply;
        while (channel->receive(reply, deadline)) {
            if (reply.version != protocol::version || reply.sequence != requestSequence || !isKnownReply(reply.type))
                continue;
            if (reply.type == Error) {
                lastErrorCode = reply.payload.isEmpty() ? 0 : quint8(reply.payload.at(0));
                return false;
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
    return false;
}

bool DeviceClient::open(const QByteArray& key)
{
    session = 0;
    universeCount = 0;
    QByteArray nonce;
    if (!transact(Hello, {}, &nonce) || nonce.size() != nonceSize)
        return false;
    const QByteArray proof = QMessageAuthenticationCode::hash(nonce, key, QCryptographicHash::Sha256);
    QByteArray identity;
    if (!transact(Open, proof, &identity) || identity.size() != 1 || session == 0) {
        session = 0;
        return false;
    }
    universeCount = qBound(1, int(quint8(identity.at(0))), 2);
    frameCounter = 0;
    return true;
}

bool DeviceClient::close()
{
    if (session == 0)
        return false;
    const bool closed = transact(Close, {});
    session = 0;
    universeCount = 0;
    return closed;
}

bool DeviceClient::readFirmware(lxFirmwareVersion& version)
{
    QByteArray answer;
    return isOpen() && transact(ReadFirmware, {}, &answer) && decodeFirmware(answer, version);
}

bool DeviceClient::readKey(QByteArray& key)
{
    QByteArray answer;
    if (!isOpen() || !transact(ReadKey, {}, &answer) || answer.size() > maxKeySize)
        return false;
    key = answer;
    return true;
}

bool DeviceClient::writeKey(const QByteArray& key)
{
    return isOpen() && key.size() <= maxKeySize && transact(WriteKey, key);
}

bool DeviceClient::readDmxConfig(lxDmxConfig& config)
{
    QByteArray answer;
    return isOpen() && transact(ReadDmxConfig, {}, &answer) && decodeDmxConfig(answer, config);
}

bool DeviceClient::writeDmxConfig(const lxDmxConfig& config)
{
    return isOpen() && transact(WriteDmxConfig, encodeDmxConfig(config));
}

bool DeviceClient::writeDmxUniverse(int universe, const unsigned char* levels)
{
    if (!isOpen() || universe < 0 || universe >= universeCount || !levels)
        return false;
    QByteArray payload;
    payload.reserve(5 + universeSize);
    payload.append(char(universe));
    payload.append(u32Bytes(++frameCounter));
    payload.append(reinterpret_cast<const char*>(levels), universeSize);
    channel->sendLive(encode(DmxFrame, session, 0, payload));
    return true;
}

bool DeviceClient::writeShowImage(const QByteArray& image)
{
    if (!isOpen() || !transact(ShowBegin, u32Bytes(quint32(image.size()))))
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
            if (!channel->send(encode(ShowChunk, session, chunkSequence, u32Bytes(quint32(windowEnd)) + image.mid(windowEnd, length))))
                return false;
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
            if (reply.version != protocol::version || !inFlight.contains(reply.sequence))
                continue;
            inFlight.remove(reply.sequence);
            lastAnswered = reply.sequence == lastOfWindow;
            if (reply.type == replyTo(ShowChunk) && reply.payload.size() == 4) {
                acknowledged = qMax(acknowledged, int(qMin<quint32>(u32At(reply.payload, 0), quint32(image.size()))));
            } else if (reply.type == Error) {
                const quint8 code = reply.payload.isEmpty() ? 0 : quint8(reply.payload.at(0));
                // A chunk behind a lost one is refused for its gap; anything else ends the upload.
                if (code != UploadOutOfOrder) {
                    lastErrorCode = code;
                    return false;
                }
            }
        }
        // No progress: a smaller window next time, so that a loss that keeps hitting the same place moves off it.
        if (acknowledged > before) {
            stalls = 0;
            quickStalls = 0;
            window = qMin(uploadWindow, window * 2);
        } else if (lastAnswered ? ++quickStalls > 4 * (timing.retries + 1) : ++stalls > timing.retries) {
            return false;
        } else {
            window = qMax(1, window / 2);
        }
    }
    return transact(ShowCommit, u32Bytes(quint32(image.size())) + u32Bytes(crc32Of(image)));
}

} // namespace orvelan
