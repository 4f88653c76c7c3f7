// The wire format: message coding, the stream deframer and the show image, against literal bytes.
#include "protocol/Crypto.h"
#include "protocol/Handshake.h"
#include "protocol/Message.h"
#include "protocol/Protocol.h"
#include "protocol/Records.h"
#include "protocol/Payloads.h"
#include "protocol/ShowJson.h"
#include "protocol/StreamDeframer.h"

#include <QElapsedTimer>

#include <QTest>

#include <algorithm>

using namespace orvelan::protocol;

// QTest::addColumn and QFETCH carry values through Qt's metatype system, so both enums are
// declared to it before the data tables use them as column types. The macro specialises a template
// in the global namespace, so it has to stay outside any namespace block and spell the types out
// in full.
Q_DECLARE_METATYPE(orvelan::protocol::DecodeResult)
Q_DECLARE_METATYPE(orvelan::protocol::ShowCheck)

class ProtocolTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots as tests in the order they stand here. A slot named like
    // another with _data added is not a test: it runs first and fills the table, and its partner
    // then runs once per row. Renaming one of a pair without the other leaves the test with no
    // rows to fetch.
    void encodesFieldByFieldBigEndian();
    void decode_data();
    void decode();
    void checksumLeftToTheSealOfLiveFramesOnly_data();
    void checksumLeftToTheSealOfLiveFramesOnly();
    void deframerSkipsJunkOversizeAndCutFrames();
    void deframerResumesMidFrame();
    void deframerJunkCostsLinearTime_data();
    void deframerJunkCostsLinearTime();
    void handshakePayloadLayouts();
    void pairedHandshakePayloadLayouts();
    void payloadSizesOtherThanTheTwo_data();
    void payloadSizesOtherThanTheTwo();
    void pairingPayloadLayouts();
    void unpairedErrorLayouts();
    void pairingComputations();
    void cpaceDraftVectors_data();
    void cpaceDraftVectors();
    void showJsonRoundTrip();
    void showJsonErrorsSayWhere_data();
    void showJsonErrorsSayWhere();
    void recordsHaveFixedBytes();
    void showImageLayout();
    void showImageRoundTrip();
    void showImageRejects_data();
    void showImageRejects();
    void rdmPayloadLayouts();
    void rdmPayloadsRejected_data();
    void rdmPayloadsRejected();
};

namespace {

// By bytes: magic 4, version 04, type 02, session 01020304, sequence 0a0b0c0d, length 0002,
// payload "xy", checksum 4. That is 16 + 2 + 4 = 22 bytes. Several tests patch this frame by
// offset, so a change of layout moves those offsets too.
const QByteArray helloFrame = QByteArray::fromHex("4f52564c0402010203040a0b0c0d000278797cc88313");
// The shortest form a message takes: no payload, so the 16 header bytes are followed at once by
// the 4 of the checksum, 20 in all. Type 81 is the request type 01 with the high bit set, which is
// what replyTo gives.
const QByteArray discoverReplyFrame = QByteArray::fromHex("4f52564c04810000000000000007000022e8e0e8");

// Builds a valid show of two scenes, the first with one step and the second with two, so that
// scene and step counts differ (2 and 3). Fields get values that depend on the scene number, so a
// decoder that mixes up scenes or neighbouring fields does not come out right by luck.
Show smallShow()
{
    Show show;
    // In order: channels of the first universe, channels of the second, I/O configuration, default
    // scene. The default scene 2 is the highest this show allows, which the row that patches in a
    // 3 depends on.
    show.device = {512, 256, 1, 2};
    for (int n = 1; n <= 2; ++n) {
        ShowScene scene;
        // The second value is negative on purpose: it checks that a signed 32-bit field keeps its
        // sign through the image. For n = 2 the header starts 200, -2.
        scene.header = {100 * n, -n, quint8(n), quint8(n + 1), quint8(n + 2), quint8(10 * n), 200};
        for (int s = 0; s < n; ++s) {
            lxStep step;
            step.paramA = 2000;
            step.paramB = 1000 + s;
            // Levels climb by 7 and wrap at 256, so neighbouring channels differ, and s + n shifts
            // the whole pattern from step to step. For channel index 10 in the first step of scene
            // 1 it is (70 + 0 + 1) & 0xff = 71.
            for (int c = 0; c < lxStepChannelCount; ++c)
                step.channels[c] = quint8((c * 7 + s + n) & 0xff);
            scene.steps.push_back(step);
        }
        show.scenes.push_back(scene);
    }
    return show;
}

} // namespace

// Pins the encoder to literal bytes rather than to the decoder, so a mistake made alike in both
// directions still shows. Session and sequence have four different bytes each, which makes a
// swapped byte order visible.
void ProtocolTest::encodesFieldByFieldBigEndian()
{
    QCOMPARE(encode(Hello, 0x01020304, 0x0A0B0C0D, QByteArray("xy")), helloFrame);
    QCOMPARE(encode(replyTo(Discover), 0, 7), discoverReplyFrame);
}

void ProtocolTest::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<DecodeResult>("result");

    QTest::newRow("valid") << helloFrame << DecodeResult::Ok;
    QTest::newRow("empty") << QByteArray() << DecodeResult::TooShort;
    // 16 bytes hold the whole header but not the 4 checksum bytes that follow even an empty
    // payload, so this is refused as too short before its length field matters.
    QTest::newRow("header only") << helloFrame.left(16) << DecodeResult::TooShort;
    // 21 bytes are enough for an empty message, so the verdict changes from TooShort to BadLength:
    // the header announces 2 payload bytes, which needs 22.
    QTest::newRow("last byte missing") << helloFrame.left(helloFrame.size() - 1) << DecodeResult::BadLength;
    QByteArray badCrc = helloFrame;
    badCrc[badCrc.size() - 1] = char(badCrc.at(badCrc.size() - 1) ^ 1);
    QTest::newRow("bad checksum") << badCrc << DecodeResult::BadChecksum;
    QByteArray flipped = helloFrame;
    // Offset 17 is the second payload byte, after the 16 of the header. Lengths still agree, so
    // the checksum is what notices the change.
    flipped[17] = 'X';
    QTest::newRow("payload changed") << flipped << DecodeResult::BadChecksum;
    QByteArray badMagic = helloFrame;
    badMagic[0] = 'X';
    // The frame is otherwise intact, and the expected verdict is BadMagic, not BadChecksum: the
    // magic is judged first.
    QTest::newRow("wrong magic") << badMagic << DecodeResult::BadMagic;
    // decode takes exactly one message, so bytes left over are an error here. Picking messages out
    // of a longer run of bytes is the StreamDeframer's work.
    QTest::newRow("trailing byte") << helloFrame + 'z' << DecodeResult::BadLength;
    // The length field says 65535, which with 20 bytes of framing would need 65555. The 70016
    // bytes given are more than that, so the announced payload does fit inside the buffer and the
    // refusal cannot come from running out of data.
    QByteArray oversize = QByteArray::fromHex("4f52564c01020000000000000001ffff") + QByteArray(70000, 'a');
    QTest::newRow("oversize length") << oversize << DecodeResult::BadLength;
}

// Every row's CRC is wrong. Left to the seal, only a live frame of this version decodes: any other type or version is
// not sealed, or not looked at as a live frame, so its CRC is all that finds its damage.
void ProtocolTest::checksumLeftToTheSealOfLiveFramesOnly_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<DecodeResult>("leftToTheSeal");
    // Damages the checksum after encoding, because encode writes a correct one. Changing the
    // version byte at offset 4 comes after encoding as well, so the header says what the row needs
    // while the rest of the message stays as encoded.
    const auto badCrc = [](quint8 type, quint8 messageVersion) {
        QByteArray bytes = encode(type, 0x01020304, 7, QByteArray(40, '\x5a'));
        bytes[4] = char(messageVersion);
        // Flipping a bit in the last byte touches the checksum alone, leaving payload and length
        // as they were. For the row with the current version this is the only damage, as writing
        // the version byte changes nothing there.
        bytes[bytes.size() - 1] = char(bytes.at(bytes.size() - 1) ^ 0x10);
        return bytes;
    };
    QTest::newRow("live frame") << badCrc(DmxFrame, version) << DecodeResult::Ok;
    QTest::newRow("live frame of the previous version") << badCrc(DmxFrame, previousVersion) << DecodeResult::BadChecksum;
    QTest::newRow("Hello") << badCrc(Hello, version) << DecodeResult::BadChecksum;
    QTest::newRow("Open") << badCrc(Open, version) << DecodeResult::BadChecksum;
    QTest::newRow("sealed request") << badCrc(WriteKey, version) << DecodeResult::BadChecksum;
}

// Each row is decoded twice. The default call must refuse it, which shows that the checksum is
// checked unless the caller asks otherwise; the second call must give the row's own verdict.
void ProtocolTest::checksumLeftToTheSealOfLiveFramesOnly()
{
    QFETCH(QByteArray, bytes);
    QFETCH(DecodeResult, leftToTheSeal);
    Message message;
    // The full name is needed: inside this class the plain name decode means the test slot, which
    // hides the namespace's function in spite of the using directive.
    QCOMPARE(orvelan::protocol::decode(bytes, message), DecodeResult::BadChecksum);
    QCOMPARE(orvelan::protocol::decode(bytes, message, ChecksumCheck::LeftToTheSealOfLiveFrames), leftToTheSeal);
}

void ProtocolTest::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(DecodeResult, result);
    Message message;
    QCOMPARE(orvelan::protocol::decode(bytes, message), result);
    // The fields are compared only for the row that decodes. They are those of helloFrame, so
    // another valid row would need its own expected values here.
    if (result == DecodeResult::Ok) {
        QCOMPARE(int(message.version), 4);
        QCOMPARE(int(message.type), int(Hello));
        QCOMPARE(message.session, 0x01020304u);
        QCOMPARE(message.sequence, 0x0A0B0C0Du);
        QCOMPARE(message.payload, QByteArray("xy"));
    }
}

void ProtocolTest::deframerSkipsJunkOversizeAndCutFrames()
{
    // A valid frame, junk, an oversize length, a frame cut short, then a valid frame.
    const QByteArray second = encode(ReadKey, 9, 2);
    const QByteArray oversizeHeader = QByteArray::fromHex("4f52564c01020000000000000001ffff");
    // The whole message would be 16 + 40 + 4 = 60 bytes; 30 are kept, so the header and 14 payload
    // bytes arrive and the rest is lost.
    const QByteArray cut = encode(WriteKey, 9, 3, QByteArray(40, 'k')).left(30);
    StreamDeframer deframer;
    // The junk needs its explicit length of 11 because it starts with a zero byte, which would
    // otherwise end the string. It finishes with "ORV", a magic broken off just before a whole
    // one, so a search that gives up on a partial match and skips too far would miss the next
    // header.
    deframer.push(helloFrame + QByteArray("\x00\x7e junk ORV", 11) + oversizeHeader + cut + second);

    Message message;
    QVERIFY(deframer.next(message));
    QCOMPARE(message.payload, QByteArray("xy"));
    // The cut frame announces 60 bytes but only 30 + 20 = 50 are left in the buffer. Waiting for
    // its end would hold back the good ReadKey frame, so the deframer has to look for another
    // message inside the unfinished one.
    QVERIFY(deframer.next(message));
    QCOMPARE(int(message.type), int(ReadKey));
    QCOMPARE(message.sequence, 2u);
    QVERIFY(!deframer.next(message));
    // The last frame ends exactly where the pushed bytes end, so nothing may stay buffered, not
    // even the remains of the cut frame.
    QCOMPARE(int(deframer.pending()), 0);
    QCOMPARE(deframer.counters().oversize, 1u);
    // A lower bound, since the bytes of refused headers and cut frames may be counted as junk too.
    // The 11 are the ones that belong to no header at all.
    QVERIFY(deframer.counters().junkBytes >= 11);

    // A frame with a bad checksum is dropped; the next good one still comes through.
    QByteArray corrupt = encode(ReadFirmware, 1, 5);
    // This message has no payload, so offset 16 is the first checksum byte. Header and length stay
    // right, and the frame reaches the checksum comparison instead of being dropped sooner.
    corrupt[16] = char(corrupt.at(16) ^ 0x55);
    deframer.push(corrupt + encode(ReadFirmware, 1, 6));
    QVERIFY(deframer.next(message));
    QCOMPARE(message.sequence, 6u);
    QCOMPARE(deframer.counters().badChecksum, 1u);
}

// Feeds the stream in the smallest possible pieces, so each header, payload and checksum boundary
// falls between two pushes. The deframer must remember where it was, and must not report a frame
// early or twice.
void ProtocolTest::deframerResumesMidFrame()
{
    const QByteArray stream = helloFrame + QByteArray("noise") + discoverReplyFrame;
    StreamDeframer deframer;
    QList<quint32> sequences;
    Message message;
    for (char byte : stream) {
        // The pointer is to the loop's own variable, which is gone after the turn, so the test
        // holds only if push copies the byte into the deframer's buffer.
        deframer.push(&byte, 1);
        // One push can complete more than one message in general, so next is called until it
        // returns false. That is the way a reader is meant to drain the deframer.
        while (deframer.next(message))
            sequences.append(message.sequence);
    }
    QCOMPARE(sequences, (QList<quint32>{0x0A0B0C0D, 7}));
    // Nothing is held back beyond what may start the next magic.
    QVERIFY(deframer.pending() < 4);
}

void ProtocolTest::deframerJunkCostsLinearTime_data()
{
    QTest::addColumn<int>("readSize");
    // Zero stands for one push of the whole junk. The other row hands over 64 KiB at a time, 4096
    // units each, so the cost of keeping and moving the buffer between pushes is measured too.
    QTest::newRow("one read") << 0;
    QTest::newRow("reads of 64 KiB") << 65536;
}

// The worst junk: a magic every 16 bytes, each with an oversize length, so that every one is looked at and refused.
void ProtocolTest::deframerJunkCostsLinearTime()
{
    QFETCH(int, readSize);
    // 4 bytes of magic and 12 more make a 16-byte header, with the length 04b1, that is 1201, in
    // the last two. Being header only, the next magic follows straight after.
    const QByteArray unit = QByteArray("ORVL") + QByteArray::fromHex("0202000000000000000004b1") ;
    // Returns the milliseconds spent on that much junk, or -1 if the good frame behind it was
    // lost. For 1 MiB the unit is repeated 1048576 / 16 = 65536 times.
    auto cost = [&](int megabytes) {
        const QByteArray junk = unit.repeated(megabytes * 1024 * 1024 / unit.size());
        StreamDeframer deframer;
        Message message;
        QElapsedTimer took;
        took.start();
        // With readSize 0 the step is the whole size, so the loop runs once. The std::min below
        // keeps the last read inside the buffer when the size is no multiple of the step.
        const qsizetype step = readSize > 0 ? readSize : junk.size();
        for (qsizetype at = 0; at < junk.size(); at += step) {
            deframer.push(junk.constData() + at, int(std::min<qsizetype>(step, junk.size() - at)));
            // Emptying the deframer after each push is part of the measured cost. The loop body is
            // empty because no message is expected out of the junk.
            while (deframer.next(message)) {
            }
        }
        // A real frame behind it all is still found.
        deframer.push(helloFrame);
        // The payload is compared too, so a false message pulled out of the junk does not count as
        // finding the real one.
        const bool found = deframer.next(message) && message.payload == QByteArray("xy");
        return found ? took.elapsed() : -1;
    };
    const qint64 one = cost(1);
    const qint64 four = cost(4);
    // Checked before the times are compared: a -1 would pass as a very short time and make the
    // limits below meaningless.
    QVERIFY(one >= 0 && four >= 0);
    qInfo("1 MiB of junk: %lld ms, 4 MiB: %lld ms", one, four);
    // Quadratic skipping took 3.5 s for 1 MiB; linear is a few ms per MiB, and four times the junk about four times it.
    QVERIFY2(four < 2000, qPrintable(QString::number(four)));
    // Four times the junk should cost about four times as much, and a quadratic search about
    // sixteen. The factor 8 lies between them, and the 100 ms absorb timer noise when the first
    // figure is tiny: with 3 ms for 1 MiB, the limit is 124 ms.
    QVERIFY2(four <= 8 * one + 100, qPrintable(QStringLiteral("%1 ms against %2 ms").arg(four).arg(one)));
}

void ProtocolTest::handshakePayloadLayouts()
{
    // Hello: host nonce 32, host share 32. Its reply: slot 4, interface share 32, identity 9.
    const HelloRequest hello{QByteArray(32, '\x11'), QByteArray(32, '\x22')};
    // The two halves have different fill bytes, so a nonce and a share written in the wrong order
    // would not compare equal.
    QCOMPARE(encodeHello(hello), QByteArray(32, '\x11') + QByteArray(32, '\x22'));
    HelloRequest helloDecoded;
    QVERIFY(decodeHello(encodeHello(hello), helloDecoded));
    QCOMPARE(helloDecoded.hostShare, hello.hostShare);
    QVERIFY(!decodeHello(QByteArray(63, 'n'), helloDecoded));
    HelloReply reply;
    reply.slot = 0x01020304;
    reply.interfaceShare = QByteArray(32, '\x33');
    // The identity takes 9 bytes: one, then four, then the serial as a 32-bit number. With the 4
    // of the slot and the 32 of the share, the plain reply is 45 bytes.
    reply.identity = {2, {1, 2, 3, 4}, 0x0a0b0c0d};
    const QByteArray expected = QByteArray::fromHex("01020304") + QByteArray(32, '\x33') + QByteArray::fromHex("02010203040a0b0c0d");
    QCOMPARE(encodeHelloReply(reply), expected);
    HelloReply decoded;
    QVERIFY(decodeHelloReply(expected, decoded));
    QCOMPARE(decoded.slot, 0x01020304u);
    QCOMPARE(decoded.identity.serial, 0x0a0b0c0du);
    QVERIFY(decoded.pairedTag.isEmpty());
    // One byte short and one byte long are both refused. The size is what tells a plain reply from
    // a paired one, so anything but the exact sizes has to fail.
    QVERIFY(!decodeHelloReply(expected.left(44), decoded));
    QVERIFY(!decodeHelloReply(expected + 'x', decoded));
    // A paired Hello's reply: the same 45 bytes, then its 32-byte tag.
    reply.pairedTag = QByteArray(32, '\x77');
    QCOMPARE(encodeHelloReply(reply), expected + QByteArray(32, '\x77'));
    QVERIFY(decodeHelloReply(expected + QByteArray(32, '\x77'), decoded));
    QCOMPARE(decoded.pairedTag, QByteArray(32, '\x77'));
    // 45 + 31 = 76 bytes: a tag with a byte missing must not be taken for a plain reply with
    // something behind it.
    QVERIFY(!decodeHelloReply(expected + QByteArray(31, '\x77'), decoded));

    // Open: host nonce 32, slot 4, host share 32, host tag 64; its reply: the interface's tag, 64.
    const OpenRequest open{QByteArray(32, '\x44'), 7, QByteArray(32, '\x55'), QByteArray(64, '\x66')};
    // The total is 32 + 4 + 32 + 64 = 132 bytes, which is why the cut to 131 further down is the
    // nearest size that must fail.
    const QByteArray openBytes = QByteArray(32, '\x44') + QByteArray::fromHex("00000007") + QByteArray(32, '\x55') + QByteArray(64, '\x66');
    QCOMPARE(encodeOpen(open), openBytes);
    OpenRequest openDecoded;
    QVERIFY(decodeOpen(openBytes, openDecoded));
    QCOMPARE(openDecoded.slot, 7u);
    QCOMPARE(openDecoded.hostTag, open.hostTag);
    QVERIFY(!decodeOpen(openBytes.left(131), openDecoded));
    QByteArray tag;
    QVERIFY(decodeOpenReply(QByteArray(64, 't'), tag));
    QVERIFY(!decodeOpenReply(QByteArray(63, 't'), tag));

    // A key: its length, the key, zeros to the largest key's size.
    QCOMPARE(encodeKey("ab"), QByteArray::fromHex("00026162") + QByteArray(254, '\0'));
    // A coded key has the same size whatever its length: 2 for the length plus 256, here 2 + 2 +
    // 254 = 258 bytes. The decoder goes by the length field, so the padding zeros do not become
    // part of the key.
    QByteArray key;
    QVERIFY(decodeKey(encodeKey("ab"), key));
    QCOMPARE(key, QByteArray("ab"));
    // The size is the correct 258 bytes, but the length field says 0x0101 = 257, one more than the
    // 256 that follow. The length must be checked against the limit, or the decoder would read
    // past the end.
    QVERIFY(!decodeKey(QByteArray::fromHex("0101") + QByteArray(256, '\0'), key));
    // A bare key without length and padding is refused because of its size; its own first two
    // bytes would otherwise be read as a length.
    QVERIFY(!decodeKey(QByteArray("ab"), key));

    // A live frame: universe, counter, 512 levels.
    unsigned char levels[512] = {};
    // Only the first level is set, so the byte right after the five of universe and counter shows
    // where the levels begin. The size is 1 + 4 + 512 = 517.
    levels[0] = 0xab;
    const QByteArray frame = encodeLiveFrame(1, 0x01020304, levels);
    QCOMPARE(frame.left(6), QByteArray::fromHex("0101020304ab"));
    QCOMPARE(frame.size(), 517);
}

// A paired Hello: nonce 32, share 32, credential id 16, hello tag 32. A paired Open: the unpaired 132, then the id.
void ProtocolTest::pairedHandshakePayloadLayouts()
{
    const QByteArray id = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    const HelloRequest hello{QByteArray(32, '\x11'), QByteArray(32, '\x22'), id, QByteArray(32, '\x77')};
    const QByteArray helloBytes = QByteArray(32, '\x11') + QByteArray(32, '\x22') + id + QByteArray(32, '\x77');
    QCOMPARE(encodeHello(hello), helloBytes);
    // 32 + 32 + 16 + 32. Sizes are compared besides the bytes so that the number stands in the
    // test as the format gives it.
    QCOMPARE(helloBytes.size(), 112);
    HelloRequest helloDecoded;
    QVERIFY(decodeHello(helloBytes, helloDecoded));
    QVERIFY(helloDecoded.isPaired());
    QCOMPARE(helloDecoded.hostShare, hello.hostShare);
    QCOMPARE(helloDecoded.credentialId, id);
    QCOMPARE(helloDecoded.tag, QByteArray(32, '\x77'));
    // Decodes a plain Hello into the object that still holds the paired one. The decoder must
    // empty the credential id and the tag, or a reused object would go on claiming to be paired.
    QVERIFY(decodeHello(helloBytes.left(64), helloDecoded));
    QVERIFY(!helloDecoded.isPaired());
    QVERIFY(helloDecoded.tag.isEmpty());

    const OpenRequest open{QByteArray(32, '\x44'), 7, QByteArray(32, '\x55'), QByteArray(64, '\x66'), id};
    const QByteArray openBytes = QByteArray(32, '\x44') + QByteArray::fromHex("00000007") + QByteArray(32, '\x55')
                                 + QByteArray(64, '\x66') + id;
    QCOMPARE(encodeOpen(open), openBytes);
    // The 132 bytes of the plain form and the 16 of the id. The id goes at the end, so the first
    // 132 bytes mean the same in both forms.
    QCOMPARE(openBytes.size(), 148);
    OpenRequest openDecoded;
    QVERIFY(decodeOpen(openBytes, openDecoded));
    QVERIFY(openDecoded.isPaired());
    QCOMPARE(openDecoded.credentialId, id);
    QCOMPARE(openDecoded.hostTag, open.hostTag);
    QCOMPARE(openDecoded.slot, 7u);
    // The same reuse as for Hello: cut back to the plain form, the object must lose the id it had
    // from the call before.
    QVERIFY(decodeOpen(openBytes.left(132), openDecoded));
    QVERIFY(!openDecoded.isPaired());
}

// Hello and Open each come in two sizes; nothing between or beyond them decodes.
void ProtocolTest::payloadSizesOtherThanTheTwo_data()
{
    QTest::addColumn<int>("size");
    // The valid sizes are 64 and 112 for Hello, 132 and 148 for Open, and the rows stand one byte
    // to either side of them. 96 is a Hello with a tag but without the 16 bytes of the id. All
    // rows go to both decoders, so a size valid for either one cannot be added here.
    for (int size : {0, 63, 65, 96, 111, 113, 131, 133, 147, 149})
        QTest::addRow("%d bytes", size) << size;
}

void ProtocolTest::payloadSizesOtherThanTheTwo()
{
    QFETCH(int, size);
    HelloRequest hello;
    QVERIFY(!decodeHello(QByteArray(size, 'x'), hello));
    OpenRequest open;
    QVERIFY(!decodeOpen(QByteArray(size, 'x'), open));
}

void ProtocolTest::pairingPayloadLayouts()
{
    // Pair: the host's label, UTF-8, at most 64 bytes; a longer one is cut on a character's boundary.
    QCOMPARE(encodePairRequest(QStringLiteral("ana@studio")), QByteArray("ana@studio"));
    // Each of the 70 characters takes two bytes in UTF-8, 140 in all. 64 bytes hold exactly 32 of
    // them, so the cut falls between characters by itself.
    QCOMPARE(encodePairRequest(QString(70, QChar(0xe9))), QByteArray("\xc3\xa9").repeated(32));
    // Here the leading "a" shifts the pairs by one: 1 + 31 * 2 = 63 bytes, and one more character
    // would make 65. The result stays at 63 rather than filling byte 64 with half a character.
    QCOMPARE(encodePairRequest(QStringLiteral("a") + QString(40, QChar(0xe9))), QByteArray("a") + QByteArray("\xc3\xa9").repeated(31));
    QString label;
    QVERIFY(decodePairRequest(QByteArray("\x61\xc3\xa9"), label));
    QCOMPARE(label, QStringLiteral("a") + QChar(0xe9));
    // An empty label is valid, and it replaces the text left from the call before.
    QVERIFY(decodePairRequest(QByteArray(), label));
    QVERIFY(label.isEmpty());
    QVERIFY(decodePairRequest(QByteArray(64, 'a'), label));
    // The decoder does not shorten as the encoder does: 65 bytes are refused outright, although
    // they are plain text.
    QVERIFY(!decodePairRequest(QByteArray(65, 'a'), label));
    // A character cut in half, and below it bytes that no UTF-8 text contains. Both are refused
    // instead of being replaced by substitute characters.
    QVERIFY(!decodePairRequest(QByteArray("a\xc3"), label));
    QVERIFY(!decodePairRequest(QByteArray("\xff\xfe"), label));

    // Its reply: credential id 16, secret 32.
    const crypto::Credential credential{QByteArray(16, '\x01'), QByteArray(32, '\x02')};
    QVERIFY(credential.isValid());
    QCOMPARE(encodeCredential(credential), QByteArray(16, '\x01') + QByteArray(32, '\x02'));
    crypto::Credential decoded;
    QVERIFY(decodeCredential(QByteArray(16, '\x01') + QByteArray(32, '\x02'), decoded));
    QCOMPARE(decoded.id, credential.id);
    QCOMPARE(decoded.secret, credential.secret);
    // Id and secret have no length fields, so the total of 48 is the one thing the decoder can
    // check; one less and one more both fail.
    QVERIFY(!decodeCredential(QByteArray(47, 'c'), decoded));
    QVERIFY(!decodeCredential(QByteArray(49, 'c'), decoded));
    // isValid looks at the two sizes separately. Each of these has one part right and the other a
    // byte short.
    QVERIFY(!(crypto::Credential{QByteArray(15, 'i'), QByteArray(32, 's')}.isValid()));
    QVERIFY(!(crypto::Credential{QByteArray(16, 'i'), QByteArray(31, 's')}.isValid()));
}

// Unpaired (12) answers a Hello (2): two bytes, or with the revoked credential's proof 34. TryLater keeps its wait.
void ProtocolTest::unpairedErrorLayouts()
{
    QCOMPARE(encodeUnpaired(), QByteArray::fromHex("0c02"));
    const QByteArray proof(32, '\x5c');
    // The proof follows the two bytes without a length field; its presence is recognised by the
    // size of the message.
    QCOMPARE(encodeUnpaired(proof), QByteArray::fromHex("0c02") + proof);
    ErrorReport report;
    QVERIFY(decodeError(QByteArray::fromHex("0c02"), report));
    QCOMPARE(int(report.code), int(Unpaired));
    QCOMPARE(int(report.requestType), int(Hello));
    QVERIFY(report.revokedTag.isEmpty());
    QVERIFY(decodeError(QByteArray::fromHex("0c02") + proof, report));
    QCOMPARE(report.revokedTag, proof);
    QCOMPARE(report.retryAfterSeconds, 0u);
    // Code 0b, request type 03, then the wait as a 32-bit number: 0x0000012c = 300 seconds. The
    // report is the one that just held a proof, so the check that revokedTag is empty shows that
    // the decoder clears it.
    QVERIFY(decodeError(QByteArray::fromHex("0b030000012c"), report));
    QCOMPARE(int(report.code), int(TryLater));
    QCOMPARE(report.retryAfterSeconds, 300u);
    QVERIFY(report.revokedTag.isEmpty());
    // Another error's trailing bytes are no wait.
    QVERIFY(decodeError(QByteArray::fromHex("040300000010"), report));
    // The last four bytes would read as 16 seconds, but the code is 04 and not TryLater. The 300
    // from the call before must be gone as well.
    QCOMPARE(report.retryAfterSeconds, 0u);
}

// BLAKE2b-256 under the secret (computed apart, with Python's hashlib), lv_cat for the paired password string, and
// the channel identifier with this version.
void ProtocolTest::pairingComputations()
{
    // The crypto library has to be set up before any other call into it, so a failure here ends
    // the test at once.
    QVERIFY(crypto::initialize());
    QByteArray secret;
    for (int n = 0; n < 32; ++n)
        secret.append(char(n));
    const QByteArray nonce(32, '\x11');
    const QByteArray share(32, '\x22');
    // The secret is the bytes 0 to 31 and the other inputs are constant fills, so the expected
    // digests can be computed again with another BLAKE2b implementation.
    QCOMPARE(handshake::helloTag(secret, nonce, share).toHex(),
             QByteArray("5f862fe62e388cb83a01a08e38544033160dfc96eb1ea4aef55b568953b0e486"));
    QCOMPARE(handshake::revokedTag(secret, nonce).toHex(),
             QByteArray("eb99c5a67575cbbb3c9c2350b950e74b6b34aeaf14bd1e381e48a5e09bb47e31"));
    // The 45 bytes of a plain Hello reply. The tag covers the whole body, so a change to slot,
    // share or identity gives another tag.
    const QByteArray replyBody = QByteArray::fromHex("01020304") + QByteArray(32, '\x33') + QByteArray::fromHex("02010203040a0b0c0d");
    QCOMPARE(handshake::pairedReplyTag(secret, nonce, replyBody).toHex(),
             QByteArray("0b0197dea1a35ebd80b3b7a1a05b6318072c53544f5a51308b7552f0c20467ed"));
    // A length byte stands before each part: 0x20 = 32 for the secret and 0x04 for the four
    // digits. Without lengths, different pairs of secret and password could join to the same
    // string. The literal is split because "\x04" and a digit written together would read as one
    // longer hex escape.
    QCOMPARE(handshake::pairedPassword(secret, "1234"), QByteArray("\x20") + secret + QByteArray("\x04" "1234"));
    // The lengths are 0x0f = 15 for the first two texts and 0x14 = 20 for the third. The
    // protocol's version is part of the first, so two sides with different versions derive
    // different keys, and a new version number has to be entered here.
    QCOMPARE(handshake::channelIdentifier(),
             QByteArray("\x0f" "ORVL protocol 4" "\x0f" "initiator: host" "\x14" "responder: interface"));
    // A secret of the wrong size makes no tag, rather than one anybody could compute.
    QVERIFY(handshake::helloTag(QByteArray(), nonce, share).isEmpty());
    QVERIFY(crypto::sameTag(handshake::helloTag(secret, nonce, share), handshake::helloTag(secret, nonce, share), crypto::digestSize));
    // The same two values in the other order give a different tag: nonce and share are not
    // interchangeable.
    QVERIFY(!crypto::sameTag(handshake::helloTag(secret, nonce, share), handshake::helloTag(secret, share, nonce), crypto::digestSize));
    // Two empty tags are equal as bytes but have not the expected size, so sameTag says no. This
    // matters together with the empty tag for a bad secret: a failed computation on both sides
    // must not pass as a match.
    QVERIFY(!crypto::sameTag(QByteArray(), QByteArray(), crypto::digestSize));
}

// The CFRG draft's own test vectors for CPace on ristretto255 with SHA-512 (draft-irtf-cfrg-cpace, appendix
// "Test vector for CPace using group ristretto255 and hash SHA-512"), as literal bytes.
void ProtocolTest::cpaceDraftVectors_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("prepend_len of 4 bytes") << "prepend 4" << QByteArray::fromHex("0431323334");
    // The length is written in groups of seven bits, lowest first, with the high bit set while
    // more follow. 128 does not fit into seven bits, so it becomes 80 01; only these two bytes are
    // compared, not the 128 that come after.
    QTest::newRow("prepend_len of 128 bytes starts 80 01") << "prepend 128" << QByteArray::fromHex("8001");
    QTest::newRow("generator g") << "g" << QByteArray::fromHex("222b6b195fe84b1652badb6f6a3ae3d24341e7306967f0b8115b40d5698c7e56");
    QTest::newRow("Ya") << "Ya" << QByteArray::fromHex("d6bac480f2c386c394efc7c47adb9925dcd2630b64f240c50f8d0eec482b9157");
    QTest::newRow("Yb") << "Yb" << QByteArray::fromHex("3ea7e0b19560d7c0b0f5734f63b955286dfa8232b5ebe63324e2d9e7433f7258");
    QTest::newRow("K as A computes it") << "K from A" << QByteArray::fromHex("80b69a8a76457ab6a4d7f887a4bf6b55a2f80ac19c333f917a05fc9887c8b40f");
    QTest::newRow("K as B computes it") << "K from B" << QByteArray::fromHex("80b69a8a76457ab6a4d7f887a4bf6b55a2f80ac19c333f917a05fc9887c8b40f");
    // Initiator first: each share with its length 0x20, followed by that side's associated data
    // with its length 03. Swapping the sides would give a different transcript and so a different
    // session key.
    QTest::newRow("transcript_ir") << "transcript"
        << QByteArray::fromHex("20d6bac480f2c386c394efc7c47adb9925dcd2630b64f240c50f8d0eec482b915703414461203ea7e0b19560d7c0b0f5734f63"
                               "b955286dfa8232b5ebe63324e2d9e7433f725803414462");
    QTest::newRow("ISK initiator/responder") << "ISK"
        << QByteArray::fromHex("b69effbf61b51d56401c0f65601abe428de8206feaaf0e32198896dcae7b35cd2b38950a39dfd5d4a79164614c2984f7"
                               "daa460b588c1e80c3fa2068af7900447");
    QTest::newRow("scalar_mult_vfy with valid inputs") << "valid"
        << QByteArray::fromHex("7c13645fe790a468f62c39beb7388e541d8405d1ade69d1778c5fe3e7f6b600e");
    // Invalid inputs: scalar_mult_vfy gives the identity, and the protocol aborts (an empty result here).
    QTest::newRow("invalid encoding Y_i1 aborts") << "invalid" << QByteArray();
    QTest::newRow("identity Y_i2 aborts") << "identity" << QByteArray();
}

// All inputs are fixed, and the generator and both shares are computed anew for each row. The
// row's name for the step then picks which intermediate result is compared, so a failing row
// points to the first stage that went wrong.
void ProtocolTest::cpaceDraftVectors()
{
    QFETCH(QString, step);
    QFETCH(QByteArray, expected);
    QVERIFY(crypto::initialize());
    const QByteArray prs("Password");
    const QByteArray ci = QByteArray::fromHex("0b415f696e69746961746f720b425f726573706f6e646572");
    const QByteArray sid = QByteArray::fromHex("7e4b4791d6a8ef019b936c79fb7f2c57");
    const QByteArray ya = QByteArray::fromHex("da3d23700a9e5699258aef94dc060dfda5ebb61f02a5ea77fad53f4ff0976d08");
    const QByteArray yb = QByteArray::fromHex("d2316b454718c35362d83d69df6320f38578ed5984651435e2949762d900b80d");
    const QByteArray adA("ADa");
    const QByteArray adB("ADb");
    const QByteArray s = QByteArray::fromHex("7cd0e075fa7955ba52c02759a6c90dbbfc10e6d40aea8d283e407d88cf538a05");
    // Password, channel identifier and session id all go into the generator. Both shares are
    // multiples of it, so a fault here shows in the later rows that use g, ya and yb as well.
    const QByteArray g = crypto::cpaceGenerator(prs, ci, sid);
    const QByteArray shareA = crypto::cpaceShare(ya, g);
    const QByteArray shareB = crypto::cpaceShare(yb, g);
    QByteArray actual;
    if (step == QLatin1String("prepend 4"))
        actual = crypto::prependLength("1234");
    else if (step == QLatin1String("prepend 128"))
        actual = crypto::prependLength(QByteArray(128, 'x')).left(2);
    else if (step == QLatin1String("g"))
        actual = g;
    else if (step == QLatin1String("Ya"))
        actual = shareA;
    else if (step == QLatin1String("Yb"))
        actual = shareB;
    else if (step == QLatin1String("K from A"))
        actual = crypto::cpaceSharedPoint(ya, shareB);
    else if (step == QLatin1String("K from B"))
        actual = crypto::cpaceSharedPoint(yb, shareA);
    else if (step == QLatin1String("transcript"))
        actual = crypto::lengthValueConcat({shareA, adA}) + crypto::lengthValueConcat({shareB, adB});
    else if (step == QLatin1String("ISK"))
        actual = crypto::intermediateSessionKey(sid, crypto::cpaceSharedPoint(ya, shareB), shareA, adA, shareB, adB);
    else if (step == QLatin1String("valid"))
        actual = crypto::cpaceSharedPoint(s, QByteArray::fromHex("2c3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c"));
    else if (step == QLatin1String("invalid"))
        actual = crypto::cpaceSharedPoint(s, QByteArray::fromHex("2b3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c"));
    else if (step == QLatin1String("identity"))
        actual = crypto::cpaceSharedPoint(s, QByteArray(32, '\0'));
    // Compared as hex so that a failure prints readable bytes.
    QCOMPARE(actual.toHex(), expected.toHex());
}

void ProtocolTest::showJsonRoundTrip()
{
    // Written by a person: levels as a list and as a map, missing fields 0.
    const QByteArray text = R"({"format": "orvelan-show", "version": 1,
        "device": {"ioConfig": 1, "channelsU1": 512, "channelsU2": 256, "defaultScene": 2},
        "scenes": [{"triggers": {"button": 1}, "steps": [{"fadeMs": 1500, "holdMs": 500, "levels": [10, 20, 30]}]},
                   {"triggers": {"contact": 4, "dmxInChannel": 7, "dmxInLevel": 128},
                    "steps": [{"holdMs": 100, "levels": {"1": 255, "513": 9, "1024": 1}}, {}]}]})";
    // The show starts empty here; the reader fills it from a text that leaves out most fields.
    Show show;
    QString error;
    QVERIFY2(readShowJson(text, show, error), qPrintable(error));
    // Triggers the text does not mention come out as 0, such as the first scene's contact. The
    // times go by other names in the structure: fadeMs is read into paramA and holdMs into paramB.
    QCOMPARE(show.scenes.size(), size_t(2));
    QCOMPARE(int(show.device.ioConfig), 1);
    QCOMPARE(show.device.channelsU2, 256);
    QCOMPARE(int(show.device.defaultScene), 2);
    QCOMPARE(int(show.scenes[0].header.button), 1);
    QCOMPARE(int(show.scenes[0].header.contact), 0);
    QCOMPARE(show.scenes[0].steps[0].paramA, 1500);
    QCOMPARE(int(show.scenes[0].steps[0].channels[2]), 30);
    QCOMPARE(int(show.scenes[1].header.dmxInLevel), 128);
    // In the map form the keys are channel numbers from 1, while the array counts from 0: "1" is
    // index 0, "513" is index 512, the first of the second universe, and "1024" is index 1023. In
    // the list form the position decides, so the third entry is index 2.
    QCOMPARE(int(show.scenes[1].steps[0].channels[0]), 255);
    QCOMPARE(int(show.scenes[1].steps[0].channels[512]), 9);
    QCOMPARE(int(show.scenes[1].steps[0].channels[1023]), 1);
    // The empty object at the end of the list is a step of its own, with zero times and levels,
    // and is not dropped.
    QCOMPARE(show.scenes[1].steps.size(), size_t(2));

    // Written by us and read back: the same show, and the same text again.
    const QByteArray written = writeShowJson(show);
    Show again;
    QVERIFY2(readShowJson(written, again, error), qPrintable(error));
    // Comparing the encoded images covers all the fields the image carries in a single check.
    QCOMPARE(encodeShow(again), encodeShow(show));
    QCOMPARE(writeShowJson(again), written);
    // Channel 1024 was given in a map, and the writer names it by number as well, so a level far
    // up does not need a list with all the ones before it.
    QVERIFY(written.contains("\"1024\": 1"));

    // A negative time stored through the API plays as 0 and is written as 0, so that what is written reads back.
    show.scenes[0].steps[0].paramA = -5000;
    show.scenes[1].steps[1].paramB = INT32_MIN;
    const QByteArray clamped = writeShowJson(show);
    QVERIFY2(readShowJson(clamped, again, error), qPrintable(error));
    QCOMPARE(again.scenes[0].steps[0].paramA, 0);
    // The hold time beside the negative fade is still 500: clamping works on each field by itself.
    // INT32_MIN is the extreme case, as its negation does not fit into 32 bits.
    QCOMPARE(again.scenes[0].steps[0].paramB, 500);
    QCOMPARE(again.scenes[1].steps[1].paramB, 0);
}

// Each row pairs a text having a mistake with the complete message. Wrong values are reported at
// the value, unknown or repeated keys at the key, and the path names the place as well, with list
// positions counted from 0.
void ProtocolTest::showJsonErrorsSayWhere_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    const QByteArray head = R"({"format": "orvelan-show", "version": 1, )";
    // Column 41 is the first character after head.
    QTest::newRow("not JSON") << QByteArray("{scenes") << "line 1, column 3: not JSON: unterminated object";
    // Lines are counted from 1 and the column starts again after a line break. The words behind
    // "not JSON:" are those of Qt's JSON parser, so this row and the one above also depend on its
    // wording.
    QTest::newRow("a syntax error on line 3")
        << QByteArray("{\"format\": \"orvelan-show\",\n \"version\": 1,\n \"scenes\": [{\"steps\": [{\"fadeMs\": 10,}]}]}")
        << "line 3, column 39: not JSON: object is missing after a comma";
    // The two accented letters take four bytes but count as two columns: the key "x" stands at
    // column 32, where counting bytes would give 34. The format is wrong here too, yet the unknown
    // key is what gets reported, so that check comes first.
    QTest::newRow("columns count characters") << QByteArray("{\"format\": \"\xc3\xa9\xc3\xa9\", \"version\": 1, \"x\": 1}")
                                              << "line 1, column 32: x: unknown key; the keys here are format, version, device, scenes";
    QTest::newRow("a list at the top") << QByteArray("[]") << "line 1, column 1: not a show: the top level must be an object";
    QTest::newRow("another format") << QByteArray(R"({"format": "qlc"})")
                                    << "line 1, column 12: format: not a show: \"format\" must be \"orvelan-show\" and \"version\" 1";
    // How a column comes about: head fills columns 1 to 41, "device" begins at 42, the brace after
    // it stands at 52, "ioConfig" fills 53 to 62, and its value 3 is at 65.
    QTest::newRow("I/O configuration 3") << head + R"("device": {"ioConfig": 3}})"
                                         << "line 1, column 65: device.ioConfig: must be a whole number from 0 to 2";
    // The upper limit is the number of scenes, one here. The device comes before the scenes in the
    // text, so the check can be made only once the scenes have been counted.
    QTest::newRow("default scene beyond the scenes") << head + R"("device": {"defaultScene": 2}, "scenes": [{}]})"
                                                     << "line 1, column 69: device.defaultScene: must be a whole number from 0 to 1";
    QTest::newRow("a button of 256") << head + R"("scenes": [{}, {"triggers": {"button": 256}}]})"
                                     << "line 1, column 81: scenes[1].triggers.button: must be a whole number from 0 to 255";
    QTest::newRow("a fade of 1.5 ms") << head + R"("scenes": [{"steps": [{}, {"fadeMs": 1.5}]}]})"
                                      << "line 1, column 79: scenes[0].steps[1].fadeMs: must be a whole number of milliseconds from 0 to 2147483647";
    // Far beyond any integer type, as is the -1e19 in the row below. The range has to be checked
    // while the number is still a double, because converting a double that does not fit to an
    // integer is undefined in C++.
    QTest::newRow("a fade of 1e300 ms") << head + R"("scenes": [{"steps": [{"fadeMs": 1e300}]}]})"
                                        << "line 1, column 75: scenes[0].steps[0].fadeMs: must be a whole number of milliseconds from 0 to 2147483647";
    QTest::newRow("a hold of -1e19 ms") << head + R"("scenes": [{"steps": [{"holdMs": -1e19}]}]})"
                                        << "line 1, column 75: scenes[0].steps[0].holdMs: must be a whole number of milliseconds from 0 to 2147483647";
    QTest::newRow("a fade of -5000 ms") << head + "\"scenes\": [{\"steps\": [{},\n {\"fadeMs\": -5000}]}]}"
                                        << "line 2, column 13: scenes[0].steps[1].fadeMs: must be a whole number of milliseconds from 0 to 2147483647";
    QTest::newRow("a hold of -1 ms") << head + R"("scenes": [{"steps": [{"holdMs": -1}]}]})"
                                     << "line 1, column 75: scenes[0].steps[0].holdMs: must be a whole number of milliseconds from 0 to 2147483647";
    // 2147483648 is one more than the largest signed 32-bit number, the nearest value that must
    // fail.
    QTest::newRow("a hold of 2^31 ms") << head + R"("scenes": [{"steps": [{"holdMs": 2147483648}]}]})"
                                       << "line 1, column 75: scenes[0].steps[0].holdMs: must be a whole number of milliseconds from 0 to 2147483647";
    QTest::newRow("channel 1025") << head + R"("scenes": [{"steps": [{"levels": {"1025": 1}}]}]})"
                                  << "line 1, column 84: scenes[0].steps[0].levels.1025: channel 1025 is not a channel from 1 to 1024";
    // Leading zeros are refused, so one channel cannot be written under two different keys, which
    // the check for repeated keys would not see as the same.
    QTest::newRow("channel 01") << head + R"("scenes": [{"steps": [{"levels": {"1": 5, "01": 1}}]}]})"
                                << "line 1, column 90: scenes[0].steps[0].levels.01: channel 01 is not a channel from 1 to 1024";
    // The path counts list positions from 0 and the message counts channels from 1, so levels[1]
    // and channel 2 are the same place.
    QTest::newRow("a level of 300") << head + R"("scenes": [{}, {}, {"steps": [{}, {}, {"levels": [0, 300]}]}]})"
                                    << "line 1, column 95: scenes[2].steps[2].levels[1]: channel 2 must be a level from 0 to 255";
    QTest::newRow("a level of 3e9") << head + R"("scenes": [{"steps": [{"levels": {"7": 3e9}}]}]})"
                                    << "line 1, column 81: scenes[0].steps[0].levels.7: channel 7 must be a level from 0 to 255";
    QTest::newRow("levels as text") << head + R"("scenes": [{"steps": [{"levels": "full"}]}]})"
                                    << "line 1, column 75: scenes[0].steps[0].levels: must be a list of levels or an object of \"channel\": level";
    // This key differs from a known one only in capitals, and the message suggests that one. The
    // two rows after it have a letter missing instead, and for them the message lists the valid
    // keys.
    QTest::newRow("fadems") << head + R"("scenes": [{"steps": [{"fadems": 2000}]}]})"
                            << "line 1, column 65: scenes[0].steps[0].fadems: unknown key; did you mean \"fadeMs\"?";
    QTest::newRow("trigers") << head + R"("scenes": [{"trigers": {"button": 1}}]})"
                             << "line 1, column 54: scenes[0].trigers: unknown key; the keys here are triggers, steps, paramA, paramB";
    QTest::newRow("level") << head + R"("scenes": [{"steps": [{"level": [255]}]}]})"
                           << "line 1, column 65: scenes[0].steps[0].level: unknown key; the keys here are fadeMs, holdMs, levels";
    QTest::newRow("a key written twice") << head + "\"scenes\": [{\"steps\": [{\"fadeMs\": 1,\n \"fadeMs\": 2}]}]}"
                                         << "line 2, column 2: scenes[0].steps[0].fadeMs: written twice in one object";
    QTest::newRow("steps: 5") << head + R"("scenes": [{"steps": 5}]})" << "line 1, column 63: scenes[0].steps: must be a list";
    QTest::newRow("a step that is a number") << head + R"("scenes": [{"steps": [7]}]})"
                                             << "line 1, column 64: scenes[0].steps[0]: must be an object";
    QTest::newRow("triggers as a list") << head + R"("scenes": [{"triggers": []}]})"
                                        << "line 1, column 66: scenes[0].triggers: must be an object";
    // null is not the same as a missing field: leaving fadeMs out gives 0, writing null is an
    // error.
    QTest::newRow("a fade of null") << head + R"("scenes": [{"steps": [{"fadeMs": null}]}]})"
                                    << "line 1, column 75: scenes[0].steps[0].fadeMs: must be a whole number of milliseconds from 0 to 2147483647";
    QTest::newRow("version as text") << QByteArray(R"({"format": "orvelan-show", "version": "1"})")
                                     << "line 1, column 39: version: not a show: \"format\" must be \"orvelan-show\" and \"version\" 1";
}

void ProtocolTest::showJsonErrorsSayWhere()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    Show show;
    // Five empty scenes serve as a marker. Many rows fail late, after valid parts have been read,
    // so the reader has to build its result aside and hand it over only on success.
    show.scenes.resize(5);
    QString said;
    QVERIFY(!readShowJson(text, show, said));
    QCOMPARE(said, error);
    QCOMPARE(show.scenes.size(), size_t(5)); // untouched
}

void ProtocolTest::recordsHaveFixedBytes()
{
    QCOMPARE(encodeFirmware({1, 0, 12, 255}), QByteArray::fromHex("01000cff"));
    // Four fields of one byte each, without padding or length. In the decoding below, ff and 80
    // must come out as 255 and 128, which they would not if the bytes were taken as signed.
    QCOMPARE(encodeDmxConfig({0x58, 0x0c, 0x2a, 0x01}), QByteArray::fromHex("580c2a01"));
    lxDmxConfig config{};
    QVERIFY(decodeDmxConfig(QByteArray::fromHex("ff000180"), config));
    QCOMPARE((QList<int>{config.breakTime, config.mabTime, config.period, config.delay}), (QList<int>{255, 0, 1, 128}));
    QVERIFY(!decodeDmxConfig(QByteArray::fromHex("ff0001"), config));
    lxFirmwareVersion version{};
    QVERIFY(!decodeFirmware(QByteArray::fromHex("0102030405"), version));
}

void ProtocolTest::showImageLayout()
{
    Show show;
    show.device = {512, 0, 2, 1};
    ShowScene scene;
    // Two 32-bit numbers, then five single bytes. The -1 appears as ffffffff, and the other values
    // all differ, so their order can be read off the image.
    scene.header = {0x01020304, -1, 1, 2, 3, 4, 5};
    lxStep step;
    step.paramA = 2000;
    step.paramB = 2000;
    std::fill(std::begin(step.channels), std::end(step.channels), quint8(0x11));
    scene.steps.push_back(step);
    show.scenes.push_back(scene);

    const QByteArray image = encodeShow(show);
    // Header 20, one scene record 15, one step of two 32-bit times and 1024 levels, 4 + 4 + 1024 =
    // 1032.
    QCOMPARE(image.size(), 20 + 15 + 1032);
    // Magic, image version, I/O configuration, default scene, a reserved zero, the two channel
    // counts as 32-bit numbers, the number of scenes and the number of steps in the whole show.
    // The rejection rows patch these fields at offsets 0, 4 to 8, 12 and 18.
    QCOMPARE(image.left(20), QByteArray::fromHex("4f534857" "01" "02" "01" "00" "00000200" "00000000" "0001" "0001"));
    QCOMPARE(image.mid(20, 15), QByteArray::fromHex("01020304" "ffffffff" "0102030405" "0001"));
    QCOMPARE(image.mid(35, 8), QByteArray::fromHex("000007d0000007d0"));
    QCOMPARE(image.mid(43), QByteArray(1024, '\x11'));
}

void ProtocolTest::showImageRoundTrip()
{
    const Show original = smallShow();
    Show decoded;
    QCOMPARE(decodeShow(encodeShow(original), decoded), ShowCheck::Ok);
    QCOMPARE(encodeShow(decoded), encodeShow(original));
    QCOMPARE(decoded.scenes.size(), size_t(2));
    QCOMPARE(decoded.scenes[1].steps.size(), size_t(2));
    QCOMPARE(decoded.scenes[1].header.paramB, -2);
    // The last channel of the last step, so an error in any offset before it shows here: 1023 * 7
    // + 1 + 2 = 7164, and the low byte of that is 252.
    QCOMPARE(int(decoded.scenes[1].steps[1].channels[1023]), (1023 * 7 + 1 + 2) & 0xff);
    QCOMPARE(decoded.device.channelsU2, 256);
}

void ProtocolTest::showImageRejects_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<ShowCheck>("check");

    const QByteArray good = encodeShow(smallShow());
    // Replaces bytes in a copy of the valid image without changing its size, so a row fails
    // because of the one field it touches and not because of its length.
    auto patched = [&](int offset, const QByteArray& bytes) {
        QByteArray image = good;
        image.replace(offset, bytes.size(), bytes);
        return image;
    };
    QTest::newRow("empty") << QByteArray() << ShowCheck::Malformed;
    QTest::newRow("header only, cut") << good.left(12) << ShowCheck::Malformed;
    QTest::newRow("wrong magic") << patched(0, "XSHW") << ShowCheck::Malformed;
    QTest::newRow("wrong version") << patched(4, QByteArray(1, '\x02')) << ShowCheck::Malformed;
    QTest::newRow("reserved byte set") << patched(7, QByteArray(1, '\x01')) << ShowCheck::Malformed;
    QTest::newRow("last byte missing") << good.left(good.size() - 1) << ShowCheck::Malformed;
    QTest::newRow("extra byte") << good + 'x' << ShowCheck::Malformed;
    QTest::newRow("I/O configuration 3") << patched(5, QByteArray(1, '\x03')) << ShowCheck::Malformed;
    // The show has two scenes, so 3 is the first default scene number that points past them.
    QTest::newRow("default scene beyond the show") << patched(6, QByteArray(1, '\x03')) << ShowCheck::Malformed;
    QTest::newRow("channel count 513") << patched(8, QByteArray::fromHex("00000201")) << ShowCheck::Malformed;
    QTest::newRow("negative channel count") << patched(12, QByteArray::fromHex("ffffffff")) << ShowCheck::Malformed;
    // The scene records add up to 1 + 2 = 3 steps while the header now says 2. The two counts must
    // agree, as the decoder would otherwise work out the wrong size.
    QTest::newRow("step counts disagree") << patched(18, QByteArray::fromHex("0002")) << ShowCheck::Malformed;

    Show many;
    many.device = {512, 0, 0, 0};
    many.scenes.resize(size_t(maxScenes + 1));
    // The scenes are empty, which is allowed, so the number of scenes is the only thing wrong.
    // encodeShow does not refuse it; the decoder does, with a verdict of its own that keeps a show
    // that is too big apart from damaged bytes.
    QTest::newRow("one scene too many") << encodeShow(many) << ShowCheck::CapacityExceeded;
    many.scenes.resize(size_t(maxScenes));
    // The limit itself is still accepted, which pins the comparison to one side or the other of
    // maxScenes.
    QTest::newRow("full scene capacity") << encodeShow(many) << ShowCheck::Ok;
}

void ProtocolTest::showImageRejects()
{
    QFETCH(QByteArray, image);
    QFETCH(ShowCheck, check);
    // Starts from a show with content, so that a decoder writing into its output before it has
    // checked everything would be noticed. Only for a refused image is the content compared with
    // what it was.
    Show show = smallShow();
    const QByteArray before = encodeShow(show);
    QCOMPARE(decodeShow(image, show), check);
    if (check != ShowCheck::Ok)
        QCOMPARE(encodeShow(show), before);
}

// The three RDM messages against their bytes in docs/protocol.md.
void ProtocolTest::rdmPayloadLayouts()
{
    QVERIFY(isKnownRequest(RdmDiscover) && isKnownRequest(RdmUids) && isKnownRequest(RdmCommand));
    QVERIFY(!isKnownRequest(0x14));

    // RdmDiscover: universe 1, incremental, run 0x01020304; its reply: status 0 running, 3 found.
    QCOMPARE(encodeRdmDiscover({1, 1, 0x01020304}), QByteArray::fromHex("010101020304"));
    RdmDiscoverRequest discover;
    QVERIFY(decodeRdmDiscover(QByteArray::fromHex("000000000009"), discover));
    QCOMPARE(int(discover.universe), 0);
    QCOMPARE(int(discover.mode), 0);
    QCOMPARE(discover.run, 9u);
    // Universe 1, the run as 32 bits, status 1 and the number found as 16 bits, 0x0120 = 288: 8
    // bytes in all. The run number lets a reply be matched with the search it belongs to.
    QCOMPARE(encodeRdmDiscoverReply({1, 0x0a0b0c0d, 1, 0x0120}), QByteArray::fromHex("010a0b0c0d010120"));
    RdmDiscoverReply discovered;
    QVERIFY(decodeRdmDiscoverReply(QByteArray::fromHex("000000002a030200"), discovered));
    QCOMPARE(discovered.run, 42u);
    QCOMPARE(int(discovered.status), 3);
    QCOMPARE(int(discovered.found), 512);

    // RdmUids: universe 0 from offset 150; the page: complete, 2 in all from 0, two UIDs ascending.
    QCOMPARE(encodeRdmUids({0, 150}), QByteArray::fromHex("000096"));
    RdmUidsReply page{0, 1, 2, 0, {{0x7ff0, 1}, {0x7ff0, 0x12345678}}};
    // The page header takes 7 bytes: universe 00, status 01, total 0002, offset 0000, count 02.
    // Each UID follows in 6 bytes, 16 bits and then 32.
    const QByteArray pageBytes = QByteArray::fromHex("00010002000002" "7ff000000001" "7ff012345678");
    QCOMPARE(encodeRdmUidsReply(page), pageBytes);
    RdmUidsReply decodedPage;
    QVERIFY(decodeRdmUidsReply(pageBytes, decodedPage));
    QCOMPARE(decodedPage.uids.size(), 2);
    QVERIFY(decodedPage.uids.at(1) == (orvelan::RdmUid{0x7ff0, 0x12345678}));
    QCOMPARE(int(decodedPage.total), 2);
    // A page never holds more than 150.
    RdmUidsReply big{0, 1, 200, 0, {}};
    for (quint32 i = 0; i < 200; ++i)
        big.uids.append({0x7ff0, i});
    // The 200 entries are cut to 150 without an error, giving 7 + 900 = 907 bytes. The total stays
    // in the header, so the rest can be fetched with another request, from offset 150 as above.
    QCOMPARE(encodeRdmUidsReply(big).size(), 7 + 150 * 6);

    // RdmCommand: universe 0, transaction 0x0102, SET, 7ff0:0000002a, sub-device 0, DMX_START_ADDRESS, 2 bytes: 17.
    RdmCommandRequest set{0, 0x0102, 0x30, {0x7ff0, 0x2a}, 0, 0x00f0, QByteArray::fromHex("0011")};
    const QByteArray setBytes = QByteArray::fromHex("00" "0102" "30" "7ff00000002a" "0000" "00f0" "02" "0011");
    QCOMPARE(encodeRdmCommand(set), setBytes);
    RdmCommandRequest decodedSet;
    QVERIFY(decodeRdmCommand(setBytes, decodedSet));
    QVERIFY(decodedSet.uid == set.uid);
    QCOMPARE(decodedSet.data, set.data);
    QCOMPARE(int(decodedSet.parameter), 0xf0);
    // One byte more than the 231 a single RDM message can carry. The encoder returns nothing at
    // all rather than shortening the data, since a shortened SET would store a wrong value.
    set.data = QByteArray(232, 'x');
    QVERIFY(encodeRdmCommand(set).isEmpty());
    // A SET may go to every responder; a GET may not (nobody could answer it alone).
    QVERIFY(decodeRdmCommand(QByteArray::fromHex("00000130ffffffffffff00001000" "01" "01"), decodedSet));

    // Its reply: NACK, reason 6 (data out of range), SET_COMMAND_RESPONSE, DMX_START_ADDRESS, no data.
    QCOMPARE(encodeRdmCommandReply({0, 0x0102, 3, 6, 0x31, 0x00f0, {}}), QByteArray::fromHex("0001020300063100f00000"));
    // The reply header is 11 bytes: universe, transaction 2, status, reason 2, command class,
    // parameter 2, length 2. The length has two bytes here, against one in the request, because
    // joined data can be longer than 255.
    RdmCommandReply reply;
    QVERIFY(decodeRdmCommandReply(QByteArray::fromHex("0000070100002100f00002002a"), reply));
    QCOMPARE(int(reply.status), 1);
    QCOMPARE(int(reply.commandClass), 0x21);
    QCOMPARE(reply.data, QByteArray::fromHex("002a"));
    // ACK_OVERFLOW's joined data travels whole up to 1024 bytes.
    QCOMPARE(encodeRdmCommandReply({0, 1, 1, 0, 0x21, 0x50, QByteArray(1100, 'p')}).size(), rdmCommandReplyHeaderSize + 1024);
    // Exactly 1024 bytes pass through both directions. Just above, 1100 were cut to 1024 by the
    // encoder, unlike the command's data, where too much gives an empty result.
    QVERIFY(decodeRdmCommandReply(encodeRdmCommandReply({0, 1, 1, 0, 0x21, 0x50, QByteArray(1024, 'p')}), reply));
    QCOMPARE(reply.data.size(), 1024);
}

void ProtocolTest::rdmPayloadsRejected_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("reply");
    QTest::addColumn<QByteArray>("payload");
    // Taking the type as an int converts the enum before it reaches the table. The stream operator
    // checks each value's type against its column, which is why the two rows at the end cast it by
    // hand.
    auto add = [](const char* name, int type, bool reply, const char* hex) {
        QTest::newRow(name) << type << reply << QByteArray::fromHex(hex);
    };
    add("discover short", RdmDiscover, false, "0000000000");
    add("discover long", RdmDiscover, false, "00000000000000");
    add("discover mode 2", RdmDiscover, false, "000200000001");
    add("discover reply short", RdmDiscover, true, "00000000010100");
    add("discover reply status 6", RdmDiscover, true, "0000000001060000");
    add("uids short", RdmUids, false, "0000");
    add("uids reply count beyond bytes", RdmUids, true, "00010002000002" "7ff000000001");
    add("uids reply bytes beyond count", RdmUids, true, "00010002000001" "7ff000000001" "7ff000000002");
    // Count and bytes agree, but two entries from offset 0 reach beyond a total of 1.
    add("uids reply past total", RdmUids, true, "00010001000002" "7ff000000001" "7ff000000002");
    add("uids reply not ascending", RdmUids, true, "00010002000002" "7ff000000002" "7ff000000001");
    // The order must be strictly ascending, so the same UID twice is refused as well as a step
    // back.
    add("uids reply repeated", RdmUids, true, "00010002000002" "7ff000000001" "7ff000000001");
    add("uids reply status 6", RdmUids, true, "00060000000000");
    add("command no length", RdmCommand, false, "000001207ff00000002a000000f0");
    add("command length beyond data", RdmCommand, false, "000001307ff00000002a000000f00200");
    add("command data beyond length", RdmCommand, false, "000001307ff00000002a000000f0010011");
    // Requests may carry the classes GET (20) and SET (30). Discovery (10) is refused, and so is a
    // response class such as 21 in the next row.
    add("command class discovery", RdmCommand, false, "000001107ff00000002a0000000100");
    add("command class get response", RdmCommand, false, "000001217ff00000002a000000f000");
    add("command GET broadcast", RdmCommand, false, "00000120ffffffffffff000000f000");
    // The last 32 bits all set address every device of one manufacturer. For a GET that is as
    // unanswerable as the full broadcast in the row before.
    add("command GET maker broadcast", RdmCommand, false, "000001207ff0ffffffff000000f000");
    add("command reply short", RdmCommand, true, "0000010100002100f000");
    add("command reply length beyond data", RdmCommand, true, "0000010100002100f000030000");
    add("command reply status 9", RdmCommand, true, "0000010900002100f00000");
    // The length byte e8 is 232 and matches the data, so the payload is consistent and only the
    // limit of 231 can refuse it. The reply row below does the same with 0401 = 1025 against 1024.
    QByteArray long232 = QByteArray::fromHex("000001307ff00000002a000000f0e8") + QByteArray(232, 'x');
    QTest::newRow("command data 232") << int(RdmCommand) << false << long232;
    QByteArray long1025 = QByteArray::fromHex("0000010100002100500401") + QByteArray(1025, 'x');
    QTest::newRow("command reply data 1025") << int(RdmCommand) << true << long1025;
}

// Each layout's checks: a size off by one, a field out of range, a page out of order. Each row's bytes are one
// change away from a payload that decodes.
void ProtocolTest::rdmPayloadsRejected()
{
    QFETCH(int, type);
    QFETCH(bool, reply);
    QFETCH(QByteArray, payload);
    // Starts as true so that the final check fails unless a decoder really has said no.
    bool decoded = true;
    if (type == RdmDiscover && !reply) {
        RdmDiscoverRequest out;
        decoded = decodeRdmDiscover(payload, out);
    } else if (type == RdmDiscover) {
        RdmDiscoverReply out;
        decoded = decodeRdmDiscoverReply(payload, out);
    } else if (type == RdmUids && !reply) {
        RdmUidsRequest out;
        decoded = decodeRdmUids(payload, out);
    } else if (type == RdmUids) {
        RdmUidsReply out;
        decoded = decodeRdmUidsReply(payload, out);
    } else if (!reply) {
        RdmCommandRequest out;
        decoded = decodeRdmCommand(payload, out);
    } else {
        RdmCommandReply out;
        decoded = decodeRdmCommandReply(payload, out);
    }
    QVERIFY(!decoded);
}

// Runs the tests without creating an application object, which is enough because nothing here
// needs an event loop. The class with Q_OBJECT is defined in this source file, so its moc output
// has to be included at the end.
QTEST_APPLESS_MAIN(ProtocolTest)
#include "tst_protocol.moc"
