// Hand-made bad inputs, each with its expected handling: on the interface's side, and on the host's.
#include "MemoryLink.h"
#include "Sessions.h"

#include "client/DeviceClient.h"
#include "client/UdpLink.h"
#include "core/DeviceCore.h"
#include "protocol/Message.h"
#include "protocol/Protocol.h"
#include "protocol/Records.h"

#include <QTest>
#include <QUdpSocket>
#include <QtEndian>

using namespace orvelan;
using namespace orvelan::protocol;

namespace {

// Builds datagrams with one deliberate fault and checks how each end of the protocol answers. For
// the interface, a fresh core gets an opened session, the chosen case makes its bytes from that
// session, and interfaceHandles reduces the outcome to a short text compared with the table. For
// the host, a client opens a session over an in-memory link, which then falls silent and delivers
// one forged reply. The stage at which a message is altered decides what is tested: before
// sealing, between sealing and encoding, or on the finished bytes, where the checksum may need
// recomputing.
QByteArray withCrc(QByteArray frame)
{
    // Recomputes the checksum after a deliberate change, so that only the change itself is wrong.
    frame.chop(4);
    return frame + u32Bytes(crc32Of(frame));
}

// What the interface does with one datagram: "dropped", "error N" or "reply".
// What the interface makes of a datagram from the session's own peer; its reply opened where it is sealed.
QString interfaceHandles(DeviceCore& core, const HandSession& session, const QByteArray& datagram)
{
    Message request;
    // A frame refused here never reaches the core. The row for another protocol version expects an
    // error reply, so such a frame has to pass decode and be refused by handle.
    if (decode(datagram, request) != DecodeResult::Ok)
        return QStringLiteral("dropped");
    std::optional<Message> reply = core.handle(1, request);
    if (!reply)
        return QStringLiteral("dropped");
    // A reply that does not open stays as it came, so that errors sent without a seal, as for a
    // wrong session, can still be read below.
    if (const auto open = opened(session, reply))
        reply = open;
    // The error number is the first payload byte, read as unsigned so that codes from 128 up would
    // not turn negative.
    if (reply->type == Error)
        return QStringLiteral("error %1").arg(int(quint8(reply->payload.at(0))));
    return QStringLiteral("reply");
}

QByteArray sealedBytes(const HandSession& session, quint8 type, quint32 sequence, const QByteArray& payload = {})
{
    return encode(sealed(session, type, sequence, payload));
}

} // namespace

// Qt Test runs the private slots as tests and pairs each function with the one of the same name
// ending in _data, calling it once per row. Each row therefore starts from a new core and shares
// nothing with the others.
class BadInputTest : public QObject
{
    Q_OBJECT

private slots:
    void interfaceSide_data();
    void interfaceSide();
    void hostSide_data();
    void hostSide();
    void replyFromAnotherPeerIsIgnored();
};


void BadInputTest::interfaceSide_data()
{
    // Column names and types must match the QFETCH calls in interfaceSide. The row title is only
    // for the test output; kind selects the branch.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");

    QTest::newRow("valid request") << "valid" << "reply";
    QTest::newRow("truncated") << "truncated" << "dropped";
    QTest::newRow("bad CRC") << "bad crc" << "dropped";
    QTest::newRow("wrong magic") << "wrong magic" << "dropped";
    QTest::newRow("other protocol version") << "another version" << "error 1";
    QTest::newRow("length field beyond the maximum") << "oversize" << "dropped";
    QTest::newRow("length field disagrees") << "length mismatch" << "dropped";
    QTest::newRow("unknown type") << "unknown type" << "error 2";
    // Without a valid session the answer is error 3, in contrast to the unsealed request inside a
    // valid session further down, which gets no answer.
    QTest::newRow("no session") << "no session" << "error 3";
    QTest::newRow("wrong session") << "wrong session" << "error 3";
    QTest::newRow("key above 256 bytes") << "long key" << "error 5";
    QTest::newRow("timing record of 3 bytes") << "short config" << "error 5";
    QTest::newRow("open without a challenge") << "open unchallenged" << "error 6";
    QTest::newRow("chunk with a gap") << "chunk gap" << "error 7";
    QTest::newRow("image beyond the capacity") << "huge image" << "error 9";
    QTest::newRow("image with too many scenes") << "too many scenes" << "error 9";
    QTest::newRow("image with a bad checksum") << "image crc" << "error 8";
    QTest::newRow("live frame of another session") << "foreign frame" << "dropped";
    QTest::newRow("sealed under another key") << "other key" << "dropped";
    QTest::newRow("one bit of the sealed payload flipped") << "bit flipped" << "dropped";
    QTest::newRow("header changed under the seal") << "header changed" << "dropped";
    QTest::newRow("not sealed") << "plain" << "dropped";
    QTest::newRow("an older request replayed") << "replayed" << "dropped";
}

void BadInputTest::interfaceSide()
{
    QFETCH(QString, kind);
    QFETCH(QString, expected);

    // The braces matter: with round brackets this line would declare a function instead of a core.
    DeviceCore core(DeviceIdentity{});
    const HandSession hand = openHandSession(core, {});
    const quint32 session = hand.number;
    QVERIFY(session != 0);
    const QByteArray firmware = sealedBytes(hand, ReadFirmware, 10);
    QByteArray input;
    if (kind == QLatin1String("valid")) {
        input = firmware;
    } else if (kind == QLatin1String("truncated")) {
        // Cuts into the four checksum bytes at the end, leaving one of them.
        input = firmware.left(firmware.size() - 3);
    } else if (kind == QLatin1String("bad crc")) {
        input = firmware;
        input[input.size() - 1] = char(input.at(input.size() - 1) ^ 0x01);
    } else if (kind == QLatin1String("wrong magic")) {
        // The copy is needed because replace changes the array in place. The new checksum leaves
        // the first four bytes as the reason for refusal.
        input = withCrc(QByteArray(firmware).replace(0, 4, "ORVX"));
    } else if (kind == QLatin1String("another version")) {
        input = withCrc(QByteArray(firmware).replace(4, 1, QByteArray(1, char(version + 1))));
    } else if (kind == QLatin1String("oversize")) {
        // The length field is the two bytes at offset 14, high byte first: 0x04b1 is 1201.
        input = withCrc(QByteArray(firmware).replace(14, 2, QByteArray::fromHex("04b1")) + QByteArray(1201, 'x'));
    } else if (kind == QLatin1String("length mismatch")) {
        input = withCrc(QByteArray(firmware).replace(14, 2, QByteArray::fromHex("0002")));
    } else if (kind == QLatin1String("unknown type")) {
        // Sent unsealed, yet expected to be answered with error 2, so the type has to be judged
        // before the seal.
        input = encode(0x42, session, 10);
    } else if (kind == QLatin1String("no session")) {
        input = encode(ReadKey, 0, 10);
    } else if (kind == QLatin1String("wrong session")) {
        // XOR with a nonzero constant gives a number that differs from the real session, whatever
        // that is.
        input = encode(ReadKey, session ^ 0x5a5a5a5a, 10);
    } else if (kind == QLatin1String("long key")) {
        // One byte over the limit of 256, and properly sealed so that the size check is what
        // refuses it.
        input = sealedBytes(hand, WriteKey, 10, QByteArray(257, 'k'));
    } else if (kind == QLatin1String("short config")) {
        input = sealedBytes(hand, WriteDmxConfig, 10, QByteArray(3, '\x01'));
    } else if (kind == QLatin1String("open unchallenged")) {
        // An Open for a challenge the interface never gave (slot 0 is none).
        Message open;
        // Encoded and decoded again because handle takes a Message, not bytes.
        decode(encode(Open, 0, 3, encodeOpen({QByteArray(32, 'n'), 0, QByteArray(32, 's'), QByteArray(64, 't')})), open);
        const auto reply = core.handle(2, open);
        QCOMPARE(QStringLiteral("error %1").arg(int(quint8(reply->payload.at(0)))), expected);
        return;
    } else if (kind == QLatin1String("chunk gap")) {
        QCOMPARE(interfaceHandles(core, hand, sealedBytes(hand, ShowBegin, 10, u32Bytes(4000))), QStringLiteral("reply"));
        // Nothing has been received yet, so a chunk starting at 2048 leaves bytes 0 to 2047
        // missing, although it lies within the announced 4000.
        input = sealedBytes(hand, ShowChunk, 11, u32Bytes(2048) + QByteArray(100, 'x'));
    } else if (kind == QLatin1String("huge image")) {
        input = sealedBytes(hand, ShowBegin, 10, u32Bytes(quint32(maxShowImageSize() + 1)));
    } else if (kind == QLatin1String("too many scenes") || kind == QLatin1String("image crc")) {
        Show show;
        show.device = {512, 0, 0, 0};
        // One scene more than allowed, or a single one when only the checksum is to be wrong.
        show.scenes.resize(kind == QLatin1String("too many scenes") ? size_t(maxScenes + 1) : 1);
        const QByteArray image = encodeShow(show);
        QCOMPARE(interfaceHandles(core, hand, sealedBytes(hand, ShowBegin, 10, u32Bytes(quint32(image.size())))), QStringLiteral("reply"));
        QCOMPARE(interfaceHandles(core, hand, sealedBytes(hand, ShowChunk, 11, u32Bytes(0) + image)), QStringLiteral("reply"));
        // With too many scenes the checksum is right, so the commit is refused for the content; in
        // the other case one flipped bit makes it wrong. Begin and chunk must succeed first in
        // both.
        const quint32 crc = kind == QLatin1String("image crc") ? crc32Of(image) ^ 1 : crc32Of(image);
        input = sealedBytes(hand, ShowCommit, 12, u32Bytes(quint32(image.size())) + u32Bytes(crc));
    } else if (kind == QLatin1String("foreign frame")) {
        HandSession other = hand;
        // The keys stay the same and only the number differs. Were the frame taken, the last check
        // would find 0x7f, that is 127, in universe 0.
        other.number = session + 1;
        input = sealedBytes(other, DmxFrame, 1, QByteArray(1, '\0') + u32Bytes(1) + QByteArray(512, '\x7f'));
    } else if (kind == QLatin1String("other key")) {
        HandSession other = hand;
        other.keys.hostToInterface = QByteArray(32, 'k');
        input = sealedBytes(other, WriteKey, 10, encodeKey("taken"));
    } else if (kind == QLatin1String("bit flipped")) {
        Message message = sealed(hand, WriteKey, 10, encodeKey("taken"));
        // Changed after sealing but before encoding, so the checksum fits and only the seal can
        // reveal it.
        message.payload[2] = char(message.payload.at(2) ^ 0x04);
        input = encode(message);
    } else if (kind == QLatin1String("header changed")) {
        Message message = sealed(hand, WriteKey, 10, encodeKey("taken"));
        // Sealed with sequence 10, sent as 11: the payload is intact, so this shows that the seal
        // covers the header too.
        message.sequence = 11;
        input = encode(message);
    } else if (kind == QLatin1String("plain")) {
        input = encode(WriteKey, session, 10, encodeKey("taken"));
    } else if (kind == QLatin1String("replayed")) {
        const QByteArray older = sealedBytes(hand, WriteKey, 10, encodeKey("taken"));
        QCOMPARE(interfaceHandles(core, hand, older), QStringLiteral("reply"));
        // Sequence 11 clears the key that 10 had set. Replaying 10 would bring "taken" back if it
        // were accepted, although its seal is genuine.
        QCOMPARE(interfaceHandles(core, hand, sealedBytes(hand, WriteKey, 11, encodeKey(QByteArray()))), QStringLiteral("reply"));
        QCOMPARE(core.memory().key, QByteArray());
        input = older;
    }
    // Catches a kind in the table that has no branch here.
    QVERIFY2(!input.isEmpty(), qPrintable(kind));
    QCOMPARE(interfaceHandles(core, hand, input), expected);
    // Nothing bad ever changes what the interface remembers.
    QVERIFY(core.memory().showImage.isEmpty());
    QCOMPARE(core.memory().key, QByteArray());
    QCOMPARE(int(core.liveUniverse(0)[0]), 0);
}

void BadInputTest::hostSide_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("the right reply") << "right" << true;
    QTest::newRow("not sealed") << "plain" << false;
    QTest::newRow("sealed with the host's own key") << "host key" << false;
    QTest::newRow("one bit of the sealed payload flipped") << "bit flipped" << false;
    QTest::newRow("wrong sequence") << "wrong sequence" << false;
    QTest::newRow("reply of another type") << "other type" << false;
    QTest::newRow("unknown reply type") << "unknown type" << false;
    QTest::newRow("other protocol version") << "version" << false;
}

void BadInputTest::hostSide()
{
    QFETCH(QString, kind);
    QFETCH(bool, accepted);

    DeviceCore core(DeviceIdentity{});
    auto link = std::make_unique<MemoryLink>(core);
    // The link moves into the client, so this plain pointer is kept to steer it; it is valid only
    // while the client lives.
    MemoryLink* memory = link.get();
    DeviceClient client(std::move(link), ClientTiming{10, 0});
    QVERIFY(client.open({}));
    // Read after the open, since the session's keys are needed to seal a forgery.
    const crypto::SessionKeys keys = core.sessionKeys();
    memory->silent = true;
    Message forged;
    forged.version = version;
    forged.type = replyTo(ReadFirmware);
    forged.payload = QByteArray::fromHex("09090909");
    // The next request's sequence number is the open's plus one.
    Message last;
    // Has to be read before readFirmware sends another request, which would change the last entry.
    decode(memory->sent.last(), last);
    forged.sequence = last.sequence + 1;
    // These changes come before sealing, so the seal matches the wrong field and the host must
    // refuse the field itself.
    if (kind == QLatin1String("wrong sequence"))
        forged.sequence += 7;
    else if (kind == QLatin1String("other type"))
        forged.type = replyTo(ReadKey);
    else if (kind == QLatin1String("unknown type"))
        forged.type = 0xC4;
    else if (kind == QLatin1String("version"))
        forged.version = quint8(version + 1);
    if (kind == QLatin1String("host key"))
        crypto::seal(forged, keys.hostToInterface, crypto::NonceKind::Reply, forged.sequence);
    else if (kind != QLatin1String("plain"))
        crypto::seal(forged, keys.interfaceToHost, crypto::NonceKind::Reply, forged.sequence);
    // Done after sealing, so that the payload no longer fits its seal.
    if (kind == QLatin1String("bit flipped"))
        forged.payload[1] = char(forged.payload.at(1) ^ 0x10);
    // Set before the call below, which waits for its reply.
    memory->forged = {forged};
    // Zeroed, so a major version of 9 can only come from the forged payload.
    lxFirmwareVersion firmware{};
    QCOMPARE(client.readFirmware(firmware), accepted);
    if (accepted)
        QCOMPARE(int(firmware.major), 9);
}

void BadInputTest::replyFromAnotherPeerIsIgnored()
{
    // Loopback only: a valid reply from an address and port that is not the interface's.
    auto local = std::make_shared<QUdpSocket>();
    // Port 0 lets the system pick a free port, which localPort then reports; fixed numbers could
    // clash with other programs.
    QVERIFY(local->bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    QUdpSocket interface, impostor;
    QVERIFY(interface.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    QVERIFY(impostor.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    // The interface socket never sends; it only lends the link a real port that differs from the
    // impostor's.
    UdpLink link(local, QHostAddress(QStringLiteral("127.0.0.1")), interface.localPort());
    impostor.writeDatagram(encode(replyTo(Hello), 0, 1, QByteArray(16, 'n')), QHostAddress(QStringLiteral("127.0.0.1")), local->localPort());
    Message message;
    // The deadline of 50 ms bounds the wait, since no acceptable datagram will come.
    QVERIFY(!link.receive(message, QDeadlineTimer(50)));
}

// Starts a core application without a GUI, which is enough for the sockets used here.
QTEST_GUILESS_MAIN(BadInputTest)
#include "tst_badinput.moc"
