// RDM over Art-Net 4: the packets against the document's layout byte for byte, and ArtNetRdmController against
// scripted nodes on Art-Net's port, in a network namespace of the test's own (the controller at 10.1.0.1, the node at
// 10.1.0.2), with malformed, foreign and missing answers.
#include "RdmAnswer.h"
#include "outputs/ArtNet.h"
#include "outputs/ArtNetRdm.h"
#include "outputs/ArtNetRdmController.h"
#include "Options.h"
#include "VirtualInterface.h"
#include "outputs/OlaRdmController.h"
#include "protocol/Rdm.h"

#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QTest>
#include <QUdpSocket>

#include <functional>

Q_DECLARE_METATYPE(orvelan::RdmUid)

using namespace orvelan;

namespace {

constexpr quint16 portAddress = 0x0123; // Net 1, sub-net 2, universe 3
const QHostAddress controllerAddress(QStringLiteral("10.1.0.1"));
const QHostAddress nodeAddress(QStringLiteral("10.1.0.2"));
const RdmUid responder{0x4a4c, 0x00000101u};
const ArtNetRdmTiming fast{1500, 100, 400, 300};
constexpr int slack = 10000;

// "Art-Net", OpCode, ProtVer 14.
QByteArray artNet(const char* opCodeLowHigh) { return QByteArray::fromHex(QByteArray("4172742d4e657400") + opCodeLowHigh + "000e"); }
// ArtRdm's header for port-address 0x0123: RdmVer 1, filler, 7 spare, Net 1, ArProcess, Address 0x23.
QByteArray artRdm(const char* rdmHex) { return artNet("0083") + QByteArray::fromHex(QByteArray("0100") + "00000000000000" + "010023" + rdmHex); }
// ArtTodData for port-address 0x0123 from physical port 1, bind index 1: UidTotal, BlockCount, UidCount, the UIDs.
QByteArray todData(int total, int block, const QByteArray& uidsHex, const char* net = "01", const char* address = "23")
{
    const QByteArray uids = QByteArray::fromHex(uidsHex);
    return artNet("0081") + QByteArray::fromHex(QByteArray("0101") + "000000000000" + "01" + net + "00" + address)
        + char(total >> 8) + char(total & 0xff) + char(block) + char(uids.size() / 6) + uids;
}

// E1.20 packets without their start code, as ArtRdm carries them (checksums worked out by hand).
const char* getRequest = "01184a4c000001017ff04f52430001010000002000f00004e2";
const char* getRequestAgain = "01184a4c000001017ff04f52430002010000002000f00004e3";
const char* setRequest = "011a4a4c000001017ff04f52430001010000003000f00201a5059c";
const char* ackResponse = "011a7ff04f5243004a4c0000010101000000002100f00201a5058c";

class ScriptedNode : public QObject
{
public:
    bool listen(const QHostAddress& address)
    {
        connect(&socket, &QUdpSocket::readyRead, this, [this] {
            while (socket.hasPendingDatagrams()) {
                const QByteArray bytes = socket.receiveDatagram().data();
                heard.append(bytes);
                if (script)
                    script(bytes);
            }
        });
        return socket.bind(address, artnet::port);
    }
    void answer(const QByteArray& bytes, const QHostAddress& to = controllerAddress) { socket.writeDatagram(bytes, to, artnet::port); }
    int heardOf(quint16 opCode) const
    {
        int count = 0;
        for (const QByteArray& bytes : heard)
            count += bytes.size() > 10 && quint8(bytes[8]) == (opCode & 0xff) && quint8(bytes[9]) == (opCode >> 8);
        return count;
    }

    QUdpSocket socket;
    QList<QByteArray> heard;
    std::function<void(const QByteArray&)> script;
};

} // namespace

class ArtNetRdmTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void packetsAreTheDocumentsLayout();
    void tablesAreRead_data();
    void tablesAreRead();
    void rdmPacketsAreRead_data();
    void rdmPacketsAreRead();
    void fullDiscoveryFlushesAndJoinsTheBlocks();
    void incrementalDiscoveryAsksWithoutFlushing();
    void aTableBroadcastIsHeardWhereAsked_data();
    void aTableBroadcastIsHeardWhereAsked();
    void discoveryGivesUpWithoutAWholeTable_data();
    void discoveryGivesUpWithoutAWholeTable();
    void requestsAndTheirAnswers_data();
    void requestsAndTheirAnswers();
    void aResponderThatOverflowsWithoutEndIsCut_data();
    void aResponderThatOverflowsWithoutEndIsCut();
    void aRequestGoesToTheNodeThatReportedTheResponder();
    void aSecondOperationWhileOneIsUnderWayIsBusy();
    void aTakenPortIsSaid();
    void controllersAreOfferedForTheirUniverses();
    void eachUniverseTakesTheFirstLineThatApplies_data();
    void eachUniverseTakesTheFirstLineThatApplies();

private:
    RdmDiscoveryOutcome discover(ArtNetRdmController& controller, RdmDiscovery mode);
    RdmOutcome request(ArtNetRdmController& controller, const RdmRequest& sent);
};

// The packets' tests run anywhere; those with sockets need the test's own network, and skip loudly without it.
void ArtNetRdmTest::init()
{
    static const QByteArrayList anywhere{"packetsAreTheDocumentsLayout", "tablesAreRead", "rdmPacketsAreRead"};
    if (anywhere.contains(QTest::currentTestFunction()))
        return;
    const QByteArray unavailable = qgetenv("ORVELAN_NETNS_UNAVAILABLE");
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(QStringLiteral("RDM over Art-Net NOT CHECKED: %1").arg(QString::fromLocal8Bit(unavailable))));
    if (qEnvironmentVariableIsEmpty("ORVELAN_NETNS"))
        QSKIP("RDM over Art-Net NOT CHECKED: run through in-network-namespace.sh, which makes the test's network");
}

RdmDiscoveryOutcome ArtNetRdmTest::discover(ArtNetRdmController& controller, RdmDiscovery mode)
{
    RdmAnswer<RdmDiscoveryOutcome> answer;
    controller.discover(mode, answer.callback());
    [&] { QTRY_VERIFY_WITH_TIMEOUT(answer.outcome.has_value(), fast.todWindowMs + slack); }();
    return answer.outcome.value_or(RdmDiscoveryOutcome{RdmDiscoveryOutcome::Busy, {}, QStringLiteral("no answer")});
}

RdmOutcome ArtNetRdmTest::request(ArtNetRdmController& controller, const RdmRequest& sent)
{
    RdmAnswer<RdmOutcome> answer;
    controller.send(sent, answer.callback());
    [&] { QTRY_VERIFY_WITH_TIMEOUT(answer.outcome.has_value(), int(RdmController::requestDeadlineMs) + slack); }();
    RdmOutcome none;
    none.status = RdmOutcome::Pending;
    return answer.outcome.value_or(none);
}

void ArtNetRdmTest::packetsAreTheDocumentsLayout()
{
    // ArtTodRequest: filler, 7 spare, Net, Command TodFull, AdCount 1, Address[32] with the low byte first.
    QCOMPARE(artnet::todRequestPacket(portAddress).toHex(),
             QByteArray("4172742d4e6574000080000e" "0000" "00000000000000" "01" "00" "01" "23"
                        "00000000000000000000000000000000000000000000000000000000000000"));
    // ArtTodControl: Net, Command AtcFlush, Address.
    QCOMPARE(artnet::todControlPacket(portAddress).toHex(),
             QByteArray("4172742d4e6574000082000e" "0000" "00000000000000" "01" "01" "23"));
    // ArtRdm: RdmVer 1, filler, 7 spare, Net, ArProcess, Address, then the packet from its sub-start code.
    QCOMPARE(artnet::rdmPacket(portAddress, QByteArray::fromHex(getRequest)).toHex(),
             QByteArray("4172742d4e6574000083000e" "0100" "00000000000000" "01" "00" "23") + getRequest);
    QCOMPARE(artnet::rdmPacket(0x7fff, "x").mid(21, 3).toHex(), QByteArray("7f00ff"));
}

void ArtNetRdmTest::tablesAreRead_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<bool>("read");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("count");
    const QByteArray two = "4a4c000001017ff000000002";
    QTest::newRow("two UIDs of three, block 1") << todData(3, 1, two) << true << 3 << 1 << 2;
    QTest::newRow("an empty table") << todData(0, 0, "") << true << 0 << 0 << 0;
    QTest::newRow("count says two, one is there") << todData(3, 0, two).chopped(6) << false << 0 << 0 << 0;
    QTest::newRow("cut inside the header") << todData(3, 0, two).left(27) << false << 0 << 0 << 0;
    QByteArray nak = todData(3, 0, two);
    nak[22] = char(0xff); // TodNak: the node has no table to give
    QTest::newRow("TodNak") << nak << false << 0 << 0 << 0;
    QByteArray old = todData(3, 0, two);
    old[11] = char(13);
    QTest::newRow("protocol version 13") << old << false << 0 << 0 << 0;
    QByteArray rdmVer = todData(3, 0, two);
    rdmVer[12] = char(0);
    QTest::newRow("RdmVer 0 (draft RDM)") << rdmVer << false << 0 << 0 << 0;
    QByteArray many = todData(300, 0, QByteArray(201 * 12, '0'));
    QTest::newRow("201 UIDs in one block") << many << false << 0 << 0 << 0;
    QByteArray id = todData(3, 0, two);
    id[0] = 'a';
    QTest::newRow("not Art-Net") << id << false << 0 << 0 << 0;
    QTest::newRow("an ArtRdm") << artRdm(getRequest) << false << 0 << 0 << 0;
}

void ArtNetRdmTest::tablesAreRead()
{
    QFETCH(QByteArray, packet);
    QFETCH(bool, read);
    QFETCH(int, total);
    QFETCH(int, block);
    QFETCH(int, count);
    artnet::TodData tod;
    tod.uidTotal = 77;
    QCOMPARE(artnet::parseTodData(packet, tod), read);
    if (!read) {
        QCOMPARE(int(tod.uidTotal), 77); // left as it was
        return;
    }
    QCOMPARE(int(tod.portAddress), int(portAddress));
    QCOMPARE(int(tod.uidTotal), total);
    QCOMPARE(int(tod.blockCount), block);
    QCOMPARE(tod.uids.size(), count);
    QCOMPARE(int(tod.bindIndex), 1);
    if (count == 2) {
        QCOMPARE(tod.uids[0], responder);
        QCOMPARE(tod.uids[1], (RdmUid{0x7ff0, 2}));
    }
}

void ArtNetRdmTest::rdmPacketsAreRead_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<bool>("read");
    QTest::newRow("a response") << artRdm(ackResponse) << true;
    QTest::newRow("the header alone") << artRdm("") << false;
    QByteArray version = artRdm(ackResponse);
    version[12] = char(0);
    QTest::newRow("RdmVer 0") << version << false;
    QByteArray command = artRdm(ackResponse);
    command[22] = char(1);
    QTest::newRow("a command other than ArProcess") << command << false;
    QTest::newRow("an ArtTodData") << todData(0, 0, "") << false;
}

void ArtNetRdmTest::rdmPacketsAreRead()
{
    QFETCH(QByteArray, packet);
    QFETCH(bool, read);
    quint16 address = 0;
    QByteArray rdm;
    QCOMPARE(artnet::parseRdm(packet, address, rdm), read);
    if (read) {
        QCOMPARE(int(address), int(portAddress));
        QCOMPARE(rdm.toHex(), QByteArray(ackResponse));
    }
}

// After the flush the node first gives the table it had (three blocks), then, once it has discovered afresh, the new one in two
// blocks; a cut ArtTodData and another port-address's table carry UIDs that must not be taken.
void ArtNetRdmTest::fullDiscoveryFlushesAndJoinsTheBlocks()
{
    ScriptedNode node;
    QVERIFY(node.listen(nodeAddress));
    node.script = [&node](const QByteArray& bytes) {
        if (bytes != artnet::todRequestPacket(portAddress))
            return;
        node.answer(todData(3, 0, "000000000055"));
        node.answer(todData(3, 1, "000000000056"));
        node.answer(todData(3, 2, "000000000057"));
        QTimer::singleShot(fast.todWindowMs / 2, &node, [&node] {
            node.answer(todData(4, 0, "4a4c0000010100000000000a"));
            node.answer(todData(4, 1, "00000000000b00000000000c000000000099").chopped(1));
            node.answer(todData(1, 0, "000000000077", "01", "24"));
            node.answer(todData(4, 1, "00000000000b00000000000c"));
        });
    };
    ArtNetRdmController controller(nodeAddress, portAddress, controllerAddress, artnet::port, fast);
    const RdmDiscoveryOutcome found = discover(controller, RdmDiscovery::Full);
    QCOMPARE(int(found.status), int(RdmDiscoveryOutcome::Complete));
    const QVector<RdmUid> expected{{0, 0xa}, {0, 0xb}, {0, 0xc}, responder};
    QCOMPARE(found.uids, expected);
    QCOMPARE(controller.knownResponders(), expected);
    QVERIFY(node.heard.size() >= 2);
    QCOMPARE(node.heard[0], artnet::todControlPacket(portAddress));
    QCOMPARE(node.heard[1], artnet::todRequestPacket(portAddress));
}

void ArtNetRdmTest::incrementalDiscoveryAsksWithoutFlushing()
{
    ScriptedNode node;
    QVERIFY(node.listen(nodeAddress));
    node.script = [&node](const QByteArray& bytes) {
        if (bytes == artnet::todRequestPacket(portAddress))
            node.answer(todData(1, 0, "4a4c00000101"));
    };
    ArtNetRdmTiming slowWindow = fast;
    slowWindow.todWindowMs = 15000;
    ArtNetRdmController controller(nodeAddress, portAddress, controllerAddress, artnet::port, slowWindow);
    RdmAnswer<RdmDiscoveryOutcome> answer;
    controller.discover(RdmDiscovery::Incremental, answer.callback());
    // A whole table and a quiet moment end it long before the window does.
    QTRY_VERIFY_WITH_TIMEOUT(answer.outcome.has_value(), slowWindow.todWindowMs / 2);
    QCOMPARE(int(answer.outcome->status), int(RdmDiscoveryOutcome::Complete));
    QCOMPARE(answer.outcome->uids, QVector<RdmUid>{responder});
    QCOMPARE(node.heardOf(artnet::opTodControl), 0);
}

// A node that broadcasts its table on its network, as OLA's do: heard on the broadcast address it is given.
void ArtNetRdmTest::aTableBroadcastIsHeardWhereAsked_data()
{
    QTest::addColumn<bool>("hearBroadcasts");
    QTest::addColumn<int>("status");
    QTest::newRow("broadcasts heard") << true << int(RdmDiscoveryOutcome::Complete);
    QTest::newRow("its own address only") << false << int(RdmDiscoveryOutcome::GaveUp);
}

void ArtNetRdmTest::aTableBroadcastIsHeardWhereAsked()
{
    QFETCH(bool, hearBroadcasts);
    QFETCH(int, status);
    const QHostAddress broadcast(QStringLiteral("10.1.0.255"));
    ScriptedNode node;
    QVERIFY(node.listen(nodeAddress));
    node.script = [&node, broadcast](const QByteArray& bytes) {
        if (bytes == artnet::todRequestPacket(portAddress))
            node.answer(todData(1, 0, "4a4c00000101"), broadcast);
    };
    ArtNetRdmController controller(nodeAddress, portAddress, controllerAddress, artnet::port, fast);
    if (hearBroadcasts)
        controller.hearBroadcastsOn({broadcast});
    const RdmDiscoveryOutcome found = discover(controller, RdmDiscovery::Incremental);
    QCOMPARE(int(found.status), status);
    if (hearBroadcasts)
        QCOMPARE(found.uids, QVector<RdmUid>{responder});
}

void ArtNetRdmTest::discoveryGivesUpWithoutAWholeTable_data()
{
    QTest::addColumn<bool>("answers");
    QTest::addColumn<QString>("detail");
    QTest::newRow("no node") << false << "no Art-Net node answered for port-address 291";
    QTest::newRow("block 1 of 2 never comes") << true << "incomplete";
}

void ArtNetRdmTest::discoveryGivesUpWithoutAWholeTable()
{
    QFETCH(bool, answers);
    QFETCH(QString, detail);
    ScriptedNode node;
    QVERIFY(node.listen(nodeAddress));
    node.script = [&node, answers](const QByteArray& bytes) {
        if (answers && bytes == artnet::todRequestPacket(portAddress))
            node.answer(todData(2, 0, "4a4c00000101"));
    };
    ArtNetRdmController controller(nodeAddress, portAddress, controllerAddress, artnet::port, fast);
    const RdmDiscoveryOutcome found = discover(controller, RdmDiscovery::Incremental);
    QCOMPARE(int(found.status), int(RdmDiscoveryOutcome::GaveUp));
    QVERIFY2(found.detail.contains(detail), qPrintable(found.detail));
    QCOMPARE(found.uids, answers ? QVector<RdmUid>{responder} : QVector<RdmUid>{});
    QVERIFY(controller.knownResponders().isEmpty());
    // It asked again while the table was missing, on its schedule: at the start, then every 400 ms of the 1500 (a
    // late timer on a busy machine may skip the last).
    const int asked = node.heardOf(artnet::opTodRequest);
    QVERIFY2(asked >= 3 && asked <= 4, qPrintable(QString::number(asked)));
}

void ArtNetRdmTest::requestsAndTheirAnswers_data()
{
    QTest::addColumn<bool>("discoverFirst");
    QTest::addColumn<int>("commandClass");
    QTest::addColumn<QByteArrayList>("answers"); // what the node answers to each ArtRdm it gets, in turn
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("reasonOrDelay");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("requestsSent");
    const auto row = [](const char* name, bool discoverFirst, int commandClass, QByteArrayList answers, RdmOutcome::Status status,
                        int reasonOrDelay, const char* data, int requestsSent) {
        QTest::newRow(name) << discoverFirst << commandClass << answers << int(status) << reasonOrDelay
                            << QByteArray::fromHex(data) << requestsSent;
    };
    row("ACK", true, 0x20, {artRdm(ackResponse)}, RdmOutcome::Ack, 0, "01a5", 1);
    row("SET's ACK", true, 0x30, {artRdm("01187ff04f5243004a4c0000010101000000003100f00004f2")}, RdmOutcome::Ack, 0, "", 1);
    row("NACK data out of range", true, 0x20, {artRdm("011a7ff04f5243004a4c0000010101020000002100f002000604ee")},
        RdmOutcome::Nack, 6, "", 1);
    row("ACK_TIMER of 1 s", true, 0x20, {artRdm("011a7ff04f5243004a4c0000010101010000002100f002000a04f1")},
        RdmOutcome::AckTimer, 1000, "", 1);
    row("ACK_OVERFLOW joined", true, 0x20,
        {artRdm("011c7ff04f5243004a4c0000010101030000002100f004008200c0062f"),
         artRdm("011a7ff04f5243004a4c0000010102000000002100f002100004f7")},
        RdmOutcome::Ack, 0, "008200c01000", 2);
    row("wrong checksum", true, 0x20, {artRdm("011a7ff04f5243004a4c0000010101000000002100f00201a5058d")},
        RdmOutcome::BadResponse, 0, "", 2);
    row("cut short", true, 0x20, {artRdm("011a7ff04f5243004a4c0000010101000000002100f00201")}, RdmOutcome::BadResponse, 0, "", 2);
    row("another transaction", true, 0x20, {artRdm("011a7ff04f5243004a4c0000010107000000002100f00201a50592")},
        RdmOutcome::BadResponse, 0, "", 2);
    row("from another responder", true, 0x20, {artRdm("011a7ff04f5243004a4c0000099901000000002100f00201a5062c")},
        RdmOutcome::BadResponse, 0, "", 2);
    QByteArray otherPort = artRdm(ackResponse);
    otherPort[23] = char(0x24);
    row("another port-address's ArtRdm: ignored", true, 0x20, {otherPort}, RdmOutcome::NoResponse, 0, "", 2);
    row("not Art-Net: ignored", true, 0x20, {QByteArray("Art-Net")}, RdmOutcome::NoResponse, 0, "", 2);
    row("silence: a GET is asked twice", true, 0x20, {}, RdmOutcome::NoResponse, 0, "", 2);
    row("silence: a SET is sent once", true, 0x30, {}, RdmOutcome::NoResponse, 0, "", 1);
    row("silence from a UID discovery did not find", false, 0x20, {}, RdmOutcome::UnknownUid, 0, "", 2);
}

void ArtNetRdmTest::requestsAndTheirAnswers()
{
    QFETCH(bool, discoverFirst);
    QFETCH(int, commandClass);
    QFETCH(QByteArrayList, answers);
    QFETCH(int, status);
    QFETCH(int, reasonOrDelay);
    QFETCH(QByteArray, data);
    QFETCH(int, requestsSent);
    ScriptedNode node;
    QVERIFY(node.listen(nodeAddress));
    int next = 0;
    node.script = [&](const QByteArray& bytes) {
        if (bytes == artnet::todRequestPacket(portAddress))
            node.answer(todData(1, 0, "4a4c00000101"));
        else if (bytes.mid(8, 2) == QByteArray::fromHex("0083") && next < answers.size())
            node.answer(answers[next++]);
    };
    ArtNetRdmController controller(nodeAddress, portAddress, controllerAddress, artnet::port, fast);
    if (discoverFirst)
        QCOMPARE(int(discover(controller, RdmDiscovery::Incremental).status), int(RdmDiscoveryOutcome::Complete));
    RdmRequest sent;
    sent.destination = responder;
    sent.commandClass = quint8(commandClass);
    sent.parameter = rdmParameter::dmxStartAddress;
    if (commandClass == 0x30)
        sent.data = QByteArray::fromHex("01a5");
    const RdmOutcome outcome = request(controller, sent);
    QCOMPARE(int(outcome.status), status);
    QCOMPARE(outcome.data.toHex(), data.toHex());
    if (status == RdmOutcome::Nack)
        QCOMPARE(int(outcome.nackReason), reasonOrDelay);
    if (status == RdmOutcome::AckTimer)
        QCOMPARE(int(outcome.delayMs), reasonOrDelay);
    if (status == RdmOutcome::BadResponse)
        QVERIFY(!outcome.detail.isEmpty());
    QCOMPARE(node.heardOf(artnet::opRdm), requestsSent);
    // The first ArtRdm, byte for byte: the request without its start code, for port-address 0x0123.
    const QByteArrayList rdms = [&] {
        QByteArrayList found;
        for (const QByteArray& bytes : node.heard)
            if (bytes.mid(8, 2) == QByteArray::fromHex("0083"))
                found.append(bytes);
        return found;
    }();
    QCOMPARE(rdms.value(0).toHex(), artRdm(commandClass == 0x30 ? setRequest : getRequest).toHex());
    if (requestsSent == 2)
        QCOMPARE(rdms.value(1).toHex(), artRdm(getRequestAgain).toHex());
}

// A responder that answers every part with ACK_OVERFLOW: with data, the joined parts pass their bound on bytes;
// without, their bound on parts, well before the request's deadline. (The node builds each answer with the codec: its
// transaction follows the request's.)
void ArtNetRdmTest::aResponderThatOverflowsWithoutEndIsCut_data()
{
    QTest::addColumn<int>("partSize");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("requestsSent");
    QTest::newRow("200 bytes a part: 5 fit, the sixth does not") << 200 << "ACK_OVERFLOW beyond 1024 bytes" << 6;
    QTest::newRow("empty parts: 32 responses, the 33rd is one too many")
        << 0 << "ACK_OVERFLOW in more than 32 parts" << 33;
}

void ArtNetRdmTest::aResponderThatOverflowsWithoutEndIsCut()
{
    QFETCH(int, partSize);
    QFETCH(QString, detail);
    QFETCH(int, requestsSent);
    ScriptedNode node;
    QVERIFY(node.listen(nodeAddress));
    node.script = [&](const QByteArray& bytes) {
        if (bytes == artnet::todRequestPacket(portAddress)) {
            node.answer(todData(1, 0, "4a4c00000101"));
            return;
        }
        quint16 address = 0;
        QByteArray rdm;
        rdm::Packet asked;
        if (!artnet::parseRdm(bytes, address, rdm) || rdm::decodePacket(char(rdm::startCode) + rdm, asked) != rdm::DecodeResult::Ok)
            return;
        rdm::Packet part = asked;
        std::swap(part.source, part.destination);
        part.commandClass = rdm::GetCommandResponse;
        part.portOrResponseType = rdm::AckOverflow;
        part.data = QByteArray(partSize, '\x5a');
        node.answer(artnet::rdmPacket(portAddress, rdm::encodePacket(part).mid(1)));
    };
    ArtNetRdmController controller(nodeAddress, portAddress, controllerAddress, artnet::port, fast);
    QCOMPARE(int(discover(controller, RdmDiscovery::Incremental).status), int(RdmDiscoveryOutcome::Complete));
    RdmRequest get;
    get.destination = responder;
    get.parameter = rdmParameter::supportedParameters;
    const RdmOutcome outcome = request(controller, get);
    QCOMPARE(int(outcome.status), int(RdmOutcome::BadResponse));
    QCOMPARE(outcome.detail, detail);
    QCOMPARE(node.heardOf(artnet::opRdm), requestsSent);
}

// Two nodes answer for the port-address, each with its own responder: a request goes to the one that has it.
void ArtNetRdmTest::aRequestGoesToTheNodeThatReportedTheResponder()
{
    ScriptedNode first;
    ScriptedNode second;
    QVERIFY(first.listen(nodeAddress));
    QVERIFY(second.listen(QHostAddress(QHostAddress::LocalHost)));
    first.script = [&](const QByteArray& bytes) {
        if (bytes == artnet::todRequestPacket(portAddress)) {
            first.answer(todData(1, 0, "7ff000000002"));
            second.answer(todData(1, 0, "4a4c00000101"));
        }
    };
    second.script = [&](const QByteArray& bytes) {
        if (bytes.mid(8, 2) == QByteArray::fromHex("0083"))
            second.answer(artRdm(ackResponse));
    };
    ArtNetRdmController controller(nodeAddress, portAddress, controllerAddress, artnet::port, fast);
    QCOMPARE(discover(controller, RdmDiscovery::Incremental).uids, (QVector<RdmUid>{{0x4a4c, 0x101}, {0x7ff0, 2}}));
    RdmRequest get;
    get.destination = responder;
    get.parameter = rdmParameter::dmxStartAddress;
    const RdmOutcome outcome = request(controller, get);
    QCOMPARE(int(outcome.status), int(RdmOutcome::Ack));
    QCOMPARE(second.heardOf(artnet::opRdm), 1);
    QCOMPARE(first.heardOf(artnet::opRdm), 0);
}

void ArtNetRdmTest::aSecondOperationWhileOneIsUnderWayIsBusy()
{
    ArtNetRdmController controller(nodeAddress, portAddress, controllerAddress, artnet::port, fast);
    RdmAnswer<RdmDiscoveryOutcome> first;
    RdmAnswer<RdmOutcome> second;
    controller.discover(RdmDiscovery::Full, first.callback());
    RdmRequest get;
    get.destination = responder;
    controller.send(get, second.callback());
    QCOMPARE(second.calls, 0); // never answered before the call returns
    QTRY_COMPARE_WITH_TIMEOUT(second.calls, 1, slack);
    QCOMPARE(int(second.outcome->status), int(RdmOutcome::Busy));
    QTRY_COMPARE_WITH_TIMEOUT(first.calls, 1, fast.todWindowMs + slack);
    QCOMPARE(int(first.outcome->status), int(RdmDiscoveryOutcome::GaveUp));
    QCOMPARE(second.calls, 1);
}

// Another program holds Art-Net's port on that address: the operation says so, and the port is tried again next time.
void ArtNetRdmTest::aTakenPortIsSaid()
{
    ArtNetRdmController controller(nodeAddress, portAddress, controllerAddress, artnet::port, fast);
    {
        QUdpSocket holder;
        QVERIFY(holder.bind(controllerAddress, artnet::port));
        RdmRequest get;
        get.destination = responder;
        const RdmOutcome outcome = request(controller, get);
        QCOMPARE(int(outcome.status), int(RdmOutcome::NotAvailable));
        QVERIFY2(outcome.detail.contains(QLatin1String("10.1.0.1:6454")), qPrintable(outcome.detail));
    }
    ScriptedNode node;
    QVERIFY(node.listen(nodeAddress));
    node.script = [&node](const QByteArray& bytes) {
        if (bytes.mid(8, 2) == QByteArray::fromHex("0083"))
            node.answer(artRdm(ackResponse));
    };
    RdmRequest get;
    get.destination = responder;
    get.parameter = rdmParameter::dmxStartAddress;
    QCOMPARE(int(request(controller, get).status), int(RdmOutcome::Ack));
}

// What the interface's start offers its RDM lines: Art-Net for every universe, each at its port-address; OLA for the
// universes mapped to an OLA universe.
void ArtNetRdmTest::controllersAreOfferedForTheirUniverses()
{
    QObject owner;
    QStringList offered;
    const auto offer = [&offered, &owner](int universe, RdmController* controller) {
        QCOMPARE(dynamic_cast<QObject*>(controller)->parent(), &owner);
        offered.append(QStringLiteral("%1: %2").arg(universe).arg(controller->describe()));
    };
    offerArtNetRdmControllers(2, nodeAddress, QHostAddress(), {}, &owner, offer);
    offerOlaRdmControllers({-1, 7}, &owner, offer);
    QCOMPARE(offered, (QStringList{"0: Art-Net port-address 0 via 10.1.0.2", "1: Art-Net port-address 1 via 10.1.0.2",
                                   "1: OLA universe 7"}));
}

// The interface's lines for each universe, as it starts with its options: the virtual fixtures (universe 1), then
// olad for the universes it maps, then the Art-Net nodes; and its log names each.
void ArtNetRdmTest::eachUniverseTakesTheFirstLineThatApplies_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    const QString artNet0 = QStringLiteral("Art-Net port-address 0 via 10.1.0.2");
    const QString artNet1 = QStringLiteral("Art-Net port-address 1 via 10.1.0.2");
    QTest::newRow("no line carries RDM") << QStringList{"--universes", "2"} << QString() << QString();
    QTest::newRow("Art-Net") << QStringList{"--universes", "2", "--artnet", "10.1.0.2"} << artNet0 << artNet1;
    QTest::newRow("olad before Art-Net") << QStringList{"--universes", "2", "--artnet", "10.1.0.2", "--ola", "5,6"}
                                         << "OLA universe 5" << "OLA universe 6";
    QTest::newRow("olad for universe 1 alone") << QStringList{"--universes", "2", "--artnet", "10.1.0.2", "--ola", "5"}
                                               << "OLA universe 5" << artNet1;
    QTest::newRow("the virtual fixtures before olad")
        << QStringList{"--universes", "2", "--rdm-fixtures", "2", "--ola", "5,6"} << "RDM: 2 virtual fixtures on universe 1"
        << "OLA universe 6";
}

void ArtNetRdmTest::eachUniverseTakesTheFirstLineThatApplies()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QTemporaryDir scratch;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(scratch.path()));
    const ParseResult parsed = parseOptions(QStringList{"orvelan-virtual-interface", "--no-ethernet", "--state",
                                                        scratch.filePath(QStringLiteral("state"))} + arguments);
    QCOMPARE(int(parsed.outcome), int(ParseResult::Run));
    QString log;
    QTextStream out(&log);
    VirtualInterface interface(parsed.options, out, false);
    QString error;
    QVERIFY2(interface.start(error), qPrintable(error));
    const QStringList expected{first, second};
    for (int universe = 0; universe < 2; ++universe) {
        const RdmController* line = interface.rdmController(universe);
        QCOMPARE(line ? line->describe() : QString(), expected[universe]);
        if (line)
            QVERIFY2(log.contains(QStringLiteral("RDM on universe %1: %2").arg(universe + 1).arg(expected[universe])), qPrintable(log));
    }
    QCOMPARE(interface.rdmController(2), nullptr);
}

QTEST_GUILESS_MAIN(ArtNetRdmTest)
#include "tst_artnetrdm.moc"
