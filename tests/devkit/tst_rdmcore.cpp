// RDM in the interface's core: one operation per universe, answered at once and polled, a repeat never sent to the
// line again, only the session's holder heard; against a scripted line.
#include "MemoryLink.h"
#include "ScriptedRdmController.h"
#include "Sessions.h"

#include "client/DeviceClient.h"

#include "protocol/Payloads.h"

#include <QTest>

using namespace orvelan;
using namespace orvelan::protocol;

Q_DECLARE_METATYPE(orvelan::RdmOutcome)

namespace {

const RdmUid fixture{0x7ff0, 0x2a};

// A core with two universes whose line 0 is the scripted one (line 1 has none), on a clock the test moves.
struct Rig
{
    qint64 nowMs = 1000;
    DeviceCore core{DeviceIdentity{}, factoryMemory(), [this] { return nowMs; }};
    ScriptedRdmController line;
    HandSession session;
    quint32 sequence = 10;

    Rig()
    {
        core.rdmController = [this](int universe) -> RdmController* { return universe == 0 ? &line : nullptr; };
        session = openHandSession(core, {}, 1, 1);
    }

    std::optional<Message> ask(quint8 type, const QByteArray& payload, int peer = 1)
    {
        return opened(session, core.handle(peer, sealed(session, type, ++sequence, payload)));
    }
    RdmCommandReply command(const RdmCommandRequest& request)
    {
        RdmCommandReply reply;
        const auto answer = ask(RdmCommand, encodeRdmCommand(request));
        if (!answer || answer->type != replyTo(RdmCommand) || !decodeRdmCommandReply(answer->payload, reply))
            reply.status = 0xff;
        return reply;
    }
    RdmDiscoverReply discover(quint32 run, quint8 mode = 0, quint8 universe = 0)
    {
        RdmDiscoverReply reply;
        const auto answer = ask(RdmDiscover, encodeRdmDiscover({universe, mode, run}));
        if (!answer || answer->type != replyTo(RdmDiscover) || !decodeRdmDiscoverReply(answer->payload, reply))
            reply.status = 0xff;
        return reply;
    }
};

RdmCommandRequest getStartAddress(quint16 transaction, quint8 universe = 0)
{
    return {universe, transaction, 0x20, fixture, 0, 0x00f0, {}};
}

RdmCommandRequest setStartAddress(quint16 transaction, quint16 address)
{
    return {0, transaction, 0x30, fixture, 0, 0x00f0, QByteArray::fromHex("00") + char(address)};
}

RdmOutcome outcomeOf(RdmOutcome::Status status, quint16 nackReason = 0, quint32 delayMs = 0, const QByteArray& data = {})
{
    RdmOutcome outcome;
    outcome.status = status;
    outcome.nackReason = nackReason;
    outcome.delayMs = delayMs;
    outcome.commandClass = 0x21;
    outcome.parameter = 0x00f0;
    outcome.data = data;
    return outcome;
}

} // namespace

class RdmCoreTest : public QObject
{
    Q_OBJECT

private slots:
    void everyOutcomeReachesTheHost_data();
    void everyOutcomeReachesTheHost();
    void aRepeatedSetGoesToTheLineOnce();
    void oneOperationPerUniverse();
    void onlyTheSessionHolderIsHeard();
    void discoveryIsPolledThenPaged();
    void aLineThatNeverAnswersIsGivenUp();
    void requestsTheLineCannotTakeAreRefused_data();
    void requestsTheLineCannotTakeAreRefused();
    void theHostAsksAgainUntilTheLineAnswers();
    void theHostGivesUpAtItsPace();
    void anAnswerToAnotherTransactionIsNoAnswer_data();
    void anAnswerToAnotherTransactionIsNoAnswer();
};

void RdmCoreTest::everyOutcomeReachesTheHost_data()
{
    QTest::addColumn<RdmOutcome>("outcome");
    QTest::addColumn<int>("reason");
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("ack") << outcomeOf(RdmOutcome::Ack, 0, 0, QByteArray::fromHex("0011")) << 0 << QByteArray::fromHex("0011");
    QTest::newRow("ack overflow joined") << outcomeOf(RdmOutcome::Ack, 0, 0, QByteArray(700, 'j')) << 0 << QByteArray(700, 'j');
    // 250 ms is 3 of E1.20's units, rounded up so that the host never asks too early.
    QTest::newRow("ack timer") << outcomeOf(RdmOutcome::AckTimer, 0, 250) << 3 << QByteArray();
    QTest::newRow("nack") << outcomeOf(RdmOutcome::Nack, 0x0006) << 6 << QByteArray();
    QTest::newRow("no response") << outcomeOf(RdmOutcome::NoResponse) << 0 << QByteArray();
    QTest::newRow("bad response") << outcomeOf(RdmOutcome::BadResponse) << 0 << QByteArray();
    QTest::newRow("unknown uid") << outcomeOf(RdmOutcome::UnknownUid) << 0 << QByteArray();
    QTest::newRow("line busy") << outcomeOf(RdmOutcome::Busy) << 0 << QByteArray();
    QTest::newRow("line cannot") << outcomeOf(RdmOutcome::NotAvailable) << 0 << QByteArray();
}

// Pending until the line answers, however often the host asks; then the line's answer, whole.
void RdmCoreTest::everyOutcomeReachesTheHost()
{
    QFETCH(RdmOutcome, outcome);
    QFETCH(int, reason);
    QFETCH(QByteArray, data);
    Rig rig;
    QVERIFY(rig.session.number != 0);
    QCOMPARE(int(rig.command(getStartAddress(7)).status), int(RdmOutcome::Pending));
    QCOMPARE(int(rig.command(getStartAddress(7)).status), int(RdmOutcome::Pending));
    rig.line.finishRequest(outcome);
    const RdmCommandReply reply = rig.command(getStartAddress(7));
    QCOMPARE(int(reply.status), int(outcome.status));
    QCOMPARE(int(reply.transaction), 7);
    QCOMPARE(int(reply.reason), reason);
    QCOMPARE(reply.data, data);
    const bool answered = outcome.status == RdmOutcome::Ack || outcome.status == RdmOutcome::AckTimer
        || outcome.status == RdmOutcome::Nack;
    QCOMPARE(int(reply.commandClass), answered ? 0x21 : 0);
    QCOMPARE(rig.line.sent.size(), 1);
    QVERIFY(rig.line.sent.at(0).destination == fixture);
    QCOMPARE(int(rig.line.sent.at(0).parameter), 0x00f0);
}

// A SET whose answer was lost: the same sequence number gets the same reply; a new one with the same transaction
// reads the outcome. The line sees the SET once; the next transaction is a new SET.
void RdmCoreTest::aRepeatedSetGoesToTheLineOnce()
{
    Rig rig;
    const Message first = sealed(rig.session, RdmCommand, ++rig.sequence, encodeRdmCommand(setStartAddress(40, 17)));
    QVERIFY(rig.core.handle(1, first));
    QVERIFY(rig.core.handle(1, first));
    QCOMPARE(int(rig.command(setStartAddress(40, 17)).status), int(RdmOutcome::Pending));
    rig.line.finishRequest(outcomeOf(RdmOutcome::Ack));
    QCOMPARE(int(rig.command(setStartAddress(40, 17)).status), int(RdmOutcome::Ack));
    QCOMPARE(int(rig.command(setStartAddress(40, 17)).status), int(RdmOutcome::Ack));
    QCOMPARE(rig.line.sent.size(), 1);
    QCOMPARE(rig.line.sent.at(0).data, QByteArray::fromHex("0011"));
    QCOMPARE(int(rig.line.sent.at(0).commandClass), 0x30);

    QCOMPARE(int(rig.command(setStartAddress(41, 18)).status), int(RdmOutcome::Pending));
    QCOMPARE(rig.line.sent.size(), 2);
}

// While a command is under way, another command or a discovery on its universe is Busy and reaches no line; the
// other universe is a line of its own.
void RdmCoreTest::oneOperationPerUniverse()
{
    Rig rig;
    QCOMPARE(int(rig.command(getStartAddress(1)).status), int(RdmOutcome::Pending));
    QCOMPARE(int(rig.command(getStartAddress(2)).status), int(RdmOutcome::Busy));
    QCOMPARE(int(rig.discover(5).status), int(RdmDiscoveryOutcome::Busy));
    QCOMPARE(int(rig.command(getStartAddress(3, 1)).status), int(RdmOutcome::NotAvailable));
    QCOMPARE(rig.line.sent.size(), 1);
    QVERIFY(rig.line.discoveries.isEmpty());

    rig.line.finishRequest(outcomeOf(RdmOutcome::Ack, 0, 0, QByteArray::fromHex("0001")));
    QCOMPARE(int(rig.discover(5).status), int(RdmDiscoveryOutcome::Running));
    QCOMPARE(int(rig.command(getStartAddress(2)).status), int(RdmOutcome::Busy));
    QCOMPARE(int(rig.discover(6).status), int(RdmDiscoveryOutcome::Busy));
    QCOMPARE(rig.line.discoveries.size(), 1);
    QCOMPARE(rig.line.sent.size(), 1);
}

// Another peer has no session: NoSession, nothing sent. A host that takes the interface over gets Busy for the
// transaction the first host's command holds, never that command's answer.
void RdmCoreTest::onlyTheSessionHolderIsHeard()
{
    Rig rig;
    QCOMPARE(int(rig.command(getStartAddress(9)).status), int(RdmOutcome::Pending));
    const auto stranger = rig.core.handle(2, request(RdmCommand, rig.session.number, 99, encodeRdmCommand(getStartAddress(9))));
    QVERIFY(stranger && stranger->type == Error);
    QCOMPARE(int(stranger->payload.at(0)), int(NoSession));

    const HandSession second = openHandSession(rig.core, {}, 2, 50);
    QVERIFY(second.number != 0 && second.number != rig.session.number);
    auto askSecond = [&](quint32 sequence) {
        RdmCommandReply reply;
        const auto answer = opened(second, rig.core.handle(2, sealed(second, RdmCommand, sequence, encodeRdmCommand(getStartAddress(9)))));
        if (!answer || !decodeRdmCommandReply(answer->payload, reply))
            reply.status = 0xff;
        return reply;
    };
    QCOMPARE(int(askSecond(52).status), int(RdmOutcome::Busy));
    rig.line.finishRequest(outcomeOf(RdmOutcome::Ack, 0, 0, QByteArray::fromHex("0099")));
    // The first host's answer is its own: the second host's same transaction is a new request.
    const RdmCommandReply fresh = askSecond(53);
    QCOMPARE(int(fresh.status), int(RdmOutcome::Pending));
    QVERIFY(fresh.data.isEmpty());
    QCOMPARE(rig.line.sent.size(), 2);
}

// Running until the line ends; then the count, and the UIDs in pages of 150, ascending, from any offset.
void RdmCoreTest::discoveryIsPolledThenPaged()
{
    Rig rig;
    QStringList said;
    rig.core.onEvent = [&](const DeviceEvent& event) {
        if (event.kind == DeviceEvent::Rdm)
            said << event.detail;
    };
    RdmUidsReply page;
    QVERIFY(decodeRdmUidsReply(rig.ask(RdmUids, encodeRdmUids({0, 0}))->payload, page));
    QCOMPARE(int(page.total), 0);
    QCOMPARE(int(page.status), int(RdmDiscoveryOutcome::Complete));

    QCOMPARE(int(rig.discover(77, 1).status), int(RdmDiscoveryOutcome::Running));
    QCOMPARE(int(rig.discover(77, 1).found), 0);
    QCOMPARE(rig.line.discoveries, QVector<RdmDiscovery>{RdmDiscovery::Incremental});
    RdmDiscoveryOutcome found;
    found.status = RdmDiscoveryOutcome::TooMany;
    for (quint32 i = 0; i < 200; ++i)
        found.uids.append({0x7ff0, i + 1});
    rig.line.finishDiscovery(found);
    const RdmDiscoverReply done = rig.discover(77, 1);
    QCOMPARE(int(done.status), int(RdmDiscoveryOutcome::TooMany));
    QCOMPARE(int(done.found), 200);
    QCOMPARE(rig.line.discoveries.size(), 1);
    // The log hears of it once when it starts and once when it ends, however often the host asked.
    QCOMPARE(said, (QStringList{QStringLiteral("universe 1: incremental discovery started on a scripted line"),
                                QStringLiteral("universe 1: discovery too many responders, 200 found")}));

    struct Expected { quint16 offset; int count; quint32 first; };
    for (const Expected& expected : {Expected{0, 150, 1}, Expected{150, 50, 151}, Expected{199, 1, 200}, Expected{300, 0, 0}}) {
        QVERIFY(decodeRdmUidsReply(rig.ask(RdmUids, encodeRdmUids({0, expected.offset}))->payload, page));
        QCOMPARE(int(page.total), 200);
        QCOMPARE(int(page.status), int(RdmDiscoveryOutcome::TooMany));
        QCOMPARE(page.uids.size(), expected.count);
        if (expected.count > 0)
            QCOMPARE(page.uids.first().device, expected.first);
    }
    // A new run starts a new discovery; the last one's UIDs stay readable while it runs.
    QCOMPARE(int(rig.discover(78).status), int(RdmDiscoveryOutcome::Running));
    QCOMPARE(rig.line.discoveries.size(), 2);
    QVERIFY(decodeRdmUidsReply(rig.ask(RdmUids, encodeRdmUids({0, 0}))->payload, page));
    QCOMPARE(int(page.total), 200);
}

// A line that never calls back holds its universe for its deadline and the grace after it, not longer; its late
// answer is dropped.
void RdmCoreTest::aLineThatNeverAnswersIsGivenUp()
{
    Rig rig;
    QCOMPARE(int(rig.command(getStartAddress(1)).status), int(RdmOutcome::Pending));
    rig.nowMs += RdmController::requestDeadlineMs + RdmOperations::graceMs;
    QCOMPARE(int(rig.command(getStartAddress(1)).status), int(RdmOutcome::Pending));
    QCOMPARE(int(rig.command(getStartAddress(2)).status), int(RdmOutcome::Busy));
    rig.nowMs += 1;
    QCOMPARE(int(rig.command(getStartAddress(1)).status), int(RdmOutcome::NoResponse));
    rig.line.finishRequest(outcomeOf(RdmOutcome::Ack, 0, 0, QByteArray::fromHex("0001")));
    QCOMPARE(int(rig.command(getStartAddress(1)).status), int(RdmOutcome::NoResponse));

    QCOMPARE(int(rig.discover(3).status), int(RdmDiscoveryOutcome::Running));
    rig.nowMs += RdmController::discoveryDeadlineMs + RdmOperations::graceMs + 1;
    QCOMPARE(int(rig.discover(3).status), int(RdmDiscoveryOutcome::GaveUp));
    QCOMPARE(int(rig.command(getStartAddress(4)).status), int(RdmOutcome::Pending));
    QCOMPARE(rig.line.sent.size(), 2);
}

void RdmCoreTest::requestsTheLineCannotTakeAreRefused_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("discover universe 2") << int(RdmDiscover) << encodeRdmDiscover({2, 0, 1});
    QTest::newRow("uids universe 2") << int(RdmUids) << encodeRdmUids({2, 0});
    QTest::newRow("command universe 2") << int(RdmCommand) << encodeRdmCommand(getStartAddress(1, 2));
    QTest::newRow("command class discovery") << int(RdmCommand) << QByteArray::fromHex("000001107ff00000002a0000000100");
    QTest::newRow("command GET broadcast") << int(RdmCommand) << QByteArray::fromHex("00000120ffffffffffff000000f000");
    QTest::newRow("command cut") << int(RdmCommand) << encodeRdmCommand(setStartAddress(1, 1)).chopped(1);
}

void RdmCoreTest::requestsTheLineCannotTakeAreRefused()
{
    QFETCH(int, type);
    QFETCH(QByteArray, payload);
    Rig rig;
    const auto answer = rig.ask(quint8(type), payload);
    QVERIFY(answer && answer->type == Error);
    QCOMPARE(int(answer->payload.at(0)), int(BadPayload));
    QVERIFY(rig.line.sent.isEmpty());
    QVERIFY(rig.line.discoveries.isEmpty());
    // No line at all: not available, and nothing kept busy.
    rig.core.rdmController = nullptr;
    QCOMPARE(int(rig.command(getStartAddress(5)).status), int(RdmOutcome::NotAvailable));
    QCOMPARE(int(rig.discover(5).status), int(RdmDiscoveryOutcome::NotAvailable));
}

namespace {

// The host's side over a link straight into the core; the scripted line answers when a test says so.
struct HostRig
{
    DeviceCore core{DeviceIdentity{}};
    ScriptedRdmController line;
    MemoryLink* link = nullptr;
    std::unique_ptr<DeviceClient> client;

    HostRig()
    {
        core.rdmController = [this](int universe) -> RdmController* { return universe == 0 ? &line : nullptr; };
        auto memory = std::make_unique<MemoryLink>(core);
        link = memory.get();
        client = std::make_unique<DeviceClient>(std::move(memory), ClientTiming{10, 3});
    }
};

} // namespace

// Pending, pending, then the line's answer: three requests of one transaction, one SET on the line.
void RdmCoreTest::theHostAsksAgainUntilTheLineAnswers()
{
    HostRig rig;
    QVERIFY(rig.client->open({}));
    int asked = 0;
    rig.link->onRequest = [&](const Message& request) {
        if (request.type == RdmCommand && ++asked == 3)
            rig.line.finishRequest(outcomeOf(RdmOutcome::Ack, 0, 0, {}));
    };
    RdmCommandReply reply;
    QVERIFY(rig.client->rdmCommand(setStartAddress(0, 17), reply));
    QCOMPARE(int(reply.status), int(RdmOutcome::Ack));
    QCOMPARE(rig.link->requests(RdmCommand), 3);
    QCOMPARE(rig.line.sent.size(), 1);
    QCOMPARE(rig.line.sent.at(0).data, QByteArray::fromHex("0011"));
}

// A line that never answers: the host gives up (RdmNoResponse) after the line's bound and its margin, asking no
// faster than its first pace on the way.
void RdmCoreTest::theHostGivesUpAtItsPace()
{
    HostRig rig;
    QVERIFY(rig.client->open({}));
    RdmCommandReply reply;
    QVERIFY(!rig.client->rdmCommand(getStartAddress(0), reply));
    QCOMPARE(rig.client->lastFailure(), Failure::RdmNoResponse);
    const int most = (protocol::rdmCommandDeadlineMs + protocol::rdmHostMarginMs) / protocol::rdmFirstPollMs + 1;
    QVERIFY2(rig.link->requests(RdmCommand) <= most, qPrintable(QString::number(rig.link->requests(RdmCommand))));
    QCOMPARE(rig.line.sent.size(), 1);
}

void RdmCoreTest::anAnswerToAnotherTransactionIsNoAnswer_data()
{
    QTest::addColumn<int>("universe");
    QTest::addColumn<int>("transactionOffset");
    QTest::newRow("another transaction") << 0 << 1;
    QTest::newRow("another universe") << 1 << 0;
}

// A sealed reply of the session that names another universe or transaction is not this command's answer.
void RdmCoreTest::anAnswerToAnotherTransactionIsNoAnswer()
{
    QFETCH(int, universe);
    QFETCH(int, transactionOffset);
    HostRig rig;
    QVERIFY(rig.client->open({}));
    rig.link->sealForged = [&](Message& reply) {
        crypto::seal(reply, rig.core.sessionKeys().interfaceToHost, crypto::NonceKind::Reply, reply.sequence);
    };
    rig.link->forgeOnlyFor = RdmCommand;
    rig.link->onRequest = [&](const Message& request) {
        RdmCommandRequest sent;
        Message opened = request;
        if (request.type != RdmCommand || !rig.link->forged.isEmpty()
            || !crypto::unseal(opened, rig.core.sessionKeys().hostToInterface, crypto::NonceKind::Request, request.sequence)
            || !decodeRdmCommand(opened.payload, sent))
            return;
        Message forged = request;
        forged.type = replyTo(RdmCommand);
        forged.sequence = 0;
        forged.payload = encodeRdmCommandReply({quint8(universe), quint16(sent.transaction + transactionOffset), RdmAck, 0, 0x21, 0x00f0,
                                                QByteArray::fromHex("0011")});
        rig.link->forged.append(forged);
    };
    RdmCommandReply reply;
    QVERIFY(!rig.client->rdmCommand(getStartAddress(0), reply));
    QCOMPARE(rig.client->lastFailure(), Failure::BadAnswer);
}

QTEST_GUILESS_MAIN(RdmCoreTest)
#include "tst_rdmcore.moc"
