// E1.20 responses read as their requests' outcomes, the one reading every RDM controller of the interface uses: each
// response type with the data it must carry, and ACK_OVERFLOW's parts joined within their bounds.
#include "core/RdmOutcome.h"

#include <QTest>

using namespace orvelan;

namespace {

// Response types as E1.20 numbers them.
constexpr quint8 ack = 0x00;
constexpr quint8 ackTimer = 0x01;
constexpr quint8 nack = 0x02;
constexpr quint8 ackOverflow = 0x03;

// Every response here answers a GET of DMX_START_ADDRESS.
constexpr quint8 getResponse = 0x21;
constexpr quint16 startAddress = 0x00f0;

// The type goes into portOrResponseType, the one field that holds a port in a request and the
// response type in an answer. Only the four fields set here matter to these tests; the others keep
// what rdm::Packet gives them.
rdm::Packet response(quint8 type, const QByteArray& data)
{
    rdm::Packet packet;
    packet.portOrResponseType = type;
    packet.commandClass = getResponse;
    packet.parameter = startAddress;
    packet.data = data;
    return packet;
}

} // namespace

// Qt Test pairs each slot with the one of the same name plus _data: the data slot runs first and
// fills the table, then the test slot runs once for each row. Renaming one without the other
// breaks the pair, and QFETCH then finds no data.
class RdmOutcomeTest : public QObject
{
    Q_OBJECT

private slots:
    void eachResponseType_data();
    void eachResponseType();
    void ackOverflowJoined_data();
    void ackOverflowJoined();
};

void RdmOutcomeTest::eachResponseType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("outcomeData");
    QTest::addColumn<int>("nackReason");
    QTest::addColumn<quint32>("delayMs");
    QTest::addColumn<QString>("detail");
    // Values are streamed in the order of the addColumn calls above and with exactly their types,
    // hence the int casts. Bytes are written as hex text, so "" stands for an empty array.
    const auto row = [](const char* name, quint8 type, const char* dataHex, RdmOutcome::Status status,
                        const char* outcomeHex, int nackReason, quint32 delayMs, const char* detail) {
        QTest::newRow(name) << int(type) << QByteArray::fromHex(dataHex) << int(status)
                            << QByteArray::fromHex(outcomeHex) << nackReason << delayMs << QString::fromLatin1(detail);
    };
    row("ACK with data", ack, "01a5", RdmOutcome::Ack, "01a5", 0, 0, "");
    row("ACK without data", ack, "", RdmOutcome::Ack, "", 0, 0, "");
    row("ACK_TIMER of 0 s", ackTimer, "0000", RdmOutcome::AckTimer, "", 0, 0, "");
    // The delay is a 16-bit count of tenths of a second: 0x000a is 10, and 10 * 100 gives 1000 ms.
    row("ACK_TIMER of 1 s", ackTimer, "000a", RdmOutcome::AckTimer, "", 0, 1000, "");
    // 0x0100 is 256 tenths, so 25600 ms. Read low byte first it would be 1 tenth, or 100 ms, which
    // is how this row catches swapped bytes.
    row("ACK_TIMER of 25.6 s: the high byte first", ackTimer, "0100", RdmOutcome::AckTimer, "", 0, 25600, "");
    // 65535 * 100 is 6553500, too large for 16 bits, so the product must be formed and kept in a
    // wider type.
    row("ACK_TIMER at its longest, 6553.5 s", ackTimer, "ffff", RdmOutcome::AckTimer, "", 0, 6553500, "");
    // Reason 0 is also what rows without a reason expect, so only the status tells this NACK from
    // a response that carries none.
    row("NACK UNKNOWN_PID (0)", nack, "0000", RdmOutcome::Nack, "", 0x0000, 0, "");
    row("NACK FORMAT_ERROR", nack, "0001", RdmOutcome::Nack, "", 0x0001, 0, "");
    row("NACK UNSUPPORTED_COMMAND_CLASS", nack, "0005", RdmOutcome::Nack, "", 0x0005, 0, "");
    row("NACK DATA_OUT_OF_RANGE", nack, "0006", RdmOutcome::Nack, "", 0x0006, 0, "");
    row("NACK SUB_DEVICE_OUT_OF_RANGE", nack, "0009", RdmOutcome::Nack, "", 0x0009, 0, "");
    row("NACK PROXY_BUFFER_FULL, the last E1.20 names", nack, "000a", RdmOutcome::Nack, "", 0x000a, 0, "");
    // With the top bit set, the reason must stay unsigned: it compares as 32769, where a signed
    // 16-bit value would turn negative.
    row("NACK of a reason E1.20 does not name: passed on", nack, "8001", RdmOutcome::Nack, "", 0x8001, 0, "");
    row("NACK without data", nack, "", RdmOutcome::BadResponse, "", 0, 0, "a NACK with 0 bytes of data, not 2");
    row("NACK of 1 byte", nack, "06", RdmOutcome::BadResponse, "", 0, 0, "a NACK with 1 byte of data, not 2");
    row("NACK of 3 bytes", nack, "000600", RdmOutcome::BadResponse, "", 0, 0, "a NACK with 3 bytes of data, not 2");
    row("ACK_TIMER without data", ackTimer, "", RdmOutcome::BadResponse, "", 0, 0,
        "an ACK_TIMER with 0 bytes of data, not 2");
    row("ACK_TIMER of 4 bytes", ackTimer, "000a000a", RdmOutcome::BadResponse, "", 0, 0,
        "an ACK_TIMER with 4 bytes of data, not 2");
    // outcomeOfResponse sees one response and has nowhere to keep a part, so even an overflow with
    // data is refused here. Joining is left to AckOverflowJoin.
    row("ACK_OVERFLOW where the whole response was due", ackOverflow, "0001", RdmOutcome::BadResponse, "", 0, 0,
        "an ACK_OVERFLOW part where the whole response was due");
    // The data would be a valid NACK reason, yet nackReason stays 0: the type decides whether the
    // bytes are read at all.
    row("type 4, which E1.20 does not define", 0x04, "0006", RdmOutcome::BadResponse, "", 0, 0, "a response of type 4");
    row("type 255", 0xff, "", RdmOutcome::BadResponse, "", 0, 0, "a response of type 255");
}

void RdmOutcomeTest::eachResponseType()
{
    QFETCH(int, type);
    QFETCH(QByteArray, data);
    QFETCH(int, status);
    QFETCH(QByteArray, outcomeData);
    QFETCH(int, nackReason);
    QFETCH(quint32, delayMs);
    QFETCH(QString, detail);
    const RdmOutcome outcome = outcomeOfResponse(getResponse, startAddress, quint8(type), data);
    QCOMPARE(int(outcome.status), status);
    QCOMPARE(outcome.data.toHex(), outcomeData.toHex());
    QCOMPARE(int(outcome.nackReason), nackReason);
    QCOMPARE(outcome.delayMs, delayMs);
    QCOMPARE(outcome.detail, detail);
    // The log and the host say which command and parameter came back, whatever came.
    QCOMPARE(int(outcome.commandClass), 0x21);
    QCOMPARE(int(outcome.parameter), 0x00f0);
}

void RdmOutcomeTest::ackOverflowJoined_data()
{
    // Each response is its type byte, then its data; every one before the last must ask for the next part.
    QTest::addColumn<QByteArrayList>("responses");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("nackReason");
    QTest::addColumn<QString>("detail");
    // Puts the type in front as byte 0, which ackOverflowJoined splits off again with at(0) and
    // mid(1).
    const auto part = [](quint8 type, const QByteArray& data) { return char(type) + data; };
    const auto parts = [&part](int count, quint8 type, int size) {
        QByteArrayList list;
        for (int i = 0; i < count; ++i)
            list.append(part(type, QByteArray(size, 'p')));
        return list;
    };
    QTest::newRow("one ACK") << QByteArrayList{part(ack, QByteArray::fromHex("01a5"))} << int(RdmOutcome::Ack)
                             << QByteArray::fromHex("01a5") << 0 << QString();
    QTest::newRow("two parts and the ACK, in order")
        << QByteArrayList{part(ackOverflow, QByteArray::fromHex("0001")),
                          part(ackOverflow, QByteArray::fromHex("0203")), part(ack, QByteArray::fromHex("04"))}
        << int(RdmOutcome::Ack) << QByteArray::fromHex("0001020304") << 0 << QString();
    // 4 * 231 is 924, and the ACK's 100 bytes make exactly 1024, so the bound itself is still
    // accepted.
    QTest::newRow("1024 bytes: all the host takes")
        << parts(4, ackOverflow, 231) + QByteArrayList{part(ack, QByteArray(100, 'p'))} << int(RdmOutcome::Ack)
        << QByteArray(1024, 'p') << 0 << QString();
    // 924 + 101 is one byte over. The outcome carries no data, so a caller never gets a truncated
    // answer.
    QTest::newRow("1025 bytes, the last in the ACK")
        << parts(4, ackOverflow, 231) + QByteArrayList{part(ack, QByteArray(101, 'p'))} << int(RdmOutcome::BadResponse)
        << QByteArray() << 0 << QStringLiteral("ACK_OVERFLOW beyond 1024 bytes");
    // Four parts leave 924 bytes and the fifth would make 1155. The join ends there, on an
    // ACK_OVERFLOW, without waiting for an ACK.
    QTest::newRow("1155 bytes, cut at the fifth part")
        << parts(5, ackOverflow, 231) << int(RdmOutcome::BadResponse) << QByteArray() << 0
        << QStringLiteral("ACK_OVERFLOW beyond 1024 bytes");
    QTest::newRow("32 responses, the ACK's included")
        << parts(31, ackOverflow, 0) + QByteArrayList{part(ack, QByteArray::fromHex("01"))} << int(RdmOutcome::Ack)
        << QByteArray::fromHex("01") << 0 << QString();
    // Empty parts never bring the byte count nearer to 1024, so only the limit on parts can end
    // this exchange. The first 32 must return nothing.
    QTest::newRow("empty parts without end, cut at the 33rd")
        << parts(33, ackOverflow, 0) << int(RdmOutcome::BadResponse) << QByteArray() << 0
        << QStringLiteral("ACK_OVERFLOW in more than 32 parts");
    // The bytes 0001 already collected are dropped, and the NACK's own reason, 6, is what comes
    // out.
    QTest::newRow("a NACK after a part ends it")
        << QByteArrayList{part(ackOverflow, QByteArray::fromHex("0001")), part(nack, QByteArray::fromHex("0006"))}
        << int(RdmOutcome::Nack) << QByteArray() << 6 << QString();
    QTest::newRow("an ACK_TIMER of the wrong size after a part")
        << QByteArrayList{part(ackOverflow, QByteArray::fromHex("0001")), part(ackTimer, QByteArray::fromHex("0a"))}
        << int(RdmOutcome::BadResponse) << QByteArray() << 0
        << QStringLiteral("an ACK_TIMER with 1 byte of data, not 2");
}

void RdmOutcomeTest::ackOverflowJoined()
{
    QFETCH(QByteArrayList, responses);
    QFETCH(int, status);
    QFETCH(QByteArray, data);
    QFETCH(int, nackReason);
    QFETCH(QString, detail);
    // The join carries the collected bytes and the count of parts from one take to the next, so
    // each row needs a fresh one.
    AckOverflowJoin join;
    // Stops before the last response, since every earlier take must return no outcome. A failure
    // prints the index of the part that ended the join too soon.
    for (int i = 0; i + 1 < responses.size(); ++i) {
        const QByteArray& each = responses.at(i);
        QVERIFY2(!join.take(response(quint8(each.at(0)), each.mid(1))), qPrintable(QString::number(i)));
    }
    const QByteArray& last = responses.constLast();
    const std::optional<RdmOutcome> outcome = join.take(response(quint8(last.at(0)), last.mid(1)));
    // Must come before the comparisons: QVERIFY leaves the function on failure, and dereferencing
    // an empty optional is undefined.
    QVERIFY(outcome);
    QCOMPARE(int(outcome->status), status);
    QCOMPARE(outcome->data.toHex(), data.toHex());
    QCOMPARE(int(outcome->nackReason), nackReason);
    QCOMPARE(outcome->detail, detail);
    QCOMPARE(int(outcome->commandClass), 0x21);
    QCOMPARE(int(outcome->parameter), 0x00f0);
}

QTEST_GUILESS_MAIN(RdmOutcomeTest)
#include "tst_rdmoutcome.moc"
