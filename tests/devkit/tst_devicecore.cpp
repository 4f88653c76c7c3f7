// The interface protocol end to end between DeviceClient and DeviceCore over an in-memory link.
#include "MemoryLink.h"
#include "Sessions.h"

#include "client/ChunkWindow.h"
#include "client/DeviceClient.h"
#include "protocol/Payloads.h"
#include "protocol/Records.h"

#include <QHash>
#include <QSet>
#include <QTest>
#include <QtEndian>

using namespace orvelan;
using namespace orvelan::protocol;

namespace {

Show initialShow(quint8 level = 0)
{
    Show show;
    show.device = {512, 0, 0, 0};
    for (int n = 1; n <= 2; ++n) {
        ShowScene scene;
        scene.header = {0, 0, quint8(n), quint8(n), quint8(n), 0, 0};
        for (int s = 0; s < n + 1; ++s) {
            lxStep step;
            step.paramA = 2000;
            step.paramB = 2000;
            std::fill(std::begin(step.channels), std::end(step.channels), level);
            scene.steps.push_back(step);
        }
        show.scenes.push_back(scene);
    }
    return show;
}

const ClientTiming fast{10, 3};

// A paired host's Hello, made by hand: its share from the paired password, its credential's id and hello tag.
HandHello pairedHandHello(const crypto::Credential& credential, const QByteArray& key)
{
    HandHello made = handHello(handshake::pairedPassword(credential.secret, key));
    made.hello.credentialId = credential.id;
    made.hello.tag = handshake::helloTag(credential.secret, made.hello.hostNonce, made.hello.hostShare);
    return made;
}

// What a core answers a paired Hello, then the Open that follows it (when the Hello was answered with a challenge).
struct PairedAttempt
{
    std::optional<Message> hello;
    std::optional<Message> open;
    HandSession session;
    // The error code of whichever was refused; 0 when it opened, -1 when something went unanswered.
    int refusal() const
    {
        const std::optional<Message>& last = open ? open : hello;
        if (!last)
            return -1;
        return last->type == Error ? int(quint8(last->payload.at(0))) : (session.number != 0 ? 0 : -1);
    }
};

PairedAttempt openPaired(DeviceCore& core, const crypto::Credential& credential, const QByteArray& key, int peer = 1,
                         quint32 firstSequence = 1, const PeerOrigin& origin = {})
{
    PairedAttempt attempt;
    const HandHello sent = pairedHandHello(credential, key);
    attempt.hello = core.handle(peer, request(Hello, 0, firstSequence, encodeHello(sent.hello)), origin);
    HelloReply challenge;
    if (!attempt.hello || attempt.hello->type != replyTo(Hello) || !decodeHelloReply(attempt.hello->payload, challenge))
        return attempt;
    const handshake::Outcome outcome = handOutcome(sent, challenge);
    attempt.open = core.handle(peer, request(Open, 0, firstSequence + 1,
                                             encodeOpen({sent.hello.hostNonce, challenge.slot, sent.hello.hostShare,
                                                         outcome.hostTag, credential.id})),
                               origin);
    QByteArray tag;
    if (attempt.open->type == replyTo(Open) && decodeOpenReply(attempt.open->payload, tag) && crypto::sameTag(tag, outcome.interfaceTag))
        attempt.session = {attempt.open->session, outcome.keys};
    return attempt;
}

// Pair asked in a session: the credential, invalid when refused.
crypto::Credential pairIn(DeviceCore& core, const HandSession& session, quint32 sequence, int peer = 1,
                          const QString& label = QStringLiteral("host"))
{
    crypto::Credential credential;
    const auto reply = opened(session, core.handle(peer, sealed(session, Pair, sequence, encodePairRequest(label))));
    if (reply && reply->type == replyTo(Pair))
        decodeCredential(reply->payload, credential);
    return credential;
}

// An unpaired open with the core's key, then Pair: how a host pairs the first time.
crypto::Credential pairNewHost(DeviceCore& core, int peer = 1, const QString& label = QStringLiteral("host"))
{
    const HandSession session = openHandSession(core, core.memory().key, peer, 1);
    return pairIn(core, session, 3, peer, label);
}

int errorCode(const std::optional<Message>& reply)
{
    return reply && reply->type == Error ? int(quint8(reply->payload.at(0))) : -1;
}

} // namespace

class DeviceCoreTest : public QObject
{
    Q_OBJECT

private slots:
    void everyRequestRoundTrips();
    void keyProof_data();
    void keyProof();
    void theKeyNeverCrossesOnOpen();
    void requestsNeedTheCurrentSession();
    void clientTakesOnlyItsOwnReply();
    void retriesAreAnsweredOnce();
    void unknownVersionAndTypeAreAnswered();
    void lostRepliesAreRetried();
    void uploadIsStoredExactly();
    void uploadSurvivesLostChunks_data();
    void uploadSurvivesLostChunks();
    void cutUploadLeavesThePreviousShow();
    void overCapacityShowIsRefused_data();
    void overCapacityShowIsRefused();
    void countsBeyondSixteenBitsAreRefusedBeforeSending();
    void liveFramesKeepTheNewest();
    void changesThatCannotBeKeptAreRefused_data();
    void changesThatCannotBeKeptAreRefused();
    void lostKeyWriteAnswerIsSettled_data();
    void lostKeyWriteAnswerIsSettled();
    void failedProofsBackOff();
    void guessBudgetHoldsOverAllSources();
    void hostChecksTheInterfaceConfirmation();
    void eachHandshakeOpensOnce();
    void replaysEndByTimeNotByTableSize();
    void noKeyAndNonceIsSealedTwice();
    void keyLengthIsHidden();
    void requestCountersNeverComeRound();
    void floodOfHellosLeavesNoState();
    void unsealedRefusalOfOpenIsNotBelieved();
    void unsealedEndOfSessionNeverCutsRetriesShort();
    void olderInterfaceIsNamed();
    void expiredChallengeStartsAgain();
    void chunkWindowRepeatsOnlyWhatWasLost();
    void anotherIdentityIsNotOpened();
    void pairingIssuesACredentialOnceKept();
    void pairingBookHoldsThirtyTwo();
    void pairedHelloChecks_data();
    void pairedHelloChecks();
    void pairedHellosArePaced();
    void pairedOpenHasABudgetOfItsOwn();
    void pairedOpenFollowsAPairedHello();
    void keyChangeRevokesEveryOtherHost_data();
    void keyChangeRevokesEveryOtherHost();
    void factoryResetRevokesEveryHost();
};

void DeviceCoreTest::everyRequestRoundTrips()
{
    DeviceIdentity identity;
    identity.firmware = {2, 1, 0, 200};
    identity.universes = 2;
    DeviceCore core(identity);
    DeviceClient client(std::make_unique<MemoryLink>(core), fast);

    QVERIFY(client.open(QByteArray()));
    QCOMPARE(client.universes(), 2);
    QVERIFY(core.sessionOpen());
    lxFirmwareVersion version{};
    QVERIFY(client.readFirmware(version));
    QCOMPARE((QList<int>{version.major, version.minor, version.revision, version.build}), (QList<int>{2, 1, 0, 200}));
    QVERIFY(client.writeKey("new key"));
    QCOMPARE(core.memory().key, QByteArray("new key"));
    QByteArray key;
    QVERIFY(client.readKey(key));
    QCOMPARE(key, QByteArray("new key"));
    QVERIFY(client.writeDmxConfig({1, 2, 3, 4}));
    lxDmxConfig config{};
    QVERIFY(client.readDmxConfig(config));
    QCOMPARE((QList<int>{config.breakTime, config.mabTime, config.period, config.delay}), (QList<int>{1, 2, 3, 4}));
    unsigned char levels[universeSize] = {};
    levels[0] = 255;
    levels[511] = 7;
    QVERIFY(client.writeDmxUniverse(1, levels));
    QCOMPARE(int(core.liveUniverse(1)[0]), 255);
    QCOMPARE(int(core.liveUniverse(1)[511]), 7);
    QVERIFY(client.writeShowImage(encodeShow(initialShow())));
    QCOMPARE(core.memory().showImage, encodeShow(initialShow()));
    QVERIFY(client.close());
    QVERIFY(!core.sessionOpen());
    QVERIFY(!client.readFirmware(version));
}

void DeviceCoreTest::keyProof_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("given");
    QTest::addColumn<bool>("opens");

    QTest::newRow("empty key") << QByteArray() << QByteArray() << true;
    QTest::newRow("key where none is set") << QByteArray() << QByteArray("x") << false;
    QTest::newRow("right key") << QByteArray("Stage-Left") << QByteArray("Stage-Left") << true;
    QTest::newRow("wrong case") << QByteArray("Stage-Left") << QByteArray("stage-left") << false;
    QTest::newRow("empty for a set key") << QByteArray("Stage-Left") << QByteArray() << false;
    QTest::newRow("256 bytes") << QByteArray(256, 'k') << QByteArray(256, 'k') << true;
}

void DeviceCoreTest::keyProof()
{
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, given);
    QFETCH(bool, opens);

    DeviceMemory memory = factoryMemory();
    memory.key = stored;
    DeviceCore core(DeviceIdentity{}, memory);
    QList<DeviceEvent::Kind> events;
    core.onEvent = [&](const DeviceEvent& event) { events.append(event.kind); };
    auto link = std::make_unique<MemoryLink>(core);
    MemoryLink* seen = link.get();
    DeviceClient client(std::move(link), fast);

    QCOMPARE(client.open(given), opens);
    // The host confirms first; the interface opens nothing on a confirmation that does not match.
    QCOMPARE(core.sessionOpen(), opens);
    QCOMPARE(seen->requests(Open), 1);
    QCOMPARE(events, QList<DeviceEvent::Kind>{opens ? DeviceEvent::SessionOpened : DeviceEvent::SessionRefused});
    if (!opens)
        QCOMPARE(client.lastFailure(), Failure::KeyRejected);
}

void DeviceCoreTest::theKeyNeverCrossesOnOpen()
{
    DeviceMemory memory = factoryMemory();
    memory.key = "a-long-secret-key";
    DeviceCore core(DeviceIdentity{}, memory);
    auto link = std::make_unique<MemoryLink>(core);
    MemoryLink* seen = link.get();
    DeviceClient client(std::move(link), fast);
    QVERIFY(client.open("a-long-secret-key"));
    for (const QByteArray& bytes : seen->sent)
        QVERIFY(!bytes.contains("a-long-secret-key"));
    for (const Message& reply : seen->delivered)
        QVERIFY(!reply.payload.contains("a-long-secret-key"));
    // Nor does it later: ReadKey and WriteKey travel sealed.
    QVERIFY(client.writeKey("another-secret-key"));
    QByteArray key;
    QVERIFY(client.readKey(key));
    QCOMPARE(key, QByteArray("another-secret-key"));
    for (const QByteArray& bytes : seen->sent)
        QVERIFY(!bytes.contains("another-secret-key"));
    for (const Message& reply : seen->delivered)
        QVERIFY(!reply.payload.contains("another-secret-key"));

    // The confirmation answers its own handshake only: the same Open from another sender, or with a made-up tag,
    // is refused.
    Message open;
    for (const QByteArray& bytes : seen->sent) {
        Message message;
        if (decode(bytes, message) == DecodeResult::Ok && message.type == Open)
            open = message;
    }
    const auto elsewhere = core.handle(7, request(Open, 0, open.sequence, open.payload), PeerOrigin{"10.0.0.7", 4000});
    QCOMPARE(int(elsewhere->type), int(Error));
    QCOMPARE(int(elsewhere->payload.at(0)), int(KeyRejected));
    QCOMPARE(core.sessionPeer(), 1);
    OpenRequest madeUp;
    QVERIFY(decodeOpen(open.payload, madeUp));
    madeUp.hostTag = QByteArray(crypto::confirmationSize, '\0');
    QCOMPARE(int(core.handle(1, request(Open, 0, open.sequence, encodeOpen(madeUp)))->payload.at(0)), int(KeyRejected));
    QCOMPARE(core.sessionPeer(), 1);
}

void DeviceCoreTest::requestsNeedTheCurrentSession()
{
    DeviceCore core(DeviceIdentity{});
    const auto outside = core.handle(1, request(ReadFirmware, 0, 1));
    QCOMPARE(int(outside->type), int(Error));
    QCOMPARE(int(outside->payload.at(0)), int(NoSession));

    DeviceClient first(std::make_unique<MemoryLink>(core, 1), fast);
    DeviceClient second(std::make_unique<MemoryLink>(core, 2), fast);
    QVERIFY(first.open({}));
    lxFirmwareVersion version{};
    QVERIFY(first.readFirmware(version));
    // A later open replaces the session: a host that vanished never locks the interface out.
    QVERIFY(second.open({}));
    QVERIFY(!first.readFirmware(version));
    QCOMPARE(int(first.lastError()), int(NoSession));
    QCOMPARE(first.lastFailure(), Failure::SessionLost);
    QVERIFY(second.readFirmware(version));

    // A made-up session number is refused too.
    const auto guessed = core.handle(1, request(ReadKey, 12345, 50));
    QCOMPARE(int(guessed->type), int(Error));

    // The session's own request, captured and sent from another peer, is somebody else's: refused, and the session
    // goes on.
    const HandSession current = openHandSession(core, {}, 2, 60);
    const auto borrowed = core.handle(3, sealed(current, WriteKey, 70, encodeKey("taken")));
    QCOMPARE(int(borrowed->type), int(Error));
    QCOMPARE(int(borrowed->payload.at(0)), int(NoSession));
    QCOMPARE(core.memory().key, QByteArray());
    QCOMPARE(int(opened(current, core.handle(2, sealed(current, ReadFirmware, 71)))->type), int(replyTo(ReadFirmware)));
}

void DeviceCoreTest::clientTakesOnlyItsOwnReply()
{
    DeviceCore core(DeviceIdentity{});
    auto link = std::make_unique<MemoryLink>(core);
    MemoryLink* memory = link.get();
    DeviceClient client(std::move(link), fast);
    QVERIFY(client.open({}));
    // Forged as well as they can be: sealed under the session's own reply key, so that only the checks of sequence,
    // type and version can keep them out.
    const crypto::SessionKeys keys = core.sessionKeys();
    memory->sealForged = [&](Message& reply) {
        crypto::seal(reply, keys.interfaceToHost, crypto::NonceKind::Reply, reply.sequence);
    };

    // Replies with another sequence number, or with the right one but to another request, of an unknown type or of
    // another version, go unnoticed.
    memory->forged = {request(replyTo(ReadFirmware), 0, 1, QByteArray("\x09\x09\x09\x09", 4)),
                      request(replyTo(ReadDmxConfig), 0, 0, QByteArray("\x07\x07\x07\x07", 4)),
                      request(0x7e, 0, 0, {}),
                      request(replyTo(ReadFirmware), 0, 0, QByteArray("\x08\x08\x08\x08", 4), 5)};
    lxFirmwareVersion version{};
    QVERIFY(client.readFirmware(version));
    QCOMPARE(int(version.major), 1);

    // Nothing but foreign replies: the call fails after its retries.
    memory->silent = true;
    const int before = memory->requests(ReadFirmware);
    memory->forged = {request(replyTo(ReadFirmware), 0, 12345, QByteArray("\x09\x09\x09\x09", 4))};
    QVERIFY(!client.readFirmware(version));
    QCOMPARE(memory->requests(ReadFirmware) - before, fast.retries + 1);
}

void DeviceCoreTest::retriesAreAnsweredOnce()
{
    DeviceCore core(DeviceIdentity{});
    int sessionsOpened = 0;
    int keysWritten = 0;
    core.onEvent = [&](const DeviceEvent& event) {
        sessionsOpened += event.kind == DeviceEvent::SessionOpened;
        keysWritten += event.kind == DeviceEvent::KeyWritten;
    };
    const HandHello sent = handHello({});
    const auto hello = core.handle(1, request(Hello, 0, 10, encodeHello(sent.hello)));
    QCOMPARE(core.handle(1, request(Hello, 0, 10, encodeHello(sent.hello)))->payload, hello->payload);
    HelloReply challenge;
    QVERIFY(decodeHelloReply(hello->payload, challenge));
    const handshake::Outcome outcome = handOutcome(sent, challenge);
    const QByteArray openPayload = encodeOpen({sent.hello.hostNonce, challenge.slot, sent.hello.hostShare, outcome.hostTag});
    const auto open = core.handle(1, request(Open, 0, 11, openPayload));
    const auto openAgain = core.handle(1, request(Open, 0, 11, openPayload));
    QCOMPARE(open->session, openAgain->session);
    QCOMPARE(open->payload, openAgain->payload);
    QVERIFY(open->session != 0);
    QCOMPARE(sessionsOpened, 1);

    HandSession hand{open->session, outcome.keys};
    QCOMPARE(int(opened(hand, core.handle(1, sealed(hand, WriteKey, 12, encodeKey("one"))))->type), int(replyTo(WriteKey)));
    QCOMPARE(int(opened(hand, core.handle(1, sealed(hand, WriteKey, 12, encodeKey("one"))))->type), int(replyTo(WriteKey)));
    QCOMPARE(keysWritten, 1);
    // A new sequence number is a new request.
    core.handle(1, sealed(hand, WriteKey, 13, encodeKey("two")));
    QCOMPARE(keysWritten, 2);
    QCOMPARE(core.memory().key, QByteArray("two"));

    // Only a retry under the same session is one: after a takeover the same sequence and type under the new
    // session's number is a new request, and this peer has no part in that session.
    const quint32 taken = openSession(core, 2, 500);
    HandSession borrowed = hand;
    borrowed.number = taken;
    const auto notARetry = core.handle(1, sealed(borrowed, WriteKey, 13, encodeKey("two")));
    QCOMPARE(int(notARetry->type), int(Error));
    QCOMPARE(int(notARetry->payload.at(0)), int(NoSession));
}

void DeviceCoreTest::unknownVersionAndTypeAreAnswered()
{
    DeviceCore core(DeviceIdentity{});
    const auto newer = core.handle(1, request(Hello, 0, 77, {}, 5));
    QVERIFY(newer.has_value());
    QCOMPARE(int(newer->version), 4);
    QCOMPARE(int(newer->type), int(Error));
    QCOMPARE(newer->sequence, 77u);
    QCOMPARE(int(newer->payload.at(0)), int(UnsupportedVersion));

    const auto unknown = core.handle(1, request(0x33, 0, 78));
    QCOMPARE(int(unknown->type), int(Error));
    QCOMPARE(int(unknown->payload.at(0)), int(UnknownType));
}

void DeviceCoreTest::lostRepliesAreRetried()
{
    DeviceCore core(DeviceIdentity{});
    int keysWritten = 0;
    core.onEvent = [&](const DeviceEvent& event) { keysWritten += event.kind == DeviceEvent::KeyWritten; };
    auto link = std::make_unique<MemoryLink>(core);
    MemoryLink* memory = link.get();
    DeviceClient client(std::move(link), fast);
    QVERIFY(client.open({}));
    memory->repliesToDrop = 2;
    QVERIFY(client.writeKey("retried"));
    QCOMPARE(memory->requests(WriteKey), 3);
    QCOMPARE(keysWritten, 1);
}

void DeviceCoreTest::uploadIsStoredExactly()
{
    DeviceCore core(DeviceIdentity{});
    DeviceClient client(std::make_unique<MemoryLink>(core), fast);
    QVERIFY(client.open({}));
    Show show = initialShow();
    show.device = {150, 224, 1, 2};
    show.scenes[0].header.dmxInChannel = 12;
    show.scenes[0].header.dmxInLevel = 200;
    show.scenes[1].header.paramA = -5;
    show.scenes[1].steps[2].channels[1023] = 99;
    show.scenes[1].steps[2].paramB = 1234;
    QVERIFY(client.writeShowImage(encodeShow(show)));

    Show stored;
    QCOMPARE(decodeShow(core.memory().showImage, stored), ShowCheck::Ok);
    QCOMPARE((QList<int>{stored.device.channelsU1, stored.device.channelsU2, stored.device.ioConfig, stored.device.defaultScene}),
             (QList<int>{150, 224, 1, 2}));
    QCOMPARE(stored.scenes.size(), show.scenes.size());
    for (size_t n = 0; n < show.scenes.size(); ++n) {
        const lxScene& a = stored.scenes[n].header;
        const lxScene& b = show.scenes[n].header;
        QCOMPARE((QList<int>{a.paramA, a.paramB, a.button, a.contact, a.remote, a.dmxInChannel, a.dmxInLevel}),
                 (QList<int>{b.paramA, b.paramB, b.button, b.contact, b.remote, b.dmxInChannel, b.dmxInLevel}));
        QCOMPARE(stored.scenes[n].steps.size(), show.scenes[n].steps.size());
        for (size_t s = 0; s < show.scenes[n].steps.size(); ++s) {
            const lxStep& x = stored.scenes[n].steps[s];
            const lxStep& y = show.scenes[n].steps[s];
            QCOMPARE(x.paramA, y.paramA);
            QCOMPARE(x.paramB, y.paramB);
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(x.channels), lxStepChannelCount),
                     QByteArray(reinterpret_cast<const char*>(y.channels), lxStepChannelCount));
        }
    }
}

void DeviceCoreTest::uploadSurvivesLostChunks_data()
{
    QTest::addColumn<int>("dropEvery");
    QTest::newRow("every 3rd request lost") << 3;
    QTest::newRow("every 5th request lost, in step with the last window") << 5;
    QTest::newRow("every 13th request lost") << 13;
}

void DeviceCoreTest::uploadSurvivesLostChunks()
{
    QFETCH(int, dropEvery);
    DeviceCore core(DeviceIdentity{});
    auto link = std::make_unique<MemoryLink>(core);
    MemoryLink* memory = link.get();
    DeviceClient client(std::move(link), fast);
    QVERIFY(client.open({}));
    Show show = initialShow(9);
    for (int extra = 0; extra < 20; ++extra)
        show.scenes[1].steps.push_back(lxStep{2000, extra, {}});
    const QByteArray image = encodeShow(show);
    memory->dropEvery = dropEvery;
    const bool written = client.writeShowImage(image);
    QVERIFY2(written, qPrintable(QStringLiteral("error %1 after %2 chunk requests").arg(client.lastError()).arg(memory->requests(ShowChunk))));
    QCOMPARE(core.memory().showImage, image);
    // More chunk requests than chunks: the lost ones went again, and only they: one loss costs one chunk.
    const int chunks = int((image.size() + maxChunkData - 1) / maxChunkData);
    QVERIFY(memory->requests(ShowChunk) > chunks);
    QVERIFY2(memory->requests(ShowChunk) <= chunks * dropEvery / (dropEvery - 1) + 2,
             qPrintable(QStringLiteral("%1 chunk requests for %2 chunks").arg(memory->requests(ShowChunk)).arg(chunks)));
}

void DeviceCoreTest::cutUploadLeavesThePreviousShow()
{
    DeviceCore core(DeviceIdentity{});
    int memoryChanges = 0;
    core.saveMemory = [&](const DeviceMemory&) { return ++memoryChanges > 0; };
    {
        DeviceClient client(std::make_unique<MemoryLink>(core), fast);
        QVERIFY(client.open({}));
        QVERIFY(client.writeShowImage(encodeShow(initialShow(1))));
    }
    const QByteArray previous = core.memory().showImage;
    QCOMPARE(memoryChanges, 1);

    // The link goes after a few chunks of a bigger show.
    auto link = std::make_unique<MemoryLink>(core);
    MemoryLink* memory = link.get();
    DeviceClient client(std::move(link), fast);
    QVERIFY(client.open({}));
    memory->requestsLeft = 3;
    QVERIFY(!client.writeShowImage(encodeShow(initialShow(2))));
    QCOMPARE(core.memory().showImage, previous);

    // A commit over a half-filled image is rejected, and changes nothing either.
    const QByteArray image = encodeShow(initialShow(3));
    const HandSession hand = openHandSession(core, {}, 9, 100);
    QCOMPARE(int(opened(hand, core.handle(9, sealed(hand, ShowBegin, 102, u32Bytes(quint32(image.size())))))->type), int(replyTo(ShowBegin)));
    QCOMPARE(int(opened(hand, core.handle(9, sealed(hand, ShowChunk, 103, u32Bytes(0) + image.left(maxChunkData))))->type), int(replyTo(ShowChunk)));
    // A chunk that would leave a gap is refused.
    QCOMPARE(int(opened(hand, core.handle(9, sealed(hand, ShowChunk, 104, u32Bytes(2048) + image.mid(2048, 10))))->type), int(Error));
    const auto commit = opened(hand, core.handle(9, sealed(hand, ShowCommit, 105, u32Bytes(quint32(image.size())) + u32Bytes(crc32Of(image)))));
    QCOMPARE(int(commit->type), int(Error));
    QCOMPARE(int(commit->payload.at(0)), int(ImageRejected));
    QCOMPARE(core.memory().showImage, previous);
    QCOMPARE(memoryChanges, 1);
}

void DeviceCoreTest::overCapacityShowIsRefused_data()
{
    QTest::addColumn<int>("scenes");
    QTest::addColumn<int>("stepsPerScene");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<int>("error");

    QTest::newRow("full capacity") << maxScenes << maxSteps / maxScenes << true << 0;
    QTest::newRow("one scene too many") << maxScenes + 1 << 0 << false << int(CapacityExceeded);
    QTest::newRow("steps beyond capacity") << 2 << maxSteps / 2 + 1 << false << int(CapacityExceeded);
}

void DeviceCoreTest::overCapacityShowIsRefused()
{
    QFETCH(int, scenes);
    QFETCH(int, stepsPerScene);
    QFETCH(bool, stored);
    QFETCH(int, error);

    DeviceCore core(DeviceIdentity{});
    DeviceClient client(std::make_unique<MemoryLink>(core), fast);
    QVERIFY(client.open({}));
    QVERIFY(client.writeShowImage(encodeShow(initialShow(5))));
    const QByteArray previous = core.memory().showImage;

    Show show;
    show.device = {512, 0, 0, 0};
    show.scenes.resize(size_t(scenes));
    for (ShowScene& scene : show.scenes)
        scene.steps.resize(size_t(stepsPerScene), lxStep{2000, 2000, {}});
    QCOMPARE(client.writeShowImage(encodeShow(show)), stored);
    if (stored) {
        QCOMPARE(core.memory().showImage, encodeShow(show));
    } else {
        QCOMPARE(int(client.lastError()), error);
        QCOMPARE(client.lastFailure(), Failure::ShowTooLarge);
        QCOMPARE(core.memory().showImage, previous);
    }
}

// The image's counts are 16 bits: a show with more scenes would be stored as another, so it never leaves the host.
void DeviceCoreTest::countsBeyondSixteenBitsAreRefusedBeforeSending()
{
    DeviceCore core(DeviceIdentity{});
    auto link = std::make_unique<MemoryLink>(core);
    MemoryLink* memory = link.get();
    DeviceClient client(std::move(link), fast);
    QVERIFY(client.open({}));
    QVERIFY(client.writeShow(initialShow(5)));
    const QByteArray previous = core.memory().showImage;
    QCOMPARE(previous, encodeShow(initialShow(5)));

    Show show;
    show.device = {512, 0, 0, 0};
    show.scenes.resize(0x10000);
    const auto sentBefore = memory->sent.size();
    QVERIFY(!client.writeShow(show));
    QCOMPARE(client.lastFailure(), Failure::ShowTooLarge);
    QCOMPARE(memory->sent.size(), sentBefore);
    QCOMPARE(core.memory().showImage, previous);
}

void DeviceCoreTest::liveFramesKeepTheNewest()
{
    DeviceIdentity identity;
    identity.universes = 1;
    DeviceCore core(identity);
    const HandSession hand = openHandSession(core, {}, 1, 1);
    auto frame = [&](quint32 counter, quint8 level, int universe = 0, quint32 frameSession = 0, int peer = 1) {
        HandSession as = hand;
        if (frameSession)
            as.number = frameSession;
        const QByteArray payload = QByteArray(1, char(universe)) + u32Bytes(counter) + QByteArray(universeSize, char(level));
        QVERIFY(!core.handle(peer, sealed(as, DmxFrame, counter, payload)).has_value());
    };
    frame(1, 10);
    frame(3, 30);
    frame(2, 20);                       // late: dropped
    frame(3, 31);                       // repeated counter: dropped
    frame(4, 40, 1);                    // no second universe here
    frame(5, 50, 0, hand.number + 1);   // another session
    frame(6, 55, 0, 0, 2);              // the session's own frame, but from another peer
    QCOMPARE(int(core.liveUniverse(0)[0]), 30);
    QCOMPARE(core.liveFramesAccepted(), 2u);
    frame(4, 70);
    QCOMPARE(int(core.liveUniverse(0)[511]), 70);
    // A frame whose counter in the header is not the one it was sealed with: dropped.
    Message moved = sealed(hand, DmxFrame, 9, QByteArray(1, '\0') + u32Bytes(9) + QByteArray(universeSize, char(90)));
    moved.sequence = 10;
    QVERIFY(!core.handle(1, moved).has_value());
    QCOMPARE(int(core.liveUniverse(0)[0]), 70);
    // Counters never come round within a session: after the last one, a small counter is no newer frame (its
    // nonce was used already), however the arithmetic wraps.
    frame(0xffffffffu, 80);
    frame(5, 90);
    frame(0, 95);
    QCOMPARE(int(core.liveUniverse(0)[0]), 80);
    QCOMPARE(core.lastLiveFrameCounter(), 0xffffffffu);
}

void DeviceCoreTest::lostKeyWriteAnswerIsSettled_data()
{
    QTest::addColumn<QString>("loss");
    QTest::addColumn<bool>("written");
    QTest::addColumn<int>("failure");
    QTest::addColumn<QByteArray>("keyHeld");
    // Every answer lost on the way back, the key stored: a success, and the client goes on under the new key.
    QTest::newRow("answers lost, key stored") << "answers" << true << int(Failure::None) << QByteArray("new");
    // Every request lost on the way there: nothing stored, and a failure that means the old key opens.
    QTest::newRow("requests lost, nothing stored") << "requests" << false << int(Failure::NotKept) << QByteArray("old");
    // Stored, then the interface goes silent: neither key can be shown to open, and the failure says so.
    QTest::newRow("stored, then silence") << "silence" << false << int(Failure::KeyWriteUnknown) << QByteArray("new");
}

// A key write whose answer does not come is never reported as a plain failure: the library opens the interface again
// to learn which key it holds, so that "failed" means the old key still opens.
void DeviceCoreTest::lostKeyWriteAnswerIsSettled()
{
    QFETCH(QString, loss);
    QFETCH(bool, written);
    QFETCH(int, failure);
    QFETCH(QByteArray, keyHeld);
    DeviceMemory memory = factoryMemory();
    memory.key = "old";
    DeviceCore core(DeviceIdentity{}, memory);
    auto link = std::make_unique<MemoryLink>(core);
    MemoryLink* wire = link.get();
    bool wrote = false;
    wire->onRequest = [&](const Message& request) {
        if (request.type == WriteKey) {
            wrote = true;
            wire->silent = loss == QLatin1String("requests");
            wire->repliesToDrop = loss == QLatin1String("requests") ? 0 : 1;
        } else {
            wire->silent = wrote && loss == QLatin1String("silence");
        }
    };
    DeviceClient client(std::move(link), fast);
    QVERIFY(client.open("old"));
    QCOMPARE(client.writeKey("new"), written);
    QCOMPARE(int(client.lastFailure()), failure);
    QCOMPARE(core.memory().key, keyHeld);
    // The write went again before the library turned to opening.
    QVERIFY(wire->requests(WriteKey) > 1);
    if (failure == int(Failure::KeyWriteUnknown))
        return;
    QVERIFY(client.isOpen());
    lxFirmwareVersion version{};
    QVERIFY(client.readFirmware(version));
    QByteArray readBack;
    QVERIFY(client.readKey(readBack));
    QCOMPARE(readBack, keyHeld);
}

void DeviceCoreTest::changesThatCannotBeKeptAreRefused_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("key") << "key";
    QTest::newRow("DMX timings") << "timings";
    QTest::newRow("show") << "show";
}

// The flash is full or gone: the host hears so, and the interface keeps all it had, in memory as on the next start.
void DeviceCoreTest::changesThatCannotBeKeptAreRefused()
{
    QFETCH(QString, change);
    DeviceMemory memory = factoryMemory();
    memory.key = "kept";
    DeviceCore core(DeviceIdentity{}, memory);
    const DeviceMemory before = core.memory();
    int saves = 0;
    core.saveMemory = [&](const DeviceMemory&) {
        ++saves;
        return false;
    };
    DeviceClient client(std::make_unique<MemoryLink>(core), fast);
    QVERIFY(client.open("kept"));
    bool done = true;
    if (change == QLatin1String("key"))
        done = client.writeKey("lost");
    else if (change == QLatin1String("timings"))
        done = client.writeDmxConfig({9, 9, 9, 9});
    else
        done = client.writeShowImage(encodeShow(initialShow(4)));
    QVERIFY(!done);
    QCOMPARE(saves, 1);
    QCOMPARE(int(client.lastError()), int(StorageFailed));
    QCOMPARE(client.lastFailure(), Failure::NotKept);
    QCOMPARE(core.memory().key, before.key);
    QCOMPARE(int(core.memory().dmxConfig.period), int(before.dmxConfig.period));
    QCOMPARE(core.memory().showImage, before.showImage);
    // The session goes on with the key it was opened with.
    lxFirmwareVersion version{};
    QVERIFY(client.readFirmware(version));
}

// Wrong keys tried from one address wait longer and longer, whatever port each comes from; once sources that
// failed before have used the second's budget, theirs wait too, but a host with no failure on record is always
// looked at.
void DeviceCoreTest::failedProofsBackOff()
{
    qint64 nowMs = 1000;
    DeviceMemory memory = factoryMemory();
    memory.key = "right";
    // A budget wide enough to stay out of the way: this test is about each source's own back-off.
    DeviceCore core(DeviceIdentity{}, memory, [&] { return nowMs; }, ProofBackOff{250, 8000, {1000, 1}});
    quint16 port = 20000;
    auto tryKey = [&](const QString& address, const QByteArray& key) {
        const PeerOrigin origin{address, ++port};
        const HandHello sent = handHello(key);
        const auto hello = core.handle(port, request(Hello, 0, 1, encodeHello(sent.hello)), origin);
        HelloReply challenge;
        decodeHelloReply(hello->payload, challenge);
        const handshake::Outcome outcome = handOutcome(sent, challenge);
        const auto open = core.handle(port, request(Open, 0, 2, encodeOpen({sent.hello.hostNonce, challenge.slot,
                                                                              sent.hello.hostShare, outcome.hostTag})),
                                      origin);
        return open->type == Error ? int(quint8(open->payload.at(0))) : 0;
    };
    const QString guesser = QStringLiteral("10.0.0.66");
    // A first mistake costs nothing: the right key opens at once.
    QCOMPARE(tryKey(guesser, "wrong"), int(KeyRejected));
    QCOMPARE(tryKey(guesser, "right"), 0);
    QCOMPARE(tryKey(guesser, "wrong"), int(KeyRejected));
    QCOMPARE(tryKey(guesser, "wrong"), int(KeyRejected));
    // Backing off: even the right key is not looked at until the delay has passed, from any port.
    nowMs += 100;
    QCOMPARE(tryKey(guesser, "right"), int(TryLater));
    nowMs += 150;
    QCOMPARE(tryKey(guesser, "wrong"), int(KeyRejected));
    nowMs += 250; // the third failure doubled the delay to 500 ms
    QCOMPARE(tryKey(guesser, "wrong"), int(TryLater));
    nowMs += 250;
    QCOMPARE(tryKey(guesser, "right"), 0);

}

// Wrong keys from every source together spend one budget: a burst of 10, then one a minute, however many addresses
// send them; a refused Open says how long to wait, and a restart (the memory kept, read back) gives nothing back.
void DeviceCoreTest::guessBudgetHoldsOverAllSources()
{
    qint64 nowMs = 5000;
    DeviceMemory memory = factoryMemory();
    memory.key = "4711";
    QList<DeviceMemory> kept;
    auto makeCore = [&](const DeviceMemory& from) {
        auto core = std::make_unique<DeviceCore>(DeviceIdentity{}, from, [&] { return nowMs; });
        core->saveMemory = [&](const DeviceMemory& changed) {
            kept.append(changed);
            return true;
        };
        return core;
    };
    std::unique_ptr<DeviceCore> core = makeCore(memory);
    quint16 port = 20000;
    // The Open's refusal code and, for TryLater, the seconds it says to wait.
    auto tryKey = [&](int address, const QByteArray& key) {
        const PeerOrigin origin{QStringLiteral("10.%1.%2.%3").arg(address >> 16).arg((address >> 8) & 255).arg(address & 255), ++port};
        const HandHello sent = handHello(key);
        const auto hello = core->handle(port, request(Hello, 0, 1, encodeHello(sent.hello)), origin);
        HelloReply challenge;
        decodeHelloReply(hello->payload, challenge);
        const handshake::Outcome outcome = handOutcome(sent, challenge);
        const auto open = core->handle(port, request(Open, 0, 2, encodeOpen({sent.hello.hostNonce, challenge.slot,
                                                                               sent.hello.hostShare, outcome.hostTag})),
                                       origin);
        ErrorReport report;
        if (open->type != Error || !decodeError(open->payload, report))
            return qMakePair(0, 0u);
        return qMakePair(int(report.code), report.retryAfterSeconds);
    };
    // 300 addresses, one guess each: ten are checked, the others are not looked at.
    int checked = 0;
    for (int n = 1; n <= 300; ++n)
        checked += tryKey(n, "0000").first == KeyRejected;
    QCOMPARE(checked, 10);
    // The right key from a new address waits too (until paired hosts skip the budget), and is told how long.
    const auto refused = tryKey(1000, "4711");
    QCOMPARE(refused.first, int(TryLater));
    QVERIFY2(refused.second >= 59 && refused.second <= 60, qPrintable(QString::number(refused.second)));
    // One more a minute, from whichever address.
    nowMs += 60000;
    QCOMPARE(tryKey(301, "0000").first, int(KeyRejected));
    QCOMPARE(tryKey(302, "0000").first, int(TryLater));
    // Restarted from what it kept: still spent, whatever time passes before it is up again.
    QVERIFY(!kept.isEmpty());
    QVERIFY(kept.last().wrongKeyDebtMs >= 10 * 60000);
    nowMs = 0;
    core = makeCore(kept.last());
    QCOMPARE(tryKey(303, "4711").first, int(TryLater));
    nowMs += 60000;
    QCOMPARE(tryKey(304, "4711").first, 0);
}

// An impostor without the key answers the Open as if it had accepted: the host must find out from the missing
// confirmation, whatever else the reply says.
void DeviceCoreTest::hostChecksTheInterfaceConfirmation()
{
    DeviceMemory memory = factoryMemory();
    memory.key = "impostor's own";
    DeviceCore core(DeviceIdentity{}, memory);
    auto link = std::make_unique<MemoryLink>(core);
    MemoryLink* wire = link.get();
    wire->forgeOnlyFor = Open;
    wire->forged = {request(replyTo(Open), 0x12345678, 0, crypto::randomBytes(crypto::confirmationSize))};
    DeviceClient client(std::move(link), fast);
    QVERIFY(!client.open("the real one"));
    QVERIFY(!client.isOpen());
    QCOMPARE(client.lastFailure(), Failure::KeyRejected);
}

// The Open that made a session, sent again once the session has ended, opens nothing: a listener cannot bring back a
// session whose requests it recorded.
void DeviceCoreTest::eachHandshakeOpensOnce()
{
    DeviceCore core(DeviceIdentity{});
    const HandHello sent = handHello({});
    HelloReply challenge;
    QVERIFY(decodeHelloReply(core.handle(1, request(Hello, 0, 10, encodeHello(sent.hello)))->payload, challenge));
    const handshake::Outcome outcome = handOutcome(sent, challenge);
    const QByteArray openPayload = encodeOpen({sent.hello.hostNonce, challenge.slot, sent.hello.hostShare, outcome.hostTag});
    QCOMPARE(int(core.handle(1, request(Open, 0, 11, openPayload))->type), int(replyTo(Open)));
    const HandSession hand{outcome.session, outcome.keys};
    QCOMPARE(int(opened(hand, core.handle(1, sealed(hand, WriteDmxConfig, 12, encodeDmxConfig({1, 1, 1, 1}))))->type),
             int(replyTo(WriteDmxConfig)));
    QVERIFY(opened(hand, core.handle(1, sealed(hand, Close, 13))));
    const auto replayedOpen = core.handle(1, request(Open, 0, 11, openPayload));
    QCOMPARE(int(replayedOpen->type), int(Error));
    QCOMPARE(int(replayedOpen->payload.at(0)), int(NoChallenge));
    QVERIFY(!core.sessionOpen());
    QVERIFY(!core.handle(1, sealed(hand, WriteDmxConfig, 12, encodeDmxConfig({1, 1, 1, 1}))).has_value());
}

// Over 10,000 opens across many challenge slots, every recorded Open is replayed again and again: while its
// challenge lives the interface still knows it opened, and after that the challenge itself has expired. No replay
// ever opens, replaces the session or brings old keys back, so no (key, nonce) pair is sealed twice however many
// opens come between. Only key holders fill the memory of opened handshakes; past its bound, opens wait for the
// next slot rather than forgetting one.
void DeviceCoreTest::replaysEndByTimeNotByTableSize()
{
    qint64 nowMs = 0;
    DeviceCore core(DeviceIdentity{}, factoryMemory(), [&] { return nowMs; });
    quint32 sequence = 1;
    // One full opening from peer 1; the Open's payload as a listener records it, and the Open's answer.
    auto openOnce = [&](QByteArray& recorded) {
        const HandHello sent = handHello({});
        HelloReply challenge;
        decodeHelloReply(core.handle(1, request(Hello, 0, ++sequence, encodeHello(sent.hello)))->payload, challenge);
        const handshake::Outcome outcome = handOutcome(sent, challenge);
        recorded = encodeOpen({sent.hello.hostNonce, challenge.slot, sent.hello.hostShare, outcome.hostTag});
        return *core.handle(1, request(Open, 0, ++sequence, recorded));
    };
    // True when the replay is refused as a used or expired challenge and the session stays as it was.
    auto replay = [&](const QByteArray& recorded) {
        const QByteArray keysBefore = core.sessionKeys().hostToInterface;
        const Message answer = *core.handle(1, request(Open, 0, ++sequence, recorded));
        return answer.type == Error && answer.payload.at(0) == char(NoChallenge) && core.sessionKeys().hostToInterface == keysBefore;
    };
    QSet<QByteArray> sessionKeys;
    QList<QByteArray> recorded;
    constexpr int opens = 10500;
    for (int n = 0; n < opens; ++n) {
        QByteArray open;
        const Message answer = openOnce(open);
        QCOMPARE(int(answer.type), int(replyTo(Open)));
        sessionKeys.insert(core.sessionKeys().hostToInterface);
        recorded.append(open);
        // The first Open, and the one 300 opens back (more than a slot's worth of others since), replayed.
        if (n % 50 == 0) {
            QVERIFY2(replay(recorded.first()), qPrintable(QString::number(n)));
            QVERIFY2(n < 300 || replay(recorded.at(n - 300)), qPrintable(QString::number(n)));
        }
        nowMs += 20; // 500 opens a slot: 1,000 within the challenges' lifetime
    }
    QCOMPARE(sessionKeys.size(), opens);
    // Past the bound within one slot: the next open waits, and nothing already opened is forgotten.
    nowMs += 2 * DeviceCore::challengeSlotMs;
    nowMs -= nowMs % DeviceCore::challengeSlotMs;
    int refused = 0;
    for (int n = 0; n < 1100; ++n) {
        QByteArray open;
        const Message answer = openOnce(open);
        if (n == 0)
            recorded = {open};
        if (answer.type == Error) {
            ErrorReport report;
            QVERIFY(decodeError(answer.payload, report));
            QCOMPARE(int(report.code), int(TryLater));
            QVERIFY(report.retryAfterSeconds >= 1 && report.retryAfterSeconds <= 10);
            ++refused;
        }
    }
    QCOMPARE(refused, 1100 - 1024);
    QVERIFY(replay(recorded.first()));
}

// Every message sealed by either side, across retries, replays after the session has ended and a takeover, is
// recorded by (session, direction, nonce): the same key and nonce never seal two different messages.
void DeviceCoreTest::noKeyAndNonceIsSealedTwice()
{
    DeviceCore core(DeviceIdentity{});
    QHash<QString, QByteArray> sealedBy;
    QStringList reused;
    auto note = [&](const std::optional<Message>& message, const char* direction) {
        if (!message || message->session == 0 || message->type == replyTo(Open) || (message->type == Error && message->payload.size() == 2))
            return;
        const QString pair = QStringLiteral("%1 %2 %3").arg(message->session).arg(QLatin1String(direction)).arg(message->sequence);
        const QByteArray bytes = encode(*message);
        if (sealedBy.contains(pair) && sealedBy.value(pair) != bytes)
            reused.append(pair);
        sealedBy.insert(pair, bytes);
    };
    auto send = [&](int peer, const Message& message) {
        note(message, "host");
        const auto reply = core.handle(peer, message);
        note(reply, "interface");
        return reply;
    };
    const HandSession first = openHandSession(core, {}, 1, 100);
    QVERIFY(first.number != 0);
    send(1, sealed(first, ReadKey, 102));
    send(1, sealed(first, ReadFirmware, 103));
    send(1, sealed(first, ReadFirmware, 103)); // a retry
    send(1, sealed(first, Close, 104));
    send(1, sealed(first, Close, 104));        // the Close retried
    send(1, sealed(first, ReadKey, 102));      // replays of the ended session
    send(1, sealed(first, ReadFirmware, 103));
    send(1, sealed(first, ReadFirmware, 105)); // a new request of the ended session: a sealed NoSession
    send(1, sealed(first, ReadFirmware, 105));
    const HandSession second = openHandSession(core, {}, 1, 200);
    send(1, sealed(second, ReadDmxConfig, 202));
    const HandSession third = openHandSession(core, {}, 2, 300); // takes over
    send(1, sealed(second, ReadDmxConfig, 202));
    send(1, sealed(second, ReadDmxConfig, 203));
    send(1, sealed(second, ReadDmxConfig, 203));
    send(2, sealed(third, ReadFirmware, 302));
    QVERIFY(sealedBy.size() >= 12);
    QVERIFY2(reused.isEmpty(), qPrintable(reused.join(QStringLiteral(", "))));
}

// ReadKey's sealed reply is as long for the empty key as for the longest.
void DeviceCoreTest::keyLengthIsHidden()
{
    QList<int> sizes;
    for (const QByteArray& key : {QByteArray(), QByteArray("k"), QByteArray(maxKeySize, 'k')}) {
        DeviceMemory memory = factoryMemory();
        memory.key = key;
        DeviceCore core(DeviceIdentity{}, memory);
        const HandSession hand = openHandSession(core, key);
        const auto reply = core.handle(1, sealed(hand, ReadKey, 3));
        QVERIFY(reply);
        sizes.append(int(reply->payload.size()));
        QByteArray read;
        QVERIFY(decodeKey(opened(hand, reply)->payload, read));
        QCOMPARE(read, key);
    }
    const int padded = keyPayloadSize + crypto::tagSize;
    QCOMPARE(sizes, (QList<int>{padded, padded, padded}));
}

// A session's request numbers are counted from its Open and stop before they could come round: the nonce of an
// early request is never reached again.
void DeviceCoreTest::requestCountersNeverComeRound()
{
    DeviceCore core(DeviceIdentity{});
    const quint32 base = 0xfffffff0;
    const HandSession hand = openHandSession(core, {}, 1, base - 1);
    auto answered = [&](quint32 sequence) { return opened(hand, core.handle(1, sealed(hand, ReadFirmware, sequence))).has_value(); };
    QVERIFY(answered(base + 1));
    QVERIFY(answered(base + 0x40000000));
    QVERIFY(answered(base + maxRequestsPerSession));
    QVERIFY(!answered(base + maxRequestsPerSession + 1));
    QVERIFY(!answered(base + 0xc0000000));
    QVERIFY(!answered(base + 2));
    QVERIFY(!answered(base + 1));
    QCOMPARE(core.replaysDropped(), 4u);
}

// Hellos from ten thousand senders between a host's Hello and its Open: the interface keeps nothing for them, so
// nothing of the host's is pushed out.
void DeviceCoreTest::floodOfHellosLeavesNoState()
{
    DeviceCore core(DeviceIdentity{});
    const PeerOrigin host{QStringLiteral("10.0.0.1"), 5000};
    const HandHello sent = handHello({});
    const auto hello = core.handle(1, request(Hello, 0, 1, encodeHello(sent.hello)), host);
    HelloReply challenge;
    QVERIFY(decodeHelloReply(hello->payload, challenge));
    const HelloRequest flood{QByteArray(crypto::nonceSize, 'f'), sent.hello.hostShare};
    for (int n = 0; n < 10000; ++n)
        core.handle(100 + n, request(Hello, 0, 1, encodeHello(flood)), PeerOrigin{QStringLiteral("10.0.3.%1").arg(n % 250), quint16(n)});
    const handshake::Outcome outcome = handOutcome(sent, challenge);
    const auto open = core.handle(1, request(Open, 0, 2, encodeOpen({sent.hello.hostNonce, challenge.slot, sent.hello.hostShare,
                                                                       outcome.hostTag})),
                                  host);
    QCOMPARE(int(open->type), int(replyTo(Open)));
    QCOMPARE(core.sessionPeer(), 1);
}

// Anyone can send an unsealed KeyRejected with the Open's sequence number: the host waits for the confirmed reply.
void DeviceCoreTest::unsealedRefusalOfOpenIsNotBelieved()
{
    DeviceMemory memory = factoryMemory();
    memory.key = "right";
    DeviceCore core(DeviceIdentity{}, memory);
    auto link = std::make_unique<MemoryLink>(core);
    link->forgeOnlyFor = Open;
    link->forged = {request(Error, 0, 0, encodeError(KeyRejected, Open))};
    DeviceClient client(std::move(link), fast);
    QVERIFY(client.open("right"));
    QVERIFY(core.sessionOpen());
}

// A session two sessions ago can only be told in the clear that it has ended. Anyone can send that, so it never cuts
// the retries short (a lost reply still comes on the next attempt); it only says why every attempt went unanswered.
void DeviceCoreTest::unsealedEndOfSessionNeverCutsRetriesShort()
{
    DeviceCore core(DeviceIdentity{});
    auto link = std::make_unique<MemoryLink>(core);
    MemoryLink* memory = link.get();
    DeviceClient client(std::move(link), fast);
    QVERIFY(client.open({}));
    memory->repliesToDrop = 1;
    memory->forged = {request(Error, 0, 0, encodeError(NoSession, ReadFirmware))};
    lxFirmwareVersion version{};
    QVERIFY(client.readFirmware(version));
    QCOMPARE(int(version.major), 1);

    memory->silent = true;
    const int before = memory->requests(ReadFirmware);
    memory->forged = {request(Error, 0, 0, encodeError(NoSession, ReadFirmware))};
    QVERIFY(!client.readFirmware(version));
    QCOMPARE(memory->requests(ReadFirmware) - before, fast.retries + 1);
    QCOMPARE(client.lastFailure(), Failure::SessionLost);
}

// An interface that still speaks version 3 answers version 4 with an Error in its own version: the host says so.
void DeviceCoreTest::olderInterfaceIsNamed()
{
    DeviceCore core(DeviceIdentity{});
    auto link = std::make_unique<MemoryLink>(core);
    link->silent = true;
    link->forged = {request(Error, 0, 0, encodeError(UnsupportedVersion, Hello), previousVersion)};
    DeviceClient client(std::move(link), fast);
    QVERIFY(!client.open({}));
    QCOMPARE(client.lastFailure(), Failure::OlderProtocol);
    QVERIFY(QByteArray(failureText(Failure::OlderProtocol)).contains("version 3"));
}

// A challenge whose slots have passed when the Open arrives gets NoChallenge; the host starts again with a fresh
// Hello and opens.
void DeviceCoreTest::expiredChallengeStartsAgain()
{
    qint64 nowMs = 5000;
    DeviceCore core(DeviceIdentity{}, factoryMemory(), [&] { return nowMs; });
    auto link = std::make_unique<MemoryLink>(core);
    MemoryLink* wire = link.get();
    bool delayed = false;
    wire->onRequest = [&](const Message& request) {
        if (request.type == Open && !delayed) {
            delayed = true;
            nowMs += 3 * DeviceCore::challengeSlotMs;
        }
    };
    DeviceClient client(std::move(link), fast);
    QVERIFY(client.open({}));
    QCOMPARE(wire->requests(Hello), 2);
    QCOMPARE(wire->requests(Open), 2);
}

// The upload's bookkeeping alone: a window of chunks in flight, a chunk answered after later ones were sent frees
// them as lost, and a held prefix counts as held.
void DeviceCoreTest::chunkWindowRepeatsOnlyWhatWasLost()
{
    ChunkWindow window(10, 4);
    QCOMPARE(window.toSend(), (QVector<int>{0, 1, 2, 3}));
    for (int chunk = 0; chunk < 4; ++chunk)
        window.sent(quint32(100 + chunk), chunk, chunk);
    QVERIFY(window.toSend().isEmpty());
    // The reply to chunk 2 arrives first: 0 and 1, sent before it, were lost and go again; 3 is still in flight.
    const auto flight = window.answered(102);
    QVERIFY(flight);
    QCOMPARE(flight->chunk, 2);
    QCOMPARE(flight->sentAtNs, qint64(2));
    window.held(2, 0);
    QVERIFY(!window.answered(100));
    QCOMPARE(window.toSend(), (QVector<int>{0, 1, 4}));
    window.sent(104, 0, 10);
    window.sent(105, 1, 11);
    window.sent(106, 4, 12);
    // The interface holds everything below chunk 5 without a gap: 0 to 4 are held, and every request sent before
    // this one is no longer in flight.
    QVERIFY(window.answered(106));
    window.held(4, 5);
    QVERIFY(!window.inFlight(103));
    QVERIFY(!window.inFlight(105));
    QCOMPARE(window.toSend(), (QVector<int>{5, 6, 7, 8}));
    for (int chunk = 5; chunk < 9; ++chunk)
        window.sent(quint32(102 + chunk), chunk, chunk);
    QVERIFY(window.toSend().isEmpty());
    // A silent round loses all in flight.
    window.roundLost();
    QCOMPARE(window.toSend(), (QVector<int>{5, 6, 7, 8}));
    window.held(9, 10);
    QVERIFY(window.complete());
    QVERIFY(window.toSend().isEmpty());
}

// Discovery listed one interface; another that holds the same key answers instead (a relay): the host opens nothing.
void DeviceCoreTest::anotherIdentityIsNotOpened()
{
    DeviceIdentity identity;
    identity.serial = 5;
    DeviceCore core(identity);
    DeviceClient client(std::make_unique<MemoryLink>(core), fast);
    const Identity listed{2, {1, 0, 0, 0}, 6};
    QVERIFY(!client.open({}, QDeadlineTimer(QDeadlineTimer::Forever), listed));
    QVERIFY(!core.sessionOpen());
    Identity itself = listed;
    itself.serial = 5;
    QVERIFY(client.open({}, QDeadlineTimer(QDeadlineTimer::Forever), itself));
}


// Pair answers with a credential only once it is kept; a paired open with it (and the key) opens, the key alone
// still opens unpaired, and a Pair from a session opened paired replaces that session's own credential.
void DeviceCoreTest::pairingIssuesACredentialOnceKept()
{
    DeviceMemory memory = factoryMemory();
    memory.key = "stage";
    DeviceCore core(DeviceIdentity{}, memory);
    qint64 wallMs = 1700000000000;
    core.wallClock = [&] { return wallMs; };
    bool storable = false;
    int saves = 0;
    core.saveMemory = [&](const DeviceMemory&) {
        ++saves;
        return storable;
    };
    const HandSession unpairedSession = openHandSession(core, "stage", 1, 1);
    QVERIFY(unpairedSession.number != 0);
    const auto refused = opened(unpairedSession, core.handle(1, sealed(unpairedSession, Pair, 3, encodePairRequest("ana@desk"))));
    QCOMPARE(errorCode(refused), int(StorageFailed));
    QCOMPARE(core.memory().pairings.count(), 0);
    QCOMPARE(saves, 1);
    const auto tooLong = opened(unpairedSession, core.handle(1, sealed(unpairedSession, Pair, 4, QByteArray(65, 'x'))));
    QCOMPARE(errorCode(tooLong), int(BadPayload));

    storable = true;
    const crypto::Credential credential = pairIn(core, unpairedSession, 5, 1, QStringLiteral("ana@desk"));
    QVERIFY(credential.isValid());
    QCOMPARE(core.memory().pairings.count(), 1);
    const Pairing* kept = core.memory().pairings.find(credential.id);
    QVERIFY(kept);
    QCOMPARE(kept->secret, credential.secret);
    QCOMPARE(kept->label, QStringLiteral("ana@desk"));
    QCOMPARE(kept->pairedMs, wallMs);

    // Its credential and the key open paired; the credential with another key does not; the key alone still opens.
    const PairedAttempt paired = openPaired(core, credential, "stage", 2, 1);
    QCOMPARE(paired.refusal(), 0);
    QCOMPARE(core.sessionPeer(), 2);
    QCOMPARE(openPaired(core, credential, "stag", 3, 1).refusal(), int(KeyRejected));
    QVERIFY(openHandSession(core, "stage", 4, 1).number != 0);
    QCOMPARE(openPaired(core, crypto::Credential{credential.id, crypto::randomBytes(32)}, "stage", 5, 1).refusal(), int(Unpaired));

    // Paired again from a paired session: a new credential, the old one revoked.
    const PairedAttempt again = openPaired(core, credential, "stage", 6, 1);
    QCOMPARE(again.refusal(), 0);
    wallMs += 1000;
    const crypto::Credential renewed = pairIn(core, again.session, 3, 6);
    QVERIFY(renewed.isValid());
    QVERIFY(renewed.id != credential.id);
    QCOMPARE(core.memory().pairings.count(), 1);
    QVERIFY(core.memory().pairings.findRevoked(credential.id));
    QCOMPARE(openPaired(core, credential, "stage", 7, 1).refusal(), int(Unpaired));
    QCOMPARE(openPaired(core, renewed, "stage", 8, 1).refusal(), 0);
}

// 32 hosts at most: a 33rd pairing revokes the one least recently used (opened), not the oldest.
void DeviceCoreTest::pairingBookHoldsThirtyTwo()
{
    DeviceCore core(DeviceIdentity{});
    qint64 wallMs = 1700000000000;
    core.wallClock = [&] { return wallMs; };
    QList<crypto::Credential> credentials;
    for (int n = 0; n < CredentialBook::maxActive; ++n) {
        wallMs += 1000;
        credentials.append(pairNewHost(core, n + 1));
        QVERIFY(credentials.last().isValid());
    }
    QCOMPARE(core.memory().pairings.count(), 32);
    wallMs += 1000;
    QCOMPARE(openPaired(core, credentials.first(), {}, 100, 1).refusal(), 0);
    wallMs += 1000;
    const crypto::Credential newest = pairNewHost(core, 101);
    QVERIFY(newest.isValid());
    QCOMPARE(core.memory().pairings.count(), 32);
    QVERIFY(core.memory().pairings.find(credentials.first().id));
    QVERIFY(!core.memory().pairings.find(credentials.at(1).id));
    QVERIFY(core.memory().pairings.findRevoked(credentials.at(1).id));
    QVERIFY(core.memory().pairings.find(newest.id));
}

// A paired Hello is answered with a challenge only when its id is held and its tag checks; otherwise it is a
// stranger's, told Unpaired, with proof when the id is one the interface revoked. A replayed one goes unanswered.
void DeviceCoreTest::pairedHelloChecks_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("answer"); // the reply's type, or -1 for none
    QTest::addColumn<int>("payloadSize");
    QTest::newRow("its own") << "none" << int(replyTo(Hello)) << 77;
    QTest::newRow("unknown id") << "unknown id" << int(Error) << 2;
    QTest::newRow("wrong tag") << "wrong tag" << int(Error) << 2;
    QTest::newRow("tag of another Hello") << "tag of another Hello" << int(Error) << 2;
    QTest::newRow("revoked id: with proof") << "revoked" << int(Error) << 34;
    QTest::newRow("replayed") << "replayed" << -1 << 0;
}

void DeviceCoreTest::pairedHelloChecks()
{
    QFETCH(QString, change);
    QFETCH(int, answer);
    QFETCH(int, payloadSize);
    DeviceCore core(DeviceIdentity{});
    crypto::Credential credential = pairNewHost(core);
    QVERIFY(credential.isValid());
    if (change == QLatin1String("revoked")) {
        const HandSession unpaired = openHandSession(core, {}, 2, 1);
        QVERIFY(opened(unpaired, core.handle(2, sealed(unpaired, WriteKey, 3, encodeKey({})))));
        QVERIFY(core.memory().pairings.findRevoked(credential.id));
    }
    HandHello sent = pairedHandHello(credential, {});
    if (change == QLatin1String("unknown id"))
        sent.hello.credentialId = crypto::randomBytes(credentialIdSize);
    if (change == QLatin1String("wrong tag"))
        sent.hello.tag = handshake::helloTag(crypto::randomBytes(32), sent.hello.hostNonce, sent.hello.hostShare);
    if (change == QLatin1String("tag of another Hello"))
        sent.hello.tag = pairedHandHello(credential, {}).hello.tag;
    if (change == QLatin1String("replayed"))
        QCOMPARE(int(core.handle(3, request(Hello, 0, 1, encodeHello(sent.hello)))->type), int(replyTo(Hello)));
    const auto reply = core.handle(3, request(Hello, 0, 2, encodeHello(sent.hello)));
    QCOMPARE(reply ? int(reply->type) : -1, answer);
    if (!reply)
        return;
    QCOMPARE(int(reply->payload.size()), payloadSize);
    if (answer != Error) {
        // The answer proves the credential: the reply tag over its first 45 bytes.
        QVERIFY(crypto::sameTag(reply->payload.mid(helloReplyBodySize),
                                handshake::pairedReplyTag(credential.secret, sent.hello.hostNonce, reply->payload.left(helloReplyBodySize)),
                                crypto::digestSize));
        return;
    }
    ErrorReport report;
    QVERIFY(decodeError(reply->payload, report));
    QCOMPARE(int(report.code), int(Unpaired));
    QCOMPARE(int(report.requestType), int(Hello));
    if (payloadSize == 34)
        QVERIFY(crypto::sameTag(report.revokedTag, handshake::revokedTag(credential.secret, sent.hello.hostNonce), crypto::digestSize));
}

// Each credential's paired Hellos: a burst of 16, then 4 a second, beyond which they go unanswered; another
// credential's are not held up by it.
void DeviceCoreTest::pairedHellosArePaced()
{
    qint64 nowMs = 1000;
    DeviceCore core(DeviceIdentity{}, factoryMemory(), [&] { return nowMs; });
    const crypto::Credential busy = pairNewHost(core, 1);
    const crypto::Credential other = pairNewHost(core, 2);
    const auto answered = [&](const crypto::Credential& credential) {
        const auto reply = core.handle(3, request(Hello, 0, 1, encodeHello(pairedHandHello(credential, {}).hello)));
        return reply && reply->type == replyTo(Hello);
    };
    int inBurst = 0;
    for (int n = 0; n < 40; ++n)
        inBurst += answered(busy);
    QCOMPARE(inBurst, 16);
    QCOMPARE(core.pairedHellosDropped(), 24u);
    QVERIFY(answered(other));
    nowMs += 249;
    QVERIFY(!answered(busy));
    nowMs += 1;
    QVERIFY(answered(busy));
    QVERIFY(!answered(busy));
    nowMs += 1000;
    int inASecond = 0;
    for (int n = 0; n < 10; ++n)
        inASecond += answered(busy);
    QCOMPARE(inASecond, 4);
}

// Wrong proofs with a credential are charged to that credential alone (a burst of 10, then one a minute): the shared
// guess budget is neither asked nor charged, so that a paired host opens while strangers have spent it.
void DeviceCoreTest::pairedOpenHasABudgetOfItsOwn()
{
    qint64 nowMs = 5000;
    DeviceMemory memory = factoryMemory();
    memory.key = "4711";
    DeviceCore core(DeviceIdentity{}, memory, [&] { return nowMs; });
    const crypto::Credential credential = pairNewHost(core, 1);
    QVERIFY(credential.isValid());
    // Strangers spend the shared budget, each from an address of its own.
    for (int n = 0; n < 12; ++n) {
        const PeerOrigin origin{QStringLiteral("10.0.1.%1").arg(n), 5000};
        const HandHello sent = handHello("0000");
        HelloReply challenge;
        QVERIFY(decodeHelloReply(core.handle(100 + n, request(Hello, 0, 1, encodeHello(sent.hello)), origin)->payload, challenge));
        core.handle(100 + n, request(Open, 0, 2, encodeOpen({sent.hello.hostNonce, challenge.slot, sent.hello.hostShare,
                                                             handOutcome(sent, challenge).hostTag})), origin);
    }
    QCOMPARE(core.wrongKeysChecked(), 10u);
    QCOMPARE(errorCode(core.handle(200, request(Open, 0, 2, encodeOpen({crypto::randomBytes(32), quint32(nowMs / DeviceCore::challengeSlotMs + 1),
                                                                         crypto::randomBytes(32), QByteArray(64, 't')})))),
             int(TryLater));
    const qint64 debtBefore = core.memory().wrongKeyDebtMs;
    QCOMPARE(openPaired(core, credential, "4711", 2, 1).refusal(), 0);

    // The credential with wrong keys: ten are looked at, then TryLater, with nothing charged to the shared budget.
    int rejected = 0;
    for (int n = 0; n < 12; ++n)
        rejected += openPaired(core, credential, "0000", 3, 1).refusal() == KeyRejected;
    QCOMPARE(rejected, 10);
    QCOMPARE(core.pairedProofsRejected(), 10u);
    QCOMPARE(core.wrongKeysChecked(), 10u);
    QCOMPARE(core.memory().wrongKeyDebtMs, debtBefore);
    const PairedAttempt waiting = openPaired(core, credential, "4711", 4, 1);
    QCOMPARE(waiting.refusal(), int(TryLater));
    ErrorReport report;
    QVERIFY(decodeError(waiting.open->payload, report));
    QVERIFY2(report.retryAfterSeconds >= 59 && report.retryAfterSeconds <= 60, qPrintable(QString::number(report.retryAfterSeconds)));
    // Another paired host is not held up by it.
    nowMs += 60000;
    QCOMPARE(openPaired(core, credential, "4711", 5, 1).refusal(), 0);
}

// A paired Open must follow a paired Hello of its own credential, from the same sender, and a wrong proof ends that
// Hello's part: a recording of a Hello buys one charge at most. Neither an unknown credential nor an Open without
// its Hello costs the budget anything.
void DeviceCoreTest::pairedOpenFollowsAPairedHello()
{
    qint64 nowMs = 5000;
    DeviceCore core(DeviceIdentity{}, factoryMemory(), [&] { return nowMs; });
    const crypto::Credential credential = pairNewHost(core, 1);
    const PeerOrigin host{QStringLiteral("10.0.0.2"), 4000};
    const HandHello sent = pairedHandHello(credential, {});
    HelloReply challenge;
    QVERIFY(decodeHelloReply(core.handle(2, request(Hello, 0, 1, encodeHello(sent.hello)), host)->payload, challenge));
    const handshake::Outcome outcome = handOutcome(sent, challenge);
    const OpenRequest rightOpen{sent.hello.hostNonce, challenge.slot, sent.hello.hostShare, outcome.hostTag, credential.id};

    // An unknown credential, an Open no paired Hello came before (an unpaired Hello's nonce), a wrong slot.
    OpenRequest unknown = rightOpen;
    unknown.credentialId = crypto::randomBytes(credentialIdSize);
    QCOMPARE(errorCode(core.handle(2, request(Open, 0, 2, encodeOpen(unknown)), host)), int(KeyRejected));
    QCOMPARE(core.wrongKeysChecked(), 0u);
    const HandHello stranger = handHello(handshake::pairedPassword(credential.secret, {}));
    core.handle(2, request(Hello, 0, 3, encodeHello(stranger.hello)), host);
    OpenRequest withoutHello = rightOpen;
    withoutHello.hostNonce = stranger.hello.hostNonce;
    QCOMPARE(errorCode(core.handle(2, request(Open, 0, 4, encodeOpen(withoutHello)), host)), int(NoChallenge));
    QCOMPARE(core.admit(request(Open, 0, 4, encodeOpen(withoutHello))), DeviceCore::Admission::Stranger);
    QCOMPARE(core.pairedProofsRejected(), 0u);

    // The right Open is a paired host's to the server, and opens.
    QCOMPARE(core.admit(request(Open, 0, 5, encodeOpen(rightOpen))), DeviceCore::Admission::Paired);
    // From another sender it proves nothing, is charged once, and its Hello's part is over.
    OpenRequest forged = rightOpen;
    forged.hostTag = QByteArray(crypto::confirmationSize, 'f');
    QCOMPARE(errorCode(core.handle(7, request(Open, 0, 5, encodeOpen(forged)), PeerOrigin{QStringLiteral("10.0.0.7"), 4000})),
             int(KeyRejected));
    QCOMPARE(core.pairedProofsRejected(), 1u);
    QCOMPARE(errorCode(core.handle(7, request(Open, 0, 6, encodeOpen(forged)), PeerOrigin{QStringLiteral("10.0.0.7"), 4000})),
             int(NoChallenge));
    QCOMPARE(errorCode(core.handle(2, request(Open, 0, 5, encodeOpen(rightOpen)), host)), int(NoChallenge));
    QCOMPARE(core.pairedProofsRejected(), 1u);
    QCOMPARE(core.sessionPeer(), 1);
    // A fresh Hello and its Open do open.
    QCOMPARE(openPaired(core, credential, {}, 2, 10, host).refusal(), 0);
}

// A new key revokes every other host's credential; the host that wrote it keeps its own when its session was opened
// paired (an unpaired writer keeps none, and pairs again). Revoked hosts are told so with proof.
void DeviceCoreTest::keyChangeRevokesEveryOtherHost_data()
{
    QTest::addColumn<bool>("writerPaired");
    QTest::newRow("written in a paired session") << true;
    QTest::newRow("written in an unpaired session") << false;
}

void DeviceCoreTest::keyChangeRevokesEveryOtherHost()
{
    QFETCH(bool, writerPaired);
    DeviceCore core(DeviceIdentity{});
    const crypto::Credential writer = pairNewHost(core, 1);
    const crypto::Credential other = pairNewHost(core, 2);
    QCOMPARE(core.memory().pairings.count(), 2);
    const HandSession session = writerPaired ? openPaired(core, writer, {}, 3, 1).session : openHandSession(core, {}, 3, 1);
    QVERIFY(session.number != 0);
    QCOMPARE(int(opened(session, core.handle(3, sealed(session, WriteKey, 3, encodeKey("new key"))))->type), int(replyTo(WriteKey)));
    QCOMPARE(core.memory().pairings.count(), writerPaired ? 1 : 0);
    QCOMPARE(bool(core.memory().pairings.find(writer.id)), writerPaired);
    QCOMPARE(openPaired(core, writer, "new key", 4, 1).refusal(), writerPaired ? 0 : int(Unpaired));
    const PairedAttempt revoked = openPaired(core, other, "new key", 5, 1);
    QCOMPARE(revoked.refusal(), int(Unpaired));
    QCOMPARE(int(revoked.hello->payload.size()), 34);
}

// A factory reset keeps the serial and revokes every credential, so that each host learns so with proof.
void DeviceCoreTest::factoryResetRevokesEveryHost()
{
    DeviceMemory memory = factoryMemory();
    memory.key = "old";
    memory.serial = 0x0011aabb;
    DeviceCore before(DeviceIdentity{}, memory);
    const crypto::Credential first = pairNewHost(before, 1);
    const crypto::Credential second = pairNewHost(before, 2);
    const DeviceMemory reset = factoryReset(before.memory());
    QCOMPARE(reset.serial, 0x0011aabbu);
    QCOMPARE(reset.key, QByteArray());
    QCOMPARE(reset.pairings.count(), 0);
    DeviceCore after(DeviceIdentity{}, reset);
    for (const crypto::Credential& credential : {first, second}) {
        const PairedAttempt attempt = openPaired(after, credential, {}, 3, 1);
        QCOMPARE(attempt.refusal(), int(Unpaired));
        ErrorReport report;
        QVERIFY(decodeError(attempt.hello->payload, report));
        QCOMPARE(report.revokedTag.size(), 32);
    }
}

QTEST_APPLESS_MAIN(DeviceCoreTest)
#include "tst_devicecore.moc"
