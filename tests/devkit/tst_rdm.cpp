// RDM on the wire (ANSI E1.20): packets, checksums, the discovery answer and the parameter codecs, against literal
// bytes worked out by hand from the standard's tables.
#include "protocol/Rdm.h"

#include "orvelan/Rdm.h"

#include <QTest>

using namespace orvelan;
using namespace orvelan::rdm;

// Checks the RDM packet code in both directions: fields are encoded and compared with literal hex,
// and the same bytes are decoded back into fields. Packet framing and checksum come first, then
// the discovery answer, UID text, and the codecs for single parameters. Most limits are driven by
// tables, where a _data slot fills rows that its partner fetches, which is why DecodeResult is
// registered here as a metatype. Many refusal tests load the output with a marker value first,
// because a refused decode must leave the caller's variable untouched. The tests share only
// constant byte strings and UIDs, so they do not depend on running order.
Q_DECLARE_METATYPE(orvelan::rdm::DecodeResult)

class RdmTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs each private slot as a test, except that a slot ending in _data is called first
    // to supply rows for the slot of the same name without the suffix. Renaming one of a pair
    // without the other breaks that link.
    void encodesGetDeviceInfoRequest();
    void decodesDeviceInfoResponse();
    void decodePacket_data();
    void decodePacket();
    void encodeRefusesDataBeyondOnePacket();
    void checksumIsTheSumModulo65536();
    void discoveryRequests();
    void discoveryAnswerOfAKnownUid();
    void discoveryAnswerCollisions_data();
    void discoveryAnswerCollisions();
    void uidAsText_data();
    void uidAsText();
    void uidParseRefuses_data();
    void uidParseRefuses();
    void nackReasons();
    void deviceInfoBounds_data();
    void deviceInfoBounds();
    void startAddressBounds_data();
    void startAddressBounds();
    void identifyBounds_data();
    void identifyBounds();
    void labels_data();
    void labels();
    void labelEncodingRefuses_data();
    void labelEncodingRefuses();
    void parameterList();
    void personalityBounds_data();
    void personalityBounds();
    void personalityDescriptionBounds_data();
    void personalityDescriptionBounds();
};

namespace {

const RdmUid controller{0x7ff0, 0x00000001};
const RdmUid fixture{0x7ff0, 0x0000002a};

// GET DEVICE_INFO from 7ff0:00000001 to 7ff0:0000002a, transaction 5, port 1.
const QByteArray getDeviceInfo = QByteArray::fromHex("cc0118" "7ff00000002a" "7ff000000001" "05" "01" "00" "0000"
                                                     "20" "0060" "00" "0474");
// Its answer: ACK, 19 bytes of DEVICE_INFO (protocol 1.0, model 1, category 0x0101, software 0x01000000,
// footprint 4, personality 1 of 3, start address 1, no sub-devices, no sensors).
const QByteArray deviceInfoResponse = QByteArray::fromHex("cc012b" "7ff000000001" "7ff00000002a" "05" "00" "00" "0000"
                                                          "21" "0060" "13"
                                                          "0100" "0001" "0101" "01000000" "0004" "01" "03" "0001"
                                                          "0000" "00" "04a8");
// 7ff0:0000002a answering DISC_UNIQUE_BRANCH: seven preamble bytes, the separator, each byte twice (|0xaa, |0x55),
// then the sum of those twelve (0x0793 for 7ff0:0000002a, 0x077e for 7ff0:00000015) the same way.
const QByteArray answer2a = QByteArray::fromHex("fefefefefefefeaa" "ff7ffaf5aa55aa55aa55aa7f" "af57bbd7");
const QByteArray answer15 = QByteArray::fromHex("fefefefefefefeaa" "ff7ffaf5aa55aa55aa55bf55" "af57fe7f");

// Builds the 19 data bytes of DEVICE_INFO with three fields open to change. Arguments are hex
// digits, not numbers, and each must be four digits long to keep the total at 19: 10 fixed bytes,
// 2 for footprint, 2 for personality (current, then count), 2 for start address and 3 fixed bytes.
// The arguments come in a different order from the fields on the wire.
QByteArray deviceInfoBytes(const char* startAddress, const char* personality = "0103", const char* footprint = "0004")
{
    // The leading QByteArray makes the + signs join byte arrays; two bare char pointers could not
    // be added.
    return QByteArray::fromHex(QByteArray("0100" "0001" "0101" "01000000") + footprint + personality + startAddress
                               + "0000" "00");
}

} // namespace

void RdmTest::encodesGetDeviceInfoRequest()
{
    // The port, message count and sub-device are left at their defaults, so the expected bytes
    // also pin those defaults: port 1 and zeros for the rest.
    Packet packet;
    packet.destination = fixture;
    packet.source = controller;
    packet.transaction = 5;
    packet.commandClass = GetCommand;
    packet.parameter = rdmParameter::deviceInfo;
    QCOMPARE(encodePacket(packet).toHex(), getDeviceInfo.toHex());

    Packet decoded;
    // The rdm:: prefix is needed because inside this class the plain name finds the test slot
    // decodePacket, which hides the free function.
    QCOMPARE(rdm::decodePacket(getDeviceInfo, decoded), DecodeResult::Ok);
    QCOMPARE(decoded.destination, fixture);
    QCOMPARE(decoded.source, controller);
    // QCOMPARE wants both sides to have the same type, hence the casts on the literals here and
    // below.
    QCOMPARE(decoded.transaction, quint8(5));
    QCOMPARE(decoded.portOrResponseType, quint8(1));
    QCOMPARE(decoded.commandClass, quint8(GetCommand));
    QCOMPARE(decoded.parameter, rdmParameter::deviceInfo);
    QVERIFY(decoded.data.isEmpty());
}

void RdmTest::decodesDeviceInfoResponse()
{
    Packet packet;
    QCOMPARE(rdm::decodePacket(deviceInfoResponse, packet), DecodeResult::Ok);
    QCOMPARE(packet.source, fixture);
    QCOMPARE(packet.destination, controller);
    QCOMPARE(packet.portOrResponseType, quint8(Ack));
    QCOMPARE(packet.commandClass, quint8(GetCommandResponse));
    // The message length byte is 0x2b = 43, which is the 24 header bytes plus these 19.
    QCOMPARE(packet.data.size(), 19);

    RdmDeviceInfo info;
    QVERIFY(decodeDeviceInfo(packet.data, info));
    QCOMPARE(info.protocolVersion, quint16(0x0100));
    QCOMPARE(info.model, quint16(1));
    QCOMPARE(info.productCategory, quint16(0x0101));
    QCOMPARE(info.softwareVersion, quint32(0x01000000));
    QCOMPARE(info.footprint, quint16(4));
    QCOMPARE(info.personality, quint8(1));
    QCOMPARE(info.personalities, quint8(3));
    QCOMPARE(info.startAddress, quint16(1));
    QCOMPARE(info.subDevices, quint16(0));
    QCOMPARE(info.sensors, quint8(0));
    // Encoding the decoded fields again must give the same 19 bytes, which catches a field that
    // both directions would misplace or drop.
    QCOMPARE(encodeDeviceInfo(info).toHex(), packet.data.toHex());

    packet.transaction = 5;
    // Here the port byte holds the response type, Ack (0), so the encoder has to write the field
    // as given and not force a port number.
    QCOMPARE(encodePacket(packet).toHex(), deviceInfoResponse.toHex());
}

void RdmTest::decodePacket_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<DecodeResult>("result");

    // Offsets used below: byte 2 is the message length, byte 8 the last byte of the destination,
    // byte 23 the data length, and bytes 24 and 25 the checksum, high byte first. Each copy
    // changes one byte and leaves the rest, so the stored checksum of the length and header
    // variants no longer matches either.
    QByteArray badChecksum = getDeviceInfo;
    badChecksum[25] = char(0x75);
    QByteArray shortLength = getDeviceInfo;
    shortLength[2] = char(23);
    QByteArray longLength = getDeviceInfo;
    longLength[2] = char(25);
    QByteArray dataLengthDisagrees = getDeviceInfo;
    dataLengthDisagrees[23] = char(1);
    QByteArray flippedHeaderBit = getDeviceInfo;
    flippedHeaderBit[8] = char(0x2b);

    QTest::newRow("request") << getDeviceInfo << DecodeResult::Ok;
    QTest::newRow("response") << deviceInfoResponse << DecodeResult::Ok;
    // The message length decides where the packet ends, not the size of the buffer, so trailing
    // bytes are ignored. The explicit size 2 is needed because the string starts with a NUL.
    QTest::newRow("a break's garbage after the checksum") << getDeviceInfo + QByteArray("\x00\xff", 2) << DecodeResult::Ok;
    QTest::newRow("nothing") << QByteArray() << DecodeResult::TooShort;
    QTest::newRow("start code alone") << QByteArray::fromHex("cc01") << DecodeResult::TooShort;
    QTest::newRow("one byte short") << getDeviceInfo.left(25) << DecodeResult::TooShort;
    QTest::newRow("response cut in its data") << deviceInfoResponse.left(40) << DecodeResult::TooShort;
    // 43 bytes hold the whole message but not the two checksum bytes; the full response is 45.
    QTest::newRow("response without its checksum") << deviceInfoResponse.left(43) << DecodeResult::TooShort;
    QTest::newRow("a DMX start code") << QByteArray(1, '\0') + getDeviceInfo.mid(1) << DecodeResult::BadStartCode;
    QTest::newRow("a wrong sub-start code") << getDeviceInfo.left(1) + '\x02' + getDeviceInfo.mid(2)
                                            << DecodeResult::BadStartCode;
    // One byte is too few for a packet, yet the answer is BadStartCode: the start code is judged
    // before the size.
    QTest::newRow("a lone wrong byte") << QByteArray::fromHex("cd") << DecodeResult::BadStartCode;
    // A length of 23 is less than the 24 bytes of a header without data. The checksum is wrong
    // too, so BadLength shows that the length is tested first.
    QTest::newRow("message length below a header") << shortLength << DecodeResult::BadLength;
    // A length of 25 calls for 25 + 2 = 27 bytes and only 26 are present, so this counts as
    // incomplete and not as a bad length.
    QTest::newRow("message length beyond the bytes") << longLength << DecodeResult::TooShort;
    // One data byte would need a message length of 25, but the header says 24. The sum is now
    // 0x0475 against a stored 0x0474, so this result also depends on checking lengths before the
    // checksum.
    QTest::newRow("data length disagrees") << dataLengthDisagrees << DecodeResult::BadLength;
    QTest::newRow("checksum off by one") << badChecksum << DecodeResult::BadChecksum;
    // 0x2a becomes 0x2b in the destination, raising the sum to 0x0475 while the packet still
    // carries 0x0474.
    QTest::newRow("a header bit flipped") << flippedHeaderBit << DecodeResult::BadChecksum;
}

void RdmTest::decodePacket()
{
    QFETCH(QByteArray, bytes);
    QFETCH(DecodeResult, result);
    Packet packet;
    // A marker that no row's packet contains, so any write to the output on a refused row shows
    // up.
    packet.parameter = 0x1234;
    QCOMPARE(rdm::decodePacket(bytes, packet), result);
    if (result != DecodeResult::Ok)
        QCOMPARE(packet.parameter, quint16(0x1234)); // left as it was
}

void RdmTest::encodeRefusesDataBeyondOnePacket()
{
    Packet packet;
    // The message length has to fit in one byte: 24 + 231 = 255. The two checksum bytes are not
    // counted in it, which makes the largest packet 257 bytes.
    packet.data = QByteArray(rdmMaxParameterData, '\x5a');
    const QByteArray largest = encodePacket(packet);
    QCOMPARE(largest.size(), maxPacketSize);
    QCOMPARE(quint8(largest.at(2)), quint8(255));
    QCOMPARE(quint8(largest.at(23)), quint8(231));
    Packet decoded;
    QCOMPARE(rdm::decodePacket(largest, decoded), DecodeResult::Ok);
    QCOMPARE(decoded.data, packet.data);

    // With 232 data bytes the length would be 256, which wraps to 0 in a byte, so the encoder must
    // return nothing instead of a damaged packet.
    packet.data.append('\x5a');
    QVERIFY(encodePacket(packet).isEmpty());
}

void RdmTest::checksumIsTheSumModulo65536()
{
    // Only the first 24 bytes are summed; the last two are the checksum itself.
    QCOMPARE(checksum(getDeviceInfo.constData(), 24), quint16(0x0474));
    const QByteArray ones(300, '\xff'); // 300 * 255 = 76500 = 0x12ad4
    QCOMPARE(checksum(ones.constData(), int(ones.size())), quint16(0x2ad4));
    // With a length of zero the pointer must not be read, so null is allowed.
    QCOMPARE(checksum(nullptr, 0), quint16(0));
}

void RdmTest::discoveryRequests()
{
    // The branch request goes to the broadcast UID and carries 12 data bytes, the lower and then
    // the upper bound, giving length 0x24 = 36. The upper bound ends in fe, one below broadcast,
    // so the broadcast address itself is not searched.
    QCOMPARE(encodePacket(discoveryBranch(controller, lowestUid, highestUid, 1)).toHex(),
             QByteArray("cc0124ffffffffffff7ff00000000101010000001000010c000000000000fffffffffffe0e73"));
    // Mute names one fixture and un-mute below addresses all of them; neither carries data, so
    // both have length 0x18 = 24.
    QCOMPARE(encodePacket(discoveryMute(controller, fixture, 2)).toHex(),
             QByteArray("cc01187ff00000002a7ff0000000010201000000100002000403"));
    QCOMPARE(encodePacket(discoveryUnMute(controller, broadcastUid, 3)).toHex(),
             QByteArray("cc0118ffffffffffff7ff0000000010301000000100003000866"));
}

void RdmTest::discoveryAnswerOfAKnownUid()
{
    QCOMPARE(encodeDiscoveryAnswer(fixture).toHex(), answer2a.toHex());
    QCOMPARE(encodeDiscoveryAnswer(fixture).size(), discoveryAnswerSize);

    // A responder may send fewer preamble bytes, none at all; a line may add bytes after the answer.
    for (int preamble = 0; preamble <= 7; ++preamble) {
        RdmUid uid;
        // With preamble 7 the whole answer is passed; with 0, mid(7) starts right at the 0xaa
        // separator. The decoder therefore has to look for the separator and not count on a fixed
        // offset. The added NUL stands after the checksum and must be ignored.
        QCOMPARE(decodeDiscoveryAnswer(answer2a.mid(7 - preamble) + '\0', uid), DiscoveryAnswer::Found);
        QCOMPARE(uid, fixture);
    }
    RdmUid uid;
    QCOMPARE(decodeDiscoveryAnswer(answer15, uid), DiscoveryAnswer::Found);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    QCOMPARE(uid, (RdmUid{0x7ff0, 0x15}));
}

void RdmTest::discoveryAnswerCollisions_data()
{
    QTest::addColumn<QByteArray>("bytes");

    // Two answers combined bit by bit. Both have the 0xaa or 0x55 bits set in every copy, so those
    // survive the AND and only the checksum gives it away: the twelve bytes add up to 0x0769,
    // while the combined checksum reads 0x0712.
    QByteArray anded(answer2a.size(), '\0');
    for (int i = 0; i < anded.size(); ++i)
        anded[i] = char(quint8(answer2a.at(i)) & quint8(answer15.at(i)));
    // 0xd5 still contains all bits of 0x55, so the copy itself looks valid. The checksum decodes
    // as 0x0791 against a sum of 0x0793.
    QByteArray badChecksum = answer2a;
    badChecksum[23] = char(0xd5); // the checksum's last byte, one less
    // A copy that lacks its bits, with another byte raised so that the sum, and so the checksum, still holds.
    QByteArray evenBitsMissing = answer2a;
    // A byte is recovered by ANDing its two copies, so 0xff & 0x7e would read as 0x7e. Byte 12
    // below makes up for the lost 1 in the sum; without a test of the mask bits this would pass as
    // 7ef0:0100002a.
    evenBitsMissing[9] = char(0x7e);  // the first byte's second copy lacks bit 0 of 0x55
    evenBitsMissing[12] = char(0xab); // the third byte's first copy, one more
    QByteArray oddBitsMissing = answer2a;
    // The same trick on the other mask: 2 is lost here and 2 gained in byte 13, so the sum stays
    // 0x0793 and the UID would read 7df0:0200002a.
    oddBitsMissing[8] = char(0xfd);   // the first byte's first copy lacks bit 1 of 0xaa
    oddBitsMissing[13] = char(0x57);  // the third byte's second copy, two more

    // Empty input gives Collision like garbled bytes do, so a caller that needs to tell silence
    // from a clash has to check for emptiness itself.
    QTest::newRow("silence") << QByteArray();
    QTest::newRow("two answers ANDed") << anded;
    QTest::newRow("checksum off by one") << badChecksum;
    QTest::newRow("a copy lacks its 0x55 bits") << evenBitsMissing;
    QTest::newRow("a copy lacks its 0xaa bits") << oddBitsMissing;
    QTest::newRow("no separator") << QByteArray(7, '\xfe') + answer2a.mid(8);
    // Seven preamble bytes are the most accepted. The answer behind the eighth is intact, so this
    // row fails on the count alone.
    QTest::newRow("eight preamble bytes") << QByteArray(1, '\xfe') + answer2a;
    QTest::newRow("cut one byte short") << answer2a.left(discoveryAnswerSize - 1);
    QTest::newRow("preamble only") << answer2a.left(7);
    QTest::newRow("a packet, not an answer") << getDeviceInfo;
}

void RdmTest::discoveryAnswerCollisions()
{
    QFETCH(QByteArray, bytes);
    RdmUid uid{0x1234, 0x5678};
    QCOMPARE(decodeDiscoveryAnswer(bytes, uid), DiscoveryAnswer::Collision);
    QCOMPARE(uid, (RdmUid{0x1234, 0x5678}));
}

void RdmTest::uidAsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint16>("manufacturer");
    QTest::addColumn<quint32>("device");
    QTest::addColumn<QString>("written");

    // The casts give each value the exact type of its column; Qt Test matches column types
    // strictly and does not convert.
    QTest::newRow("as written") << "7ff0:0000002a" << quint16(0x7ff0) << quint32(0x2a) << "7ff0:0000002a";
    QTest::newRow("upper case") << "7FF0:0000002A" << quint16(0x7ff0) << quint32(0x2a) << "7ff0:0000002a";
    QTest::newRow("fewer digits") << "7ff0:2a" << quint16(0x7ff0) << quint32(0x2a) << "7ff0:0000002a";
    // Short halves are read as numbers and padded with zeros when written, so the text comes back
    // at its full width of 4 and 8 digits.
    QTest::newRow("one digit each") << "1:2" << quint16(1) << quint32(2) << "0001:00000002";
    QTest::newRow("broadcast") << "ffff:ffffffff" << quint16(0xffff) << quint32(0xffffffff) << "ffff:ffffffff";
}

void RdmTest::uidAsText()
{
    QFETCH(QString, text);
    QFETCH(quint16, manufacturer);
    QFETCH(quint32, device);
    QFETCH(QString, written);
    RdmUid uid;
    QVERIFY(parseUid(text, uid));
    QCOMPARE(uid, (RdmUid{manufacturer, device}));
    QCOMPARE(uidText(uid), written);

    // The public API says the same.
    RdmUid publicUid;
    // The std::string functions of the public type must agree with the QString ones, both in the
    // UID parsed and in the text written.
    QVERIFY(RdmUid::parse(text.toStdString(), publicUid));
    QCOMPARE(publicUid, uid);
    QCOMPARE(QString::fromStdString(publicUid.text()), written);
}

void RdmTest::uidParseRefuses_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("no colon") << "7ff00000002a";
    // Five digits would not fit the 16-bit manufacturer, and nine in the next row would not fit
    // the 32-bit device; neither may be cut down silently.
    QTest::newRow("five digits of maker") << "17ff0:0000002a";
    QTest::newRow("nine digits of device") << "7ff0:10000002a";
    QTest::newRow("not hex") << "7ffg:0000002a";
    // Common number parsers such as strtoul skip leading spaces and take a sign, so the parser has
    // to insist on hex digits itself. The next row covers the space.
    QTest::newRow("a sign") << "7ff0:+2a";
    QTest::newRow("spaces") << " 7ff0:2a";
    QTest::newRow("empty half") << "7ff0:";
    QTest::newRow("two colons") << "7ff0:00:2a";
}

void RdmTest::uidParseRefuses()
{
    QFETCH(QString, text);
    // Both parsers get the same variable, so the one comparison at the end covers both refusals.
    RdmUid uid{0x1234, 0x5678};
    QVERIFY(!parseUid(text, uid));
    QVERIFY(!RdmUid::parse(text.toStdString(), uid));
    QCOMPARE(uid, (RdmUid{0x1234, 0x5678}));
}

void RdmTest::nackReasons()
{
    // Reasons 0 to 0x000a have a text, and the public function must return the same one.
    for (quint16 reason = 0; reason <= 0x000a; ++reason) {
        QVERIFY2(nackReasonText(reason) != nullptr, qPrintable(QString::number(reason)));
        QCOMPARE(QString::fromStdString(rdmNackReasonText(reason)), QString::fromLatin1(nackReasonText(reason)));
    }
    QCOMPARE(QString::fromLatin1(nackReasonText(0x0000)), QStringLiteral("the responder does not support that parameter"));
    // An unknown reason gives a null pointer from the inner function, while the public one falls
    // back to the number in hex. Code using the inner function has to test for null.
    QCOMPARE(nackReasonText(0x000b), nullptr);
    QCOMPARE(QString::fromStdString(rdmNackReasonText(0x1234)), QStringLiteral("reason 0x1234"));
    QCOMPARE(QString::fromStdString(rdmNackReasonText(0xffff)), QStringLiteral("reason 0xffff"));
}

void RdmTest::deviceInfoBounds_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("address 1") << deviceInfoBytes("0001") << true;
    QTest::newRow("address 512") << deviceInfoBytes("0200") << true;
    // 0xffff stands for having no start address and is paired here with a footprint of 0.
    QTest::newRow("no address") << deviceInfoBytes("ffff", "0103", "0000") << true;
    QTest::newRow("address 0") << deviceInfoBytes("0000") << false;
    QTest::newRow("address 513") << deviceInfoBytes("0201") << false;
    QTest::newRow("personality 3 of 3") << deviceInfoBytes("0001", "0303") << true;
    QTest::newRow("personality 4 of 3") << deviceInfoBytes("0001", "0403") << false;
    // 0 of 0 is accepted inside DEVICE_INFO, though decodePersonality refuses the same two bytes.
    QTest::newRow("no personalities") << deviceInfoBytes("0001", "0000") << true;
    QTest::newRow("footprint 512") << deviceInfoBytes("0001", "0103", "0200") << true;
    QTest::newRow("footprint 513") << deviceInfoBytes("0001", "0103", "0201") << false;
    // The block must be exactly 19 bytes: 18 and 20 are both refused.
    QTest::newRow("a byte short") << deviceInfoBytes("0001").left(18) << false;
    QTest::newRow("a byte more") << deviceInfoBytes("0001") + '\0' << false;
    QTest::newRow("nothing") << QByteArray() << false;
}

void RdmTest::deviceInfoBounds()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, accepted);
    RdmDeviceInfo info;
    info.model = 0x4242;
    QCOMPARE(decodeDeviceInfo(data, info), accepted);
    // The built blocks carry model 1, so 0x4242 surviving proves a refused block wrote nothing to
    // this field, and 1 proves an accepted one was copied.
    QCOMPARE(info.model, accepted ? quint16(1) : quint16(0x4242));
    if (accepted)
        QCOMPARE(encodeDeviceInfo(info).toHex(), data.toHex());
}

void RdmTest::startAddressBounds_data()
{
    QTest::addColumn<QByteArray>("data");
    // The column is an int so that it can hold both 0xffff and the -1 mark, which a quint16 could
    // not tell apart from it.
    QTest::addColumn<int>("address"); // -1: refused
    QTest::newRow("1") << QByteArray::fromHex("0001") << 1;
    QTest::newRow("512") << QByteArray::fromHex("0200") << 512;
    QTest::newRow("none") << QByteArray::fromHex("ffff") << 0xffff;
    QTest::newRow("0") << QByteArray::fromHex("0000") << -1;
    QTest::newRow("513") << QByteArray::fromHex("0201") << -1;
    // Above 512 only the exact value 0xffff is let through here; its neighbour is refused.
    QTest::newRow("0xfffe") << QByteArray::fromHex("fffe") << -1;
    QTest::newRow("one byte") << QByteArray::fromHex("01") << -1;
    QTest::newRow("three bytes") << QByteArray::fromHex("000100") << -1;
}

void RdmTest::startAddressBounds()
{
    QFETCH(QByteArray, data);
    QFETCH(int, address);
    // 77 appears in none of the rows, so finding it afterwards means the decoder did not write.
    quint16 decoded = 77;
    QCOMPARE(decodeStartAddress(data, decoded), address >= 0);
    QCOMPARE(int(decoded), address >= 0 ? address : 77);
    if (address >= 0)
        QCOMPARE(encodeStartAddress(quint16(address)).toHex(), data.toHex());
}

void RdmTest::identifyBounds_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("on"); // -1: refused
    QTest::newRow("off") << QByteArray::fromHex("00") << 0;
    QTest::newRow("on") << QByteArray::fromHex("01") << 1;
    QTest::newRow("2") << QByteArray::fromHex("02") << -1;
    QTest::newRow("0xff") << QByteArray::fromHex("ff") << -1;
    QTest::newRow("empty") << QByteArray() << -1;
    QTest::newRow("two bytes") << QByteArray::fromHex("0100") << -1;
}

void RdmTest::identifyBounds()
{
    QFETCH(QByteArray, data);
    QFETCH(int, on);
    // A bool has no spare value to serve as a marker, so each row runs from both starting states.
    // A refused row must keep either one, and an accepted row must overwrite either one.
    for (const bool before : {false, true}) {
        bool decoded = before;
        QCOMPARE(decodeIdentify(data, decoded), on >= 0);
        QCOMPARE(decoded, on >= 0 ? on == 1 : before);
    }
    if (on >= 0)
        QCOMPARE(encodeIdentify(on == 1).toHex(), data.toHex());
}

void RdmTest::labels_data()
{
    QTest::addColumn<QByteArray>("data");
    // Null and empty must stay distinct here: QString() means refused, while QStringLiteral("") is
    // a valid empty label. The two compare equal with ==, so the test asks isNull().
    QTest::addColumn<QString>("label"); // null: refused
    QTest::newRow("plain") << QByteArray("Orvelan fixture 1") << QStringLiteral("Orvelan fixture 1");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("");
    QTest::newRow("32 bytes") << QByteArray(32, 'x') << QString(32, QLatin1Char('x'));
    // The explicit size 8 keeps the four NULs that a plain C string would lose. The decoder drops
    // this padding.
    QTest::newRow("NUL padded") << QByteArray("Spot\0\0\0\0", 8) << QStringLiteral("Spot");
    QTest::newRow("33 bytes") << QByteArray(33, 'x') << QString();
    QTest::newRow("a control byte") << QByteArray("Spot\n") << QString();
    QTest::newRow("DEL") << QByteArray("Spot\x7f") << QString();
    QTest::newRow("Latin-1") << QByteArray("Sp\xf6t") << QString();
}

void RdmTest::labels()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, label);
    QString decoded = QStringLiteral("before");
    QCOMPARE(decodeLabel(data, decoded), !label.isNull());
    QCOMPARE(decoded, label.isNull() ? QStringLiteral("before") : label);
    // Padded rows skip the way back, since the encoder would give the 4 bytes of "Spot" and not
    // the original 8.
    if (!label.isNull() && !data.contains('\0'))
        QCOMPARE(encodeLabel(label), data);
}

void RdmTest::labelEncodingRefuses_data()
{
    QTest::addColumn<QString>("label");
    QTest::newRow("33 characters") << QString(33, QLatin1Char('x'));
    QTest::newRow("not Latin-1") << QStringLiteral("Sp\u00f6t \u2600");
    // The character fits in one Latin-1 byte, so a check on conversion alone would let it pass;
    // labels are limited to printable ASCII.
    QTest::newRow("Latin-1 beyond ASCII") << QStringLiteral("Sp\u00f6t");
    QTest::newRow("a tab") << QStringLiteral("a\tb");
}

void RdmTest::labelEncodingRefuses()
{
    QFETCH(QString, label);
    // Refusal is a null array, not merely an empty one, because an empty label also encodes to no
    // bytes.
    QVERIFY(encodeLabel(label).isNull());
}

void RdmTest::parameterList()
{
    // 0x8001 has no named constant here and must still pass through, with the order of the list
    // kept.
    const QVector<quint16> parameters{rdmParameter::deviceLabel, rdmParameter::dmxPersonality, 0x8001};
    QCOMPARE(encodeParameterList(parameters).toHex(), QByteArray("008200e08001"));
    // Starting with one entry shows that decoding replaces the list and does not append; the empty
    // input below must likewise clear it.
    QVector<quint16> decoded{1};
    QVERIFY(decodeParameterList(QByteArray::fromHex("008200e08001"), decoded));
    QCOMPARE(decoded, parameters);
    QVERIFY(decodeParameterList(QByteArray(), decoded));
    QVERIFY(decoded.isEmpty());

    decoded = {1};
    // Parameters are two bytes each, so three bytes leave half an entry. The whole list is
    // refused, including the complete first one.
    QVERIFY(!decodeParameterList(QByteArray::fromHex("008200"), decoded));
    QCOMPARE(decoded, QVector<quint16>{1});
    // ACK_OVERFLOW's parts joined can be longer than one packet's data.
    QVERIFY(decodeParameterList(QByteArray(400, '\x01'), decoded));
    // 400 bytes at two per entry make 200, well past the 231 data bytes of a single packet, so the
    // decoder must not apply that limit.
    QCOMPARE(decoded.size(), 200);
    QCOMPARE(decoded.last(), quint16(0x0101));
}

void RdmTest::personalityBounds_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("1 of 3") << QByteArray::fromHex("0103") << true;
    QTest::newRow("3 of 3") << QByteArray::fromHex("0303") << true;
    QTest::newRow("4 of 3") << QByteArray::fromHex("0403") << false;
    // Counting starts at 1, so current 0 is refused whatever the count is.
    QTest::newRow("0 of 3") << QByteArray::fromHex("0003") << false;
    QTest::newRow("0 of 0") << QByteArray::fromHex("0000") << false;
    QTest::newRow("one byte") << QByteArray::fromHex("01") << false;
    QTest::newRow("three bytes") << QByteArray::fromHex("010300") << false;
}

void RdmTest::personalityBounds()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, accepted);
    // No row contains a 9, so both fields can show whether a refused decode wrote to them.
    RdmPersonality personality{9, 9};
    QCOMPARE(decodePersonality(data, personality), accepted);
    if (accepted) {
        QCOMPARE(personality.current, quint8(data.at(0)));
        QCOMPARE(personality.count, quint8(data.at(1)));
        QCOMPARE(encodePersonality(personality).toHex(), data.toHex());
    } else {
        QCOMPARE(personality.current, quint8(9));
        QCOMPARE(personality.count, quint8(9));
    }
}

void RdmTest::personalityDescriptionBounds_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("description"); // null: refused
    // One byte of personality, two of footprint with the high byte first, then the name without a
    // length or terminator: 02, 0003, "RGB".
    QTest::newRow("RGB") << QByteArray::fromHex("020003") + "RGB" << QStringLiteral("RGB");
    QTest::newRow("no name") << QByteArray::fromHex("010001") << QStringLiteral("");
    // Both limits at once: footprint 0x0200 = 512 and a name of 32 bytes. The rows for 33 bytes
    // and for 0x0201 = 513 each go one past.
    QTest::newRow("32 bytes of name") << QByteArray::fromHex("010200") + QByteArray(32, 'n') << QString(32, QLatin1Char('n'));
    QTest::newRow("33 bytes of name") << QByteArray::fromHex("010001") + QByteArray(33, 'n') << QString();
    QTest::newRow("personality 0") << QByteArray::fromHex("000003") + "RGB" << QString();
    QTest::newRow("footprint 513") << QByteArray::fromHex("010201") + "RGB" << QString();
    QTest::newRow("two bytes") << QByteArray::fromHex("0100") << QString();
    // The literal is split because "\x01B" would be read as the single escape 0x1b; this way the
    // name is three bytes, R, 0x01 and B.
    QTest::newRow("a control byte in the name") << QByteArray::fromHex("010003") + "R\x01" "B" << QString();
}

void RdmTest::personalityDescriptionBounds()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, description);
    RdmPersonalityDescription decoded;
    decoded.description = "before";
    QCOMPARE(decodePersonalityDescription(data, decoded), !description.isNull());
    if (description.isNull()) {
        QCOMPARE(QString::fromStdString(decoded.description), QStringLiteral("before"));
        return;
    }
    QCOMPARE(decoded.personality, quint8(data.at(0)));
    // Each byte is cast to quint8 first because char may be signed, and a value from 0x80 up would
    // otherwise spread its sign over the high bits. Bytes 02 00 give 512.
    QCOMPARE(decoded.footprint, quint16((quint8(data.at(1)) << 8) | quint8(data.at(2))));
    QCOMPARE(QString::fromStdString(decoded.description), description);
    QCOMPARE(encodePersonalityDescription(decoded).toHex(), data.toHex());
}

// Runs the slots under a core application, so no display is needed. The moc output is included
// below because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(RdmTest)
#include "tst_rdm.moc"
