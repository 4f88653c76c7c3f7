// Replies count only with the expected sequence number and type; everything else is dropped.
#include "DeviceClient.h"

#include "ChunkWindow.h"

#include "protocol/Handshake.h"
#include "protocol/Message.h"
#include "protocol/Payloads.h"
#include "protocol/Protocol.h"
#include "protocol/Records.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QThread>
#include <QRandomGenerator>

#include <limits>
#include <optional>

namespace orvelan {

using namespace protocol;

namespace {

// However quick the round trips, a request or a round of chunks waits at least this long before it goes again.
constexpr int shortestRetransmitWaitMs = 2;
// How long a key write whose answer was lost may take to find out which key the interface holds: two openings.
constexpr int keyWriteSettleMs = 5000;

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
    case Unpaired:
        return Failure::PairingUnknown;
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
    , rdmTransaction(quint16(QRandomGenerator::global()->generate()))
    , rdmRun(QRandomGenerator::global()->generate())
{
}

bool DeviceClient::fail(Failure why)
{
    failure = why;
    return false;
}

bool DeviceClient::refused(quint8 code, quint32 retryAfter)
{
    lastErrorCode = code;
    retryAfterSecondsSaid = code == TryLater ? retryAfter : 0;
    return fail(failureFor(code));
}

bool DeviceClient::requireOpen()
{
    return isOpen() || fail(Failure::NotOpen);
}

// Everything but discovery and the handshake's two requests travels sealed.
bool DeviceClient::sealed(quint8 type) const
{
    return type != Discover && type != Hello && type != Open;
}

bool DeviceClient::prepare(quint8 type, const QByteArray& payload, Message& message)
{
    const bool seal = sealed(type);
    if (seal && quint32(sequence + 1 - openSequence) > maxRequestsPerSession)
        return false;
    const quint32 requestSequence = ++sequence;
    message = Message{protocol::version, type, seal ? session : 0, requestSequence, payload};
    if (seal)
        crypto::seal(message, keys.hostToInterface, crypto::NonceKind::Request, requestSequence);
    return true;
}

DeviceClient::Verdict DeviceClient::judge(quint8 requestType, quint32 requestSequence, Message& reply) const
{
    if (reply.sequence != requestSequence)
        return Verdict::Ignore;
    if (reply.version != protocol::version)
        return reply.version == previousVersion && reply.type == Error ? Verdict::OlderProtocol : Verdict::Ignore;
    if (!isKnownReply(reply.type))
        return Verdict::Ignore;
    if (sealed(requestType)) {
        if (keys.isValid() && crypto::unseal(reply, keys.interfaceToHost, crypto::NonceKind::Reply, requestSequence))
            return reply.type == Error ? Verdict::Refusal : Verdict::Answer;
        // An interface that no longer holds this session's keys (it has ended since, and another after it) can only
        // say so in the clear: heard, but believed only once every attempt has brought nothing sealed.
        return reply.type == Error ? Verdict::UnbelievedToTheEnd : Verdict::Ignore;
    }
    // Anyone can send an unsealed Error: it is believed only when nothing better arrives before the deadline.
    return reply.type == Error ? Verdict::Unbelieved : Verdict::Answer;
}

bool DeviceClient::transact(quint8 type, const QByteArray& payload, const Exchange& exchange)
{
    lastErrorCode = 0;
    retryAfterSecondsSaid = 0;
    failure = Failure::None;
    Message message;
    if (!prepare(type, payload, message))
        return fail(Failure::SessionLost);
    const quint32 requestSequence = message.sequence;
    const QByteArray request = encode(message);
    const int longestWait = exchange.waitMs > 0 ? exchange.waitMs : timing.replyTimeoutMs;
    int wait = exchange.firstWaitMs > 0 ? qMin(exchange.firstWaitMs, longestWait) : longestWait;
    int tries = exchange.attempts > 0 ? exchange.attempts : timing.retries + 1;
    for (int shorter = wait; shorter < longestWait; shorter *= 2)
        ++tries;
    std::optional<quint8> unbelieved;
    quint32 unbelievedWait = 0;
    std::optional<quint8> unbelievedToTheEnd;
    bool olderProtocol = false;
    QElapsedTimer clock;
    for (int attempt = 0; attempt < tries && !openDeadline.hasExpired(); ++attempt) {
        if (!channel->send(request))
            return fail(Failure::SessionLost);
        clock.start();
        QDeadlineTimer deadline(qMin<qint64>(wait, openDeadline.remainingTime() < 0 ? wait : openDeadline.remainingTime()));
        Message reply;
        while (channel->receive(reply, deadline)) {
            ErrorReport report;
            switch (judge(type, requestSequence, reply)) {
            case Verdict::Ignore:
                if (exchange.overheard)
                    exchange.overheard(reply);
                continue;
            case Verdict::OlderProtocol:
                olderProtocol = true;
                continue;
            case Verdict::Unbelieved: {
                const bool decoded = decodeError(reply.payload, report);
                const Verdict weighed = exchange.weighError && decoded ? exchange.weighError(report) : Verdict::Unbelieved;
                if (weighed == Verdict::Refusal)
                    return refused(report.code, report.retryAfterSeconds);
                if (weighed == Verdict::UnbelievedToTheEnd) {
                    unbelievedToTheEnd = report.code;
                    continue;
                }
                unbelieved = decoded ? report.code : 0;
                unbelievedWait = report.retryAfterSeconds;
                continue;
            }
            case Verdict::UnbelievedToTheEnd:
                unbelievedToTheEnd = decodeError(reply.payload, report) ? report.code : 0;
                continue;
            case Verdict::Refusal:
                if (attempt == 0)
                    noteRoundTrip(clock.nsecsElapsed());
                return decodeError(reply.payload, report) ? refused(report.code, report.retryAfterSeconds) : refused(0);
            case Verdict::Answer:
                break;
            }
            if (reply.type != replyTo(type) || (exchange.confirms && !exchange.confirms(reply)))
                continue;
            // Only a first attempt's answer is surely the answer to that sending.
            if (attempt == 0)
                noteRoundTrip(clock.nsecsElapsed());
            if (exchange.answer)
                *exchange.answer = reply.payload;
            return true;
        }
        // What was seen in the clear is reported once a whole attempt has brought nothing better.
        if (olderProtocol)
            return fail(Failure::OlderProtocol);
        if (unbelieved)
            return refused(*unbelieved, unbelievedWait);
        wait = qMin(2 * wait, longestWait);
    }
    // Anyone could have sent it, so it never cuts the retries short; it only says why they all went unanswered.
    if (unbelievedToTheEnd)
        return refused(*unbelievedToTheEnd);
    return fail(Failure::NoAnswer);
}

bool DeviceClient::transact(quint8 type, const QByteArray& payload, QByteArray* answer)
{
    Exchange exchange;
    exchange.answer = answer;
    return transact(type, payload, exchange);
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

bool DeviceClient::open(const QByteArray& key, QDeadlineTimer deadline, const std::optional<Identity>& expected,
                        const std::optional<crypto::Credential>& credential)
{
    revoked = false;
    openDeadline = deadline;
    const auto noLongerLimited = qScopeGuard([this] { openDeadline = QDeadlineTimer(QDeadlineTimer::Forever); });
    session = 0;
    universeCount = 0;
    keys = {};
    if (key.size() > maxKeySize)
        return fail(Failure::KeyTooLong);
    if (credential && !credential->isValid())
        return fail(Failure::InternalError);
    if (!crypto::initialize())
        return fail(Failure::InternalError);
    // A challenge that ran out between Hello and Open (a slow host, or a slot's end) costs one fresh Hello.
    bool challengeExpired = false;
    if (openOnce(key, expected, credential, challengeExpired) || !challengeExpired)
        return isOpen();
    return openOnce(key, expected, credential, challengeExpired);
}

bool DeviceClient::openOnce(const QByteArray& key, const std::optional<Identity>& expected,
                            const std::optional<crypto::Credential>& credential, bool& challengeExpired)
{
    challengeExpired = false;
    HelloRequest hello{crypto::randomBytes(crypto::nonceSize), {}};
    const QByteArray scalar = crypto::randomScalar();
    const QByteArray password = credential ? handshake::pairedPassword(credential->secret, key) : key;
    hello.hostShare = crypto::cpaceShare(scalar, handshake::generator(password, hello.hostNonce));
    if (credential) {
        hello.credentialId = credential->id;
        hello.tag = handshake::helloTag(credential->secret, hello.hostNonce, hello.hostShare);
    }
    const quint32 helloSequence = sequence + 1;

    // Every distinct answer to this Hello from the interface's address is a handshake of its own: anyone there can
    // forge one, so one that is invalid (the identity share), names another identity or fails its confirmation is
    // passed over, never the end of the opening.
    struct Answer
    {
        HelloReply challenge;
        handshake::Outcome outcome;
    };
    QList<Answer> answers;
    QList<QByteArray> sharesSeen;
    bool invalidShare = false;
    bool otherIdentity = false;
    const auto take = [&](const Message& reply) {
        HelloReply challenge;
        if (reply.sequence != helloSequence || reply.type != replyTo(Hello) || reply.version != protocol::version
            || !decodeHelloReply(reply.payload, challenge) || sharesSeen.contains(challenge.interfaceShare)
            || sharesSeen.size() >= maxHelloAnswers)
            return false;
        // A paired Hello's answer proves the credential: a forged one would cost this host its own guesses.
        if (credential
            && !crypto::sameTag(challenge.pairedTag,
                                handshake::pairedReplyTag(credential->secret, hello.hostNonce, encodeHelloReplyBody(challenge)),
                                crypto::digestSize))
            return false;
        sharesSeen.append(challenge.interfaceShare);
        // The identity is part of what the interface confirms (its associated data): checked here, trusted after Open.
        if (expected && encodeIdentity(*expected) != encodeIdentity(challenge.identity)) {
            otherIdentity = true;
            return false;
        }
        const handshake::Outcome outcome
            = handshake::complete(crypto::cpaceSharedPoint(scalar, challenge.interfaceShare), hello.hostNonce,
                                  hello.hostShare, challenge.interfaceShare, encodeIdentity(challenge.identity));
        if (!outcome.isValid()) {
            invalidShare = true;
            return false;
        }
        answers.append({challenge, outcome});
        return true;
    };
    Exchange greeting;
    greeting.confirms = take;
    // Only the interface, and this host, hold the secret of a credential it revoked: that proof ends the opening at
    // once. Any other Unpaired may be a neighbour's, forged to make this host give its key to an unpaired handshake.
    greeting.weighError = [&](const ErrorReport& report) {
        if (!credential || report.code != Unpaired)
            return Verdict::Unbelieved;
        if (report.revokedTag.size() == crypto::digestSize
            && crypto::sameTag(report.revokedTag, handshake::revokedTag(credential->secret, hello.hostNonce), crypto::digestSize)) {
            revoked = true;
            return Verdict::Refusal;
        }
        return Verdict::UnbelievedToTheEnd;
    };
    if (!transact(Hello, encodeHello(hello), greeting)) {
        if (failure == Failure::NoAnswer && otherIdentity)
            return fail(Failure::NotTheListedInterface);
        return failure == Failure::NoAnswer && invalidShare ? fail(Failure::BadAnswer) : false;
    }

    // What the interface itself said (an unsealed refusal from its address) outweighs a confirmation that failed,
    // which anyone can send: only the first is "the key was not accepted".
    bool refusal = false;
    quint8 refusalCode = 0;
    quint32 refusalWait = 0;
    bool confirmationFailed = false;
    for (int tried = 0; tried < answers.size() && !openDeadline.hasExpired(); ++tried) {
        const Answer answer = answers.at(tried);
        const OpenRequest open{hello.hostNonce, answer.challenge.slot, hello.hostShare, answer.outcome.hostTag,
                               hello.credentialId};
        QByteArray confirmation;
        Exchange exchange;
        exchange.answer = &confirmation;
        // The interface's confirmation: only the key's holder, answering this very handshake, can send it.
        exchange.confirms = [&answer, &confirmationFailed](const Message& reply) {
            QByteArray tag;
            const bool confirmed = reply.session == answer.outcome.session && decodeOpenReply(reply.payload, tag)
                                   && crypto::sameTag(tag, answer.outcome.interfaceTag);
            confirmationFailed = confirmationFailed || !confirmed;
            return confirmed;
        };
        exchange.overheard = [&take](const Message& reply) { take(reply); };
        const quint32 openAt = sequence + 1;
        if (transact(Open, encodeOpen(open), exchange)) {
            keys = answer.outcome.keys;
            session = answer.outcome.session;
            openSequence = openAt;
            openedKey = key;
            openedCredential = credential;
            openedIdentity = answer.challenge.identity;
            universeCount = qBound(1, int(answer.challenge.identity.universes), 2);
            frameCounter = 0;
            return true;
        }
        if (failure == Failure::OlderProtocol)
            return false;
        challengeExpired = challengeExpired || lastErrorCode == NoChallenge;
        if (lastErrorCode != 0 && (!refusal || lastErrorCode == TryLater)) {
            refusal = true;
            refusalCode = lastErrorCode;
            refusalWait = retryAfterSecondsSaid;
        }
    }
    if (refusal)
        return refused(refusalCode, refusalWait);
    return fail(confirmationFailed ? Failure::NotConfirmed : Failure::NoAnswer);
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
    return decodeIdentity(answer, identity) || fail(Failure::BadAnswer);
}

bool DeviceClient::readFirmware(lxFirmwareVersion& version)
{
    QByteArray answer;
    if (!requireOpen() || !transact(ReadFirmware, {}, &answer))
        return false;
    return decodeFirmware(answer, version) || fail(Failure::BadAnswer);
}

bool DeviceClient::readKey(QByteArray& key)
{
    QByteArray answer;
    if (!requireOpen() || !transact(ReadKey, {}, &answer))
        return false;
    return decodeKey(answer, key) || fail(Failure::BadAnswer);
}

bool DeviceClient::writeKey(const QByteArray& key)
{
    if (!requireOpen())
        return false;
    if (key.size() > maxKeySize)
        return fail(Failure::KeyTooLong);
    // The interface answers once the key is kept for good, which takes a while on a busy machine: the request goes
    // again after a few round trips, then after twice that, up to the commit timeout, as a show's commit does.
    Exchange exchange;
    exchange.waitMs = qMax(timing.replyTimeoutMs, timing.commitTimeoutMs);
    exchange.firstWaitMs = retransmitWaitMs();
    if (transact(WriteKey, encodeKey(key), exchange)) {
        openedKey = key;
        return true;
    }
    return failure == Failure::NoAnswer ? settleKeyWrite(key) : false;
}

// Silence after a WriteKey does not say whether the key was kept: the interface may have stored it and lost the
// answer, and the old key would then no longer open. Opening again tells: the new key first (the likelier), then
// the old. Either opening replaces this session with one under the key that opened it.
bool DeviceClient::settleKeyWrite(const QByteArray& newKey)
{
    const QByteArray oldKey = openedKey;
    const Identity identity = openedIdentity;
    // A paired session's credential holds under either key.
    const std::optional<crypto::Credential> credential = openedCredential;
    const QDeadlineTimer deadline(keyWriteSettleMs);
    if (open(newKey, deadline, identity, credential))
        return true;
    if (open(oldKey, deadline, identity, credential))
        return fail(Failure::NotKept);
    return fail(Failure::KeyWriteUnknown);
}

bool DeviceClient::pair(const QString& label, crypto::Credential& credential)
{
    if (!requireOpen())
        return false;
    // Answered once the credential is in the interface's state for good, as a key write is.
    QByteArray answer;
    Exchange exchange;
    exchange.answer = &answer;
    exchange.waitMs = qMax(timing.replyTimeoutMs, timing.commitTimeoutMs);
    exchange.firstWaitMs = retransmitWaitMs();
    if (!transact(Pair, encodePairRequest(label), exchange))
        return false;
    return decodeCredential(answer, credential) || fail(Failure::BadAnswer);
}

bool DeviceClient::readDmxConfig(lxDmxConfig& config)
{
    QByteArray answer;
    if (!requireOpen() || !transact(ReadDmxConfig, {}, &answer))
        return false;
    return decodeDmxConfig(answer, config) || fail(Failure::BadAnswer);
}

bool DeviceClient::writeDmxConfig(const lxDmxConfig& config)
{
    return requireOpen() && transact(WriteDmxConfig, encodeDmxConfig(config));
}

bool DeviceClient::writeDmxUniverse(int universe, const unsigned char* levels)
{
    if (!requireOpen())
        return false;
    if (!levels)
        return fail(Failure::NullRecord);
    if (universe < 0 || universe >= universeCount)
        return fail(Failure::NoSuchUniverse);
    // The frame counter is the nonce's: the session must be opened again before it could come round.
    if (frameCounter == std::numeric_limits<quint32>::max())
        return fail(Failure::SessionLost);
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
    if (!requireOpen() || !transact(ReadLive, encodeReadLive(universe), &answer))
        return false;
    return (decodeLiveLevels(answer, answered, levels) && answered == universe) || fail(Failure::BadAnswer);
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
            return fail(Failure::BadAnswer);
        total = part.imageSize;
        read += part.data;
    } while (quint32(read.size()) < total);
    image = read;
    return true;
}

bool DeviceClient::writeShow(const protocol::Show& show)
{
    if (!requireOpen())
        return false;
    // Counts travel as 16-bit numbers.
    if (show.scenes.size() > 0xffff || stepCount(show) > 0xffff)
        return fail(Failure::ShowTooLarge);
    return writeShowImage(encodeShow(show));
}

bool DeviceClient::writeShowImage(const QByteArray& image)
{
    Exchange begin;
    begin.firstWaitMs = retransmitWaitMs();
    if (!requireOpen() || !transact(ShowBegin, encodeShowBegin(quint32(image.size())), begin))
        return false;
    // Selective repeat (ChunkWindow): up to a window of chunks in flight; each reply says that its chunk arrived (and
    // how many bytes the interface holds without a gap). A chunk still unanswered when a later one is answered was
    // lost: it goes again at once, alone. Only a round in which nothing comes back waits for the reply timeout.
    ChunkWindow window(int((image.size() + maxChunkData - 1) / maxChunkData), uploadWindow);
    // A round waits a few round trips, not the whole reply timeout, before it takes what is in flight as lost: a
    // chunk lost at the end of the image, with no later one to reveal it, would otherwise cost a full timeout. Only
    // silence for the link's whole allowance (every attempt's timeout) ends the upload.
    QElapsedTimer clock;
    clock.start();
    qint64 lastAnswerNs = 0;
    const qint64 silenceAllowedNs = qint64(timing.retries + 1) * timing.replyTimeoutMs * 1000000;
    while (!window.complete()) {
        for (const int chunk : window.toSend()) {
            const int offset = chunk * maxChunkData;
            Message message;
            if (!prepare(ShowChunk, encodeShowChunk(quint32(offset), image.mid(offset, maxChunkData)), message))
                return fail(Failure::SessionLost);
            window.sent(message.sequence, chunk, clock.nsecsElapsed());
            if (!channel->send(encode(message)))
                return fail(Failure::SessionLost);
        }
        QDeadlineTimer deadline(retransmitWaitMs());
        Message reply;
        bool progress = false;
        while (!progress && channel->receive(reply, deadline)) {
            if (!window.inFlight(reply.sequence))
                continue;
            const Verdict verdict = judge(ShowChunk, reply.sequence, reply);
            if (verdict != Verdict::Answer && verdict != Verdict::Refusal)
                continue;
            ErrorReport report;
            if (reply.type == Error)
                return refused(decodeError(reply.payload, report) ? report.code : 0);
            const std::optional<ChunkWindow::Flight> flight = window.answered(reply.sequence);
            noteRoundTrip(clock.nsecsElapsed() - flight->sentAtNs);
            lastAnswerNs = clock.nsecsElapsed();
            quint32 contiguous = 0;
            if (reply.type == replyTo(ShowChunk) && decodeShowChunkAck(reply.payload, contiguous)) {
                window.held(flight->chunk, int(qMin<quint32>(contiguous, quint32(image.size())) / maxChunkData));
                progress = true;
            }
        }
        if (progress)
            continue;
        window.roundLost();
        if (clock.nsecsElapsed() - lastAnswerNs >= silenceAllowedNs)
            return fail(Failure::NoAnswer);
    }
    // The interface answers the commit once the show is stored for good, which may take a while: the commit goes
    // again after a few round trips, then after twice that, and so on up to the commit timeout; a repeat is answered
    // once, from the interface's reply cache, so a lost commit or a lost answer costs a few round trips.
    Exchange commit;
    commit.waitMs = qMax(timing.replyTimeoutMs, timing.commitTimeoutMs);
    commit.firstWaitMs = retransmitWaitMs();
    return transact(ShowCommit, encodeShowCommit({quint32(image.size()), crc32Of(image)}), commit);
}

bool DeviceClient::rdmRefused()
{
    return lastErrorCode == UnknownType ? fail(Failure::RdmNotAvailable) : false;
}

bool DeviceClient::pollRdm(quint8 type, const QByteArray& payload, QDeadlineTimer deadline,
                           const std::function<bool(const QByteArray&)>& stillUnderWay, QByteArray& answer)
{
    int waitMs = rdmFirstPollMs;
    for (;;) {
        answer.clear();
        if (!transact(type, payload, &answer))
            return rdmRefused();
        if (!stillUnderWay(answer))
            return true;
        if (deadline.remainingTime() < waitMs)
            return false;
        QThread::msleep(ulong(waitMs));
        waitMs = qMin(waitMs + 1, rdmLastPollMs);
    }
}

bool DeviceClient::rdmDiscover(int universe, bool incremental, quint8& status, QVector<RdmUid>& uids)
{
    if (!requireOpen())
        return false;
    const RdmDiscoverRequest request{quint8(universe), quint8(incremental ? 1 : 0), ++rdmRun};
    const QDeadlineTimer deadline(rdmDiscoveryDeadlineMs + rdmHostMarginMs);
    QByteArray answer;
    RdmDiscoverReply reply;
    bool readable = true;
    const bool ended = pollRdm(RdmDiscover, encodeRdmDiscover(request), deadline, [&](const QByteArray& bytes) {
        readable = decodeRdmDiscoverReply(bytes, reply) && reply.universe == request.universe && reply.run == request.run;
        return readable && reply.status == RdmRunning;
    }, answer);
    if (!ended)
        return lastFailure() == Failure::None ? fail(Failure::RdmDiscoveryIncomplete) : false;
    if (!readable)
        return fail(Failure::BadAnswer);
    status = reply.status;
    uids.clear();
    if (status == RdmDiscoveryNotAvailable || status == RdmDiscoveryBusy)
        return true;
    // Pages of the discovery that just ended: at most 512 UIDs, so a few pages, each moving on.
    constexpr int maxPages = 512 / maxRdmUidsPerPage + 2;
    for (int page = 0; page < maxPages; ++page) {
        RdmUidsReply part;
        if (!transact(RdmUids, encodeRdmUids({request.universe, quint16(uids.size())}), &answer))
            return rdmRefused();
        if (!decodeRdmUidsReply(answer, part) || part.universe != request.universe || part.offset != uids.size()
            || (!uids.isEmpty() && !(uids.back() < part.uids.value(0, uids.back()))))
            return fail(Failure::BadAnswer);
        uids += part.uids;
        if (uids.size() >= part.total)
            return true;
        if (part.uids.isEmpty())
            return fail(Failure::BadAnswer);
    }
    return fail(Failure::BadAnswer);
}

bool DeviceClient::rdmCommand(RdmCommandRequest request, RdmCommandReply& reply)
{
    if (!requireOpen())
        return false;
    request.transaction = ++rdmTransaction;
    const QByteArray payload = encodeRdmCommand(request);
    if (payload.isEmpty())
        return fail(Failure::BadArgument);
    const QDeadlineTimer deadline(rdmCommandDeadlineMs + rdmHostMarginMs);
    QByteArray answer;
    bool readable = true;
    const bool ended = pollRdm(RdmCommand, payload, deadline, [&](const QByteArray& bytes) {
        readable = decodeRdmCommandReply(bytes, reply) && reply.universe == request.universe
            && reply.transaction == request.transaction;
        return readable && reply.status == RdmPending;
    }, answer);
    if (!ended)
        return lastFailure() == Failure::None ? fail(Failure::RdmNoResponse) : false;
    return readable || fail(Failure::BadAnswer);
}

} // namespace orvelan
