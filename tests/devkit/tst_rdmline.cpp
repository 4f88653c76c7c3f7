// RDM on a raw line: discovery's search, the controller's checks, retries and deadlines, and the virtual fixtures,
// all on a clock the test moves (nothing here waits for real time).
#include "ManualRdmClock.h"
#include "RdmResponse.h"
#include "Sessions.h"
#include "VirtualInterface.h"
#include "outputs/UsbPro.h"
#include "outputs/UsbProOutput.h"
#include "protocol/Rdm.h"
#include "rdm/RawLineController.h"
#include "rdm/VirtualFixtures.h"

#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

using namespace orvelan;

// QTest's addColumn and QFETCH carry row values in a QVariant, which takes a type only once it is
// declared as a metatype. The macro has to stand at global scope, so these are outside the unnamed
// namespace. The types declared in that namespace get theirs after it closes.
Q_DECLARE_METATYPE(orvelan::RdmOutcome::Status)
Q_DECLARE_METATYPE(orvelan::RdmDiscoveryOutcome::Status)

namespace {

// The source UID of every request in these tests. Its bytes 7fff00000001 also appear in the
// expected USB messages and in the "to another controller" row, which changes only the last of
// them, so a new value here means changing those tests too.
const RdmUid controllerUid{0x7fff, 0x00000001};

// Passes each packet to the fixtures, then does to their answer what the test asks, and answers after a delay.
class AlteringLine : public RawLine
{
public:
    // attempt counts the packets from 1; return the bytes the controller is to get.
    using Alter = std::function<QByteArray(const QByteArray& packet, const QByteArray& answer, int attempt)>;

    AlteringLine(RawLine& inner, ManualRdmClock& clock, Alter alter = nullptr) : inner(&inner), clock(clock), alter(std::move(alter)) {}

    // The number of the attempt is taken when the packet goes out and kept by value in the
    // callback. A late answer to attempt 1 is thus still altered and delayed as attempt 1, even
    // after packet 2 was recorded. The callback holds this object, so the line has to outlive
    // whatever the clock still has pending.
    void transact(const QByteArray& packet, Answer answered) override
    {
        packets.append(packet);
        const int attempt = int(packets.size());
        inner->transact(packet, [this, packet, attempt, answered](const QByteArray& answer) {
            const QByteArray bytes = alter ? alter(packet, answer, attempt) : answer;
            // Even an undelayed answer goes through the clock, since the controller is to be
            // answered from the clock and not from inside transact. The delay is counted from the
            // moment the inner line answered.
            clock.after(delayMs ? delayMs(attempt) : 0, [answered, bytes] { answered(bytes); });
        });
    }
    QString describe() const override { return QStringLiteral("altered line"); }

    RawLine* inner; // the test may plug in other fixtures
    ManualRdmClock& clock;
    Alter alter;
    // Left unset, answers get a delay of 0 ms. It is read at each answer, so a test can set it,
    // run a discovery and clear it again.
    std::function<qint64(int attempt)> delayMs;
    // The raw requests in the order they went out, discovery's included. Tests take their size as
    // the number of attempts and read fields by their offsets, such as the transaction number at
    // byte 15.
    QList<QByteArray> packets;
};

// A responder of the test's own: its answers to discovery are ANDed with the fixtures', as on a line.
class MisbehavingResponder : public RawLine
{
public:
    enum Kind { GarbageToEveryBranch, OwnUidToEveryBranchNeverMutes, StaysUnmuted };

    MisbehavingResponder(RawLine& fixtures, ManualRdmClock& clock, Kind kind, const RdmUid& uid)
        : fixtures(fixtures), clock(clock), kind(kind), uid(uid)
    {
    }

    // The responder's own answer is worked out first, then joined with the fixtures'. If just one
    // side speaks, its bytes pass unchanged. If both speak with the same length, the bytes are
    // ANDed. If the lengths differ, the fixtures' bytes are dropped and the responder's own are
    // used.
    void transact(const QByteArray& packet, Answer answered) override
    {
        ++requests;
        rdm::Packet request;
        // A packet that does not decode fails the test and returns from here, so that request gets
        // no answer at all from this line.
        QVERIFY(rdm::decodePacket(packet, request) == rdm::DecodeResult::Ok);
        QByteArray own = ownAnswer(request);
        fixtures.transact(packet, [this, answered, own](const QByteArray& theirs) {
            QByteArray line = own.isEmpty() ? theirs : own;
            if (!own.isEmpty() && !theirs.isEmpty() && theirs.size() == own.size()) {
                for (int i = 0; i < line.size(); ++i)
                    line[i] = char(quint8(own.at(i)) & quint8(theirs.at(i)));
            }
            clock.after(0, [answered, line] { answered(line); });
        });
    }
    QString describe() const override { return QStringLiteral("misbehaving"); }

    int requests = 0;

private:
    // An empty result means that this responder stays silent and the fixtures' answer passes
    // alone. That is so for every command outside discovery, for the un-mute, and for a mute that
    // is not meant for this UID or that its kind does not acknowledge.
    QByteArray ownAnswer(const rdm::Packet& request)
    {
        if (request.commandClass != rdm::DiscoveryCommand)
            return {};
        if (request.parameter == rdm::discUniqueBranch) {
            const RdmUid lower = rdm::readUid(request.data.constData());
            const RdmUid upper = rdm::readUid(request.data.constData() + 6);
            // A branch holds its lower UID in bytes 0 to 5 and its upper one in bytes 6 to 11, and
            // both ends belong to it. The test is written with "less than" alone: a UID equal to
            // either bound is neither below the lower nor above the upper, so it counts as inside.
            const bool inBranch = !(uid < lower) && !(upper < uid);
            // The first two kinds answer without looking at the bounds, so halving a branch never
            // makes them quiet. Only StaysUnmuted keeps to its range. Each case returns, so the
            // mute below is reached by other parameters only.
            switch (kind) {
            case GarbageToEveryBranch:
                // The length of a genuine discovery answer matters: only bytes of equal length are
                // ANDed with the fixtures' answer. There 0xfe clears the lowest bit of each byte,
                // for instance 0x55 & 0xfe = 0x54, so the fixtures' answers are spoilt too.
                return QByteArray(rdm::discoveryAnswerSize, '\xfe');
            case OwnUidToEveryBranchNeverMutes:
                return rdm::encodeDiscoveryAnswer(uid);
            case StaysUnmuted:
                return inBranch ? rdm::encodeDiscoveryAnswer(uid) : QByteArray();
            }
        }
        // The mute is acknowledged but nothing is remembered, so the next branch that holds this
        // UID is answered as before. The other two kinds fall through to silence, and the search
        // never gets a mute confirmed for them.
        if (request.parameter == rdm::discMute && request.destination == uid && kind == StaysUnmuted) {
            rdm::Packet response;
            response.destination = request.source;
            response.source = uid;
            // The controller matches a response to its request by the transaction number, so it is
            // echoed. Source and destination are exchanged for the same reason.
            response.transaction = request.transaction;
            response.portOrResponseType = rdm::Ack;
            response.commandClass = rdm::DiscoveryCommandResponse;
            response.parameter = rdm::discMute;
            return rdm::encodePacket(response);
        }
        return {};
    }

    RawLine& fixtures;
    ManualRdmClock& clock;
    Kind kind;
    RdmUid uid;
};

// A responder scripted packet by packet: the test builds each response from the request.
class ScriptedLine : public RawLine
{
public:
    using Script = std::function<QByteArray(const rdm::Packet& request, int attempt)>;
    ScriptedLine(ManualRdmClock& clock, Script script) : clock(clock), script(std::move(script)) {}
    // The request is recorded before the script runs, so the attempt number it gets starts at 1
    // and equals the size of the list. The script decides the answer for any destination, since no
    // fixtures stand behind this line. An empty result is silence.
    void transact(const QByteArray& packet, Answer answered) override
    {
        rdm::Packet request;
        QVERIFY(rdm::decodePacket(packet, request) == rdm::DecodeResult::Ok);
        requests.append(request);
        const QByteArray answer = script(request, int(requests.size()));
        clock.after(1, [answered, answer] { answered(answer); });
    }
    QString describe() const override { return QStringLiteral("scripted"); }

    ManualRdmClock& clock;
    Script script;
    QList<rdm::Packet> requests;
};

// Fixtures are listed in the order of their addresses, not of their UIDs. Sorting lets the list be
// compared directly with discovery's result, and binary_search in findsEveryFixture needs it
// sorted.
QVector<RdmUid> uidsOf(const VirtualFixtures& fixtures)
{
    QVector<RdmUid> uids;
    for (const VirtualFixture& fixture : fixtures.fixtures())
        uids.append(fixture.uid);
    std::sort(uids.begin(), uids.end());
    return uids;
}

// The flag tells a callback that never came from one that came with a default outcome, which the
// outcome alone could not show.
struct Discovered
{
    bool called = false;
    RdmDiscoveryOutcome outcome;
};

// The clock runs only until the callback comes. Its time afterwards is therefore how long the
// discovery took, which the tests of the deadline and of misbehaving responders compare with
// discoveryDeadlineMs.
Discovered discover(RdmController& controller, ManualRdmClock& clock, RdmDiscovery mode = RdmDiscovery::Full)
{
    Discovered result;
    controller.discover(mode, [&result](const RdmDiscoveryOutcome& outcome) {
        result.called = true;
        result.outcome = outcome;
    });
    // QVERIFY leaves its function with a plain return, which would not compile in one that returns
    // a value. Inside a lambda it can still mark the test as failed, and this function then goes
    // on.
    [&] { QVERIFY(!result.called); }(); // never before the call returns
    clock.runUntil([&result] { return result.called; });
    return result;
}

// What one request came to: how often its callback ran, the last outcome, and the clock's time at
// that outcome. A calls value of -1 means that the callback ran before send returned.
struct Sent
{
    bool called = false;
    int calls = 0;
    RdmOutcome outcome;
    qint64 atMs = 0;
};

// The clock is run until nothing is pending, not just until the answer, so a second callback for
// the same request is counted as well. The clock's time after that says nothing about the answer,
// so it is noted inside the callback. The result is shared with the callback, which keeps it alive
// as long as either needs it.
Sent sendAndWait(RdmController& controller, ManualRdmClock& clock, const RdmRequest& request)
{
    auto result = std::make_shared<Sent>();
    controller.send(request, [result, &clock](const RdmOutcome& outcome) {
        result->called = true;
        ++result->calls;
        result->outcome = outcome;
        result->atMs = clock.nowMs();
    });
    const bool early = result->called;
    clock.runOut();
    Sent copy = *result;
    // An early callback would otherwise look like a normal single call. With -1, a test that
    // compares calls with 1 fails on it.
    if (early)
        copy.calls = -1;
    return copy;
}

// Builds a request without source or transaction number; those are the controller's to fill in.
// The data is given as it goes on the line, so numbers have their high byte first: 100 is written
// 0064.
RdmRequest get(const RdmUid& uid, quint16 parameter, const QByteArray& data = {})
{
    RdmRequest request;
    request.destination = uid;
    request.commandClass = rdm::GetCommand;
    request.parameter = parameter;
    request.data = data;
    return request;
}

RdmRequest set(const RdmUid& uid, quint16 parameter, const QByteArray& data)
{
    RdmRequest request = get(uid, parameter, data);
    request.commandClass = rdm::SetCommand;
    return request;
}

// A USB Pro widget with RDM on the other side of a pseudo-terminal: it reads the interface's messages and answers
// for the responders on its line as Enttec's widget does (label 5 with a status byte, label 12 when it stops
// listening: after every discovery answer, and after a request nobody answered).
class WidgetOnPty : public QObject
{
public:
    // What the widget does with a request. LineSilent reports label 12 for everything, WidgetMute
    // writes nothing at all, CutShortOnce spoils only the first RDM message, and
    // DmxInputThenSilence spares discovery commands.
    enum Behaviour { Answers, LineSilent, WidgetMute, CutShortOnce, DmxInputThenSilence };

    WidgetOnPty(const QVector<RdmUid>& uids, Behaviour behaviour) : responders(uids, lineClock), behaviour(behaviour)
    {
        // Non-blocking, so that neither read nor write can hold up the event loop that the
        // interface under test shares with this widget. If any step of the setup fails, slave
        // stays empty and no notifier exists; the rig's tests then stop at their check that the
        // output is open.
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return;
        // ptsname returns a buffer it may reuse, so the name is copied at once into a QString.
        slave = QString::fromLocal8Bit(::ptsname(master));
        notifier = new QSocketNotifier(master, QSocketNotifier::Read, this);
        // Connecting by member pointer lets read stay an ordinary private function, and the class
        // needs no Q_OBJECT of its own.
        connect(notifier, &QSocketNotifier::activated, this, &WidgetOnPty::read);
    }
    ~WidgetOnPty() override
    {
        if (master >= 0)
            ::close(master);
    }

    QString slave;
    // Every message the interface sent, label and data; the RDM ones also as their whole bytes.
    QList<QPair<int, QByteArray>> messages;
    QList<QByteArray> rdmMessages;
    VirtualFixtures& line() { return responders; }

private:
    // One read need not match one message: it may bring part of one or several at once. The bytes
    // are gathered in received and taken out message by message, and an unfinished rest waits for
    // the next activation. More than 1024 waiting bytes simply make the notifier fire again.
    void read()
    {
        char chunk[1024];
        const ssize_t got = ::read(master, chunk, sizeof chunk);
        if (got <= 0)
            return;
        received.append(chunk, int(got));
        quint8 label = 0;
        QByteArray data;
        while (usbpro::takeMessage(received, label, data)) {
            messages.append({label, data});
            if (label == usbpro::labelSendRdm || label == usbpro::labelSendRdmDiscovery) {
                // The message is recorded before it is answered, because answer looks at the size
                // of this list to know the first RDM message. Recording it here also counts
                // attempts that WidgetMute leaves without an answer.
                rdmMessages.append(usbpro::message(label, data));
                answer(label, data);
            }
        }
    }

    void answer(quint8 label, const QByteArray& packet)
    {
        if (behaviour == WidgetMute)
            return;
        rdm::Packet request;
        // Only requests other than discovery get this treatment, so a discovery after the failed
        // GET still finds the fixture; the row in usbProWidgetFailures_data expects 1. In the
        // bytes sent, the first 00 is the status byte of label 5, the second the start code, and
        // 10 20 30 are slots.
        if (behaviour == DmxInputThenSilence && rdm::decodePacket(packet, request) == rdm::DecodeResult::Ok
            && request.commandClass != rdm::DiscoveryCommand) {
            // DMX the widget read from its line (start code 0), then nothing for the request.
            const QByteArray out = usbpro::message(usbpro::labelReceivedDmx, QByteArray::fromHex("0000102030"))
                + usbpro::message(usbpro::labelRdmTimeout, {});
            QVERIFY(::write(master, out.constData(), size_t(out.size())) == out.size());
            return;
        }
        QByteArray answer;
        // The responders run on a clock of the widget's own, which is run out at once. The answer
        // is therefore complete when the next line reads it, although the fixtures answer through
        // a clock, and the reference to the local variable does not outlive it.
        responders.transact(packet, [&answer](const QByteArray& bytes) { answer = bytes; });
        lineClock.runOut();
        // The request has already reached the fixtures by now. Only their answer is withheld, as
        // if it had been lost on the way back.
        if (behaviour == LineSilent)
            answer.clear();
        // The first answer reached the widget cut short: it passes on what it read, then says it stopped listening.
        const bool cutShort = behaviour == CutShortOnce && rdmMessages.size() == 1;
        // Ten bytes end inside the response's header, before its transaction number, so the
        // controller has nothing it could match or accept.
        if (cutShort)
            answer = answer.left(10);
        QByteArray out;
        if (!answer.isEmpty())
            out += usbpro::message(usbpro::labelReceivedDmx, QByteArray(1, '\0') + answer);
        // A whole answer to an ordinary request is label 5 alone. A discovery answer or a cut one
        // is label 5 followed by label 12, and silence is label 12 alone. Both messages go out in
        // one write, in that order.
        if (answer.isEmpty() || label == usbpro::labelSendRdmDiscovery || cutShort)
            out += usbpro::message(usbpro::labelRdmTimeout, {});
        QVERIFY(::write(master, out.constData(), size_t(out.size())) == out.size());
    }

    int master = -1;
    QSocketNotifier* notifier = nullptr;
    // Bytes read from the interface that do not make up a whole message yet.
    QByteArray received;
    // Declared before the responders, which take a reference to it in the constructor: members are
    // built in the order of their declaration and destroyed in reverse.
    ManualRdmClock lineClock;
    VirtualFixtures responders;
    Behaviour behaviour;
};


// A widget on a pseudo-terminal, the output that drives it, and the controller of its RDM, on the event loop's time.
struct WidgetRig
{
    // The order of the members carries the setup. The widget has to open its terminal before the
    // output can be given its name, and the controller takes both the output and the clock, so it
    // is declared last and destroyed first.
    WidgetRig(const RdmUid& responder, WidgetOnPty::Behaviour behaviour)
        : widget({responder}, behaviour), output(widget.slave), controller(output, clock, controllerUid)
    {
        // Passed on before any RDM is sent. usbProWidgetCarriesRdmByteForByte checks that the
        // first message the widget receives is the one that sets the parameters.
        output.timingsChanged({46, 4, 25, 0});
    }
    WidgetOnPty widget;
    UsbProOutput output;
    SteadyRdmClock clock;
    RawLineController controller;
};

// On the event loop: what a controller answers, within a generous bound for a busy machine.
RdmOutcome sendOnEventLoop(RdmController& controller, const RdmRequest& request)
{
    bool done = false;
    RdmOutcome outcome;
    controller.send(request, [&](const RdmOutcome& result) { outcome = result; done = true; });
    [&] { QTRY_VERIFY_WITH_TIMEOUT(done, 10000); }(); // a miss fails the test that asked
    return outcome;
}

RdmDiscoveryOutcome discoverOnEventLoop(RdmController& controller)
{
    bool done = false;
    RdmDiscoveryOutcome outcome;
    controller.discover(RdmDiscovery::Full, [&](const RdmDiscoveryOutcome& result) { outcome = result; done = true; });
    [&] { QTRY_VERIFY_WITH_TIMEOUT(done, 10000); }();
    return outcome;
}

// A whole virtual interface in this process, its USB side in a runtime folder of its own and its log in a string.
struct RunningInterface
{
    // The environment variable is set before the interface is made, so that its USB side lands in
    // the scratch folder. If the arguments are refused or the start fails, interface stays null
    // and error holds the reason; tests check the pointer before they use it.
    explicit RunningInterface(const QStringList& extraArguments)
    {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(scratch.path()));
        const ParseResult parsed = parseOptions(QStringList{QStringLiteral("orvelan-virtual-interface"), QStringLiteral("--no-ethernet"),
                                                            QStringLiteral("--name"), QStringLiteral("rdmline"), QStringLiteral("--state"),
                                                            scratch.filePath(QStringLiteral("state"))} + extraArguments);
        if (parsed.outcome != ParseResult::Run) {
            error = parsed.message;
            return;
        }
        interface = std::make_unique<VirtualInterface>(parsed.options, out, false);
        if (!interface->start(error))
            interface.reset();
    }
    QTemporaryDir scratch;
    QString log;
    QTextStream out{&log};
    QString error;
    // Declared last, so it is destroyed first, while the log, its stream and the scratch folder it
    // works with still exist.
    std::unique_ptr<VirtualInterface> interface;
};
} // namespace

// These follow the unnamed namespace because Alter belongs to a class declared in it. The others
// serve as columns of the rows in the same way as the two at the top.
Q_DECLARE_METATYPE(orvelan::RdmRequest)
Q_DECLARE_METATYPE(orvelan::RdmOutcome)
Q_DECLARE_METATYPE(orvelan::RdmNackReason)
Q_DECLARE_METATYPE(AlteringLine::Alter)

class RdmLineTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds its tests through the private slots. A slot whose name ends in _data is not a
    // test itself: it fills the rows, and the slot of the same name without the ending runs once
    // for each.
    void findsEveryFixture_data();
    void findsEveryFixture();
    void answersThatCombineIntoAPhantomUid();
    void misbehavingResponders_data();
    void misbehavingResponders();
    void discoveryStopsAtItsDeadline();
    void incrementalKeepsTheKnownAndFindsTheNew();
    void getsAndSetsTheFixtures();
    void refusalsAreNacks_data();
    void refusalsAreNacks();
    void badResponses_data();
    void badResponses();
    void aLateAnswerIsNotTakenForTheRetry();
    void unknownUidOnlyAfterADiscoveryThatMissedIt();
    void ackOverflowIsJoined();
    void ackOverflowIsBounded_data();
    void ackOverflowIsBounded();
    void ackTimer();
    void oneThingAtATime();
    void broadcastSetReachesEveryFixture();
    void fixturesTakeTheirSlots();
    void fixturesIgnoreWhatIsNotTheirs_data();
    void fixturesIgnoreWhatIsNotTheirs();
    void theVirtualInterfacesFixturesTakeUniverseOne();
    void usbProWidgetCarriesRdmByteForByte();
    void usbProWidgetFailures_data();
    void usbProWidgetFailures();
    void theVirtualInterfacesLineIsTheFixturesElseTheWidget_data();
    void theVirtualInterfacesLineIsTheFixturesElseTheWidget();
};

void RdmLineTest::findsEveryFixture_data()
{
    QTest::addColumn<int>("fixtures");
    QTest::addColumn<RdmDiscoveryOutcome::Status>("status");
    QTest::addColumn<int>("found");
    QTest::newRow("1") << 1 << RdmDiscoveryOutcome::Complete << 1;
    QTest::newRow("32") << 32 << RdmDiscoveryOutcome::Complete << 32;
    QTest::newRow("512") << 512 << RdmDiscoveryOutcome::Complete << 512;
    // Above the limit of 512 the search ends with what it has and says TooMany, so the number
    // found differs from the number on the line.
    QTest::newRow("600") << 600 << RdmDiscoveryOutcome::TooMany << 512;
}

void RdmLineTest::findsEveryFixture()
{
    QFETCH(int, fixtures);
    QFETCH(RdmDiscoveryOutcome::Status, status);
    QFETCH(int, found);
    ManualRdmClock clock;
    VirtualFixtures line(fixtures, clock);
    RawLineController controller(line, clock, controllerUid);

    const Discovered result = discover(controller, clock);
    QVERIFY(result.called);
    QCOMPARE(result.outcome.status, status);
    QCOMPARE(result.outcome.uids.size(), found);
    QVERIFY(std::is_sorted(result.outcome.uids.cbegin(), result.outcome.uids.cend()));
    QVERIFY(std::adjacent_find(result.outcome.uids.cbegin(), result.outcome.uids.cend()) == result.outcome.uids.cend());
    const QVector<RdmUid> all = uidsOf(line);
    for (const RdmUid& uid : result.outcome.uids)
        QVERIFY(std::binary_search(all.cbegin(), all.cend(), uid));
    // With 600 fixtures it is not fixed which 512 are found, so for that row each UID is only
    // checked to be a real one. For the other rows the whole lists have to agree.
    if (found == fixtures)
        QCOMPARE(result.outcome.uids, all);
    // The controller keeps the found list as its known responders, in the TooMany row as well. A
    // discovery that gives up leaves that list empty, as discoveryStopsAtItsDeadline shows.
    QCOMPARE(controller.knownResponders(), result.outcome.uids);
    // Spread over the UIDs' range, a fixture costs about 80 requests; the bound is well above.
    QVERIFY2(controller.transactions() <= 100 * fixtures + 100, qPrintable(QString::number(controller.transactions())));
    qInfo("%d fixtures: %d requests", fixtures, controller.transactions());
}

void RdmLineTest::answersThatCombineIntoAPhantomUid()
{
    // 7ff0:00000005 and 7ff0:00000011 answering at once read as a clean answer from 7ff0:00000001, which nobody holds.
    ManualRdmClock clock;
    // Discovery sends each byte b as b|aa and b|55, so ANDed answers decode to the AND of the
    // UIDs: 05 & 11 = 01. The checksum is the sum of the encoded bytes, and here it combines just
    // as neatly: 076e & 077a = 076a, which is the right sum for 7ff0:00000001. Other device
    // numbers seldom fit like this, so change them only after doing this sum.
    VirtualFixtures fixtures(QVector<RdmUid>{{0x7ff0, 0x05}, {0x7ff0, 0x11}}, clock);
    AlteringLine line(fixtures, clock);
    RawLineController controller(line, clock, controllerUid);
    const Discovered result = discover(controller, clock);
    QCOMPARE(result.outcome.status, RdmDiscoveryOutcome::Complete);
    QCOMPARE(result.outcome.uids, (QVector<RdmUid>{{0x7ff0, 0x05}, {0x7ff0, 0x11}}));
    // It was taken for an answer and asked to mute, and its silence showed it for what it is.
    const QByteArray phantomMute = rdm::encodePacket(rdm::discoveryMute(controllerUid, {0x7ff0, 0x01}, 0)).mid(3, 6);
    // In a packet, bytes 3 to 8 are the destination UID and byte 22 is the low byte of the
    // parameter. The transaction number differs from the 0 used for the sample packet, so only
    // these fields are compared and not the whole packets.
    QVERIFY(std::any_of(line.packets.cbegin(), line.packets.cend(), [&](const QByteArray& packet) {
        return packet.mid(3, 6) == phantomMute && quint8(packet.at(22)) == rdm::discMute;
    }));
}

void RdmLineTest::misbehavingResponders_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<RdmDiscoveryOutcome::Status>("status");
    QTest::addColumn<int>("fixturesFound"); // of the 3 well-behaved ones; -1: any
    QTest::addColumn<bool>("misbehaverFound");
    QTest::addColumn<int>("maxRequests");
    // This responder and the next never confirm a mute, so no search can get past them. What is
    // tested is that it ends within 400 requests and reports GaveUp. How many fixtures it found by
    // then is left open with -1.
    QTest::newRow("garbage to every branch") << int(MisbehavingResponder::GarbageToEveryBranch)
                                             << RdmDiscoveryOutcome::GaveUp << -1 << false << 400;
    QTest::newRow("its UID to every branch, never muted") << int(MisbehavingResponder::OwnUidToEveryBranchNeverMutes)
                                                          << RdmDiscoveryOutcome::GaveUp << -1 << false << 400;
    // Its acknowledged mute is enough to count it as found, once. That it keeps answering
    // afterwards must not hide the three fixtures, whose answers are mixed with its own in each
    // branch that holds both.
    QTest::newRow("muted, but answers again") << int(MisbehavingResponder::StaysUnmuted)
                                              << RdmDiscoveryOutcome::Complete << 3 << true << 1000;
}

void RdmLineTest::misbehavingResponders()
{
    QFETCH(int, kind);
    QFETCH(RdmDiscoveryOutcome::Status, status);
    QFETCH(int, fixturesFound);
    QFETCH(bool, misbehaverFound);
    QFETCH(int, maxRequests);
    ManualRdmClock clock;
    VirtualFixtures fixtures(3, clock);
    // Its manufacturer differs from the fixtures' 7ff0, so it cannot share a UID with one of them.
    const RdmUid misbehaver{0x7ff1, 0x12345678};
    MisbehavingResponder line(fixtures, clock, MisbehavingResponder::Kind(kind), misbehaver);
    RawLineController controller(line, clock, controllerUid);

    const Discovered result = discover(controller, clock);
    QVERIFY(result.called);
    QCOMPARE(result.outcome.status, status);
    QVERIFY2(line.requests <= maxRequests, qPrintable(QString::number(line.requests)));
    // The time must stay below the deadline: for the rows that give up, this shows that the search
    // noticed the lack of progress itself and was not merely cut off by the clock.
    QVERIFY(clock.nowMs() < RdmController::discoveryDeadlineMs);
    QCOMPARE(result.outcome.uids.contains(misbehaver), misbehaverFound);
    // The misbehaving responder is taken out of the count: 4 UIDs with it among them leave the 3
    // fixtures.
    if (fixturesFound >= 0)
        QCOMPARE(result.outcome.uids.size() - int(misbehaverFound), fixturesFound);
    if (status == RdmDiscoveryOutcome::GaveUp)
        QVERIFY(!result.outcome.detail.isEmpty());
}

void RdmLineTest::discoveryStopsAtItsDeadline()
{
    // Each answer takes 200 ms: 32 fixtures would take half a minute; it stops at 20 s with what it found.
    ManualRdmClock clock;
    VirtualFixtures fixtures(32, clock);
    AlteringLine line(fixtures, clock);
    // At 200 ms an answer, the 20,000 ms of the deadline leave room for about 100 exchanges,
    // enough to find some of the fixtures but not all 32.
    line.delayMs = [](int) { return 200; };
    RawLineController controller(line, clock, controllerUid);
    const Discovered result = discover(controller, clock);
    QCOMPARE(result.outcome.status, RdmDiscoveryOutcome::GaveUp);
    QVERIFY(clock.nowMs() >= RdmController::discoveryDeadlineMs);
    // One exchange may be under way when the deadline passes, and its answer may take another 200
    // ms. More than that would mean that a further request was sent after the deadline.
    QVERIFY(clock.nowMs() <= RdmController::discoveryDeadlineMs + 200);
    QVERIFY(!result.outcome.uids.isEmpty());
    QVERIFY(result.outcome.uids.size() < 32);
    QVERIFY(result.outcome.detail.contains(QStringLiteral("20000 ms")));
    // What it found is not the line's responders: a GET to one it did not reach is not to an unknown UID.
    QVERIFY(controller.knownResponders().isEmpty());
    // The delay goes, so that the missing answer below can only come from the UID being absent.
    // UnknownUid would be wrong here, because an unfinished discovery proves nothing about whom it
    // did not find.
    line.delayMs = nullptr;
    QCOMPARE(sendAndWait(controller, clock, get({0x7ff0, 0xbad}, rdmParameter::deviceInfo)).outcome.status, RdmOutcome::NoResponse);
}

void RdmLineTest::incrementalKeepsTheKnownAndFindsTheNew()
{
    ManualRdmClock clock;
    const QVector<RdmUid> before{{0x7ff0, 1}, {0x7ff0, 2}, {0x7ff0, 3}};
    const QVector<RdmUid> after{{0x7ff0, 2}, {0x7ff0, 3}, {0x7ff0, 0x40000000}};
    VirtualFixtures first(before, clock);
    VirtualFixtures second(after, clock);
    AlteringLine line(first, clock);
    RawLineController controller(line, clock, controllerUid);
    QCOMPARE(discover(controller, clock).outcome.uids, before);

    // 7ff0:00000001 is unplugged and 7ff0:40000000 plugged in.
    line.inner = &second;
    // The controller's counter runs on over its whole life, so the cost of the incremental
    // discovery is the difference from this value.
    const int transactionsBefore = controller.transactions();
    const Discovered incremental = discover(controller, clock, RdmDiscovery::Incremental);
    QCOMPARE(incremental.outcome.status, RdmDiscoveryOutcome::Complete);
    QCOMPARE(incremental.outcome.uids, after);
    // The known ones are muted by name; the search itself then only has the new one to find.
    const int full = [&] {
        ManualRdmClock otherClock;
        VirtualFixtures same(after, otherClock);
        RawLineController other(same, otherClock, controllerUid);
        discover(other, otherClock);
        return other.transactions();
    }();
    // The comparison figure comes from a full discovery of the same three fixtures with a clock,
    // line and controller of its own, so it touches neither this controller's counter nor the
    // muted state of these fixtures.
    QVERIFY2(controller.transactions() - transactionsBefore < full,
             qPrintable(QStringLiteral("%1 incremental, %2 full").arg(controller.transactions() - transactionsBefore).arg(full)));
}

void RdmLineTest::getsAndSetsTheFixtures()
{
    ManualRdmClock clock;
    VirtualFixtures line(2, clock);
    RawLineController controller(line, clock, controllerUid);
    // The second fixture is used so that a wrongly addressed SET would show on the first. The
    // first occupies slots 1 to 3, so this one starts at slot 4, which the device info below
    // confirms.
    const RdmUid uid = line.fixtures().at(1).uid;
    QStringList changes;
    // Collects a line for each change the fixtures report. The comparison at the end has exactly
    // four, one for each SET in order, so it also shows that the GETs in between report nothing.
    line.onChange = [&changes](const QString& change) { changes.append(change); };

    Sent info = sendAndWait(controller, clock, get(uid, rdmParameter::deviceInfo));
    QCOMPARE(info.calls, 1);
    QCOMPARE(info.outcome.status, RdmOutcome::Ack);
    QCOMPARE(info.outcome.commandClass, quint8(rdm::GetCommandResponse));
    QCOMPARE(info.outcome.parameter, rdmParameter::deviceInfo);
    RdmDeviceInfo deviceInfo;
    QVERIFY(rdm::decodeDeviceInfo(info.outcome.data, deviceInfo));
    QCOMPARE(deviceInfo.startAddress, quint16(4));
    QCOMPARE(deviceInfo.footprint, quint16(3));
    QCOMPARE(deviceInfo.personality, quint8(2));
    QCOMPARE(deviceInfo.personalities, quint8(3));

    QCOMPARE(sendAndWait(controller, clock, set(uid, rdmParameter::dmxStartAddress, QByteArray::fromHex("0064"))).outcome.status,
             RdmOutcome::Ack);
    QCOMPARE(line.fixtures().at(1).startAddress, quint16(100));
    QCOMPARE(sendAndWait(controller, clock, get(uid, rdmParameter::dmxStartAddress)).outcome.data.toHex(), QByteArray("0064"));

    QCOMPARE(sendAndWait(controller, clock, set(uid, rdmParameter::identifyDevice, QByteArray::fromHex("01"))).outcome.status,
             RdmOutcome::Ack);
    QVERIFY(line.fixtures().at(1).identify);
    QVERIFY(!line.fixtures().at(0).identify);

    QCOMPARE(sendAndWait(controller, clock, set(uid, rdmParameter::deviceLabel, "Stage left")).outcome.status, RdmOutcome::Ack);
    QCOMPARE(sendAndWait(controller, clock, get(uid, rdmParameter::deviceLabel)).outcome.data, QByteArray("Stage left"));
    QCOMPARE(sendAndWait(controller, clock, get(uid, rdmParameter::softwareVersionLabel)).outcome.data, QByteArray("1.0.0"));

    QCOMPARE(sendAndWait(controller, clock, set(uid, rdmParameter::dmxPersonality, QByteArray::fromHex("03"))).outcome.status,
             RdmOutcome::Ack);
    RdmPersonality personality;
    QVERIFY(rdm::decodePersonality(sendAndWait(controller, clock, get(uid, rdmParameter::dmxPersonality)).outcome.data, personality));
    QCOMPARE(personality.current, quint8(3));
    QCOMPARE(personality.count, quint8(3));
    RdmPersonalityDescription description;
    // Asks about personality 1 while personality 3 is the current one: the answer has to follow
    // the number in the request.
    QVERIFY(rdm::decodePersonalityDescription(
        sendAndWait(controller, clock, get(uid, rdmParameter::dmxPersonalityDescription, QByteArray::fromHex("01"))).outcome.data,
        description));
    QCOMPARE(description.footprint, quint16(1));
    QCOMPARE(description.description, std::string("Dimmer"));
    QVector<quint16> supported;
    QVERIFY(rdm::decodeParameterList(sendAndWait(controller, clock, get(uid, rdmParameter::supportedParameters)).outcome.data, supported));
    QVERIFY(supported.contains(rdmParameter::deviceLabel));
    QVERIFY(supported.contains(rdmParameter::dmxPersonality));

    QCOMPARE(changes, (QStringList{QStringLiteral("RDM: fixture %1 start address 100").arg(rdm::uidText(uid)),
                                   QStringLiteral("RDM: fixture %1 identify on").arg(rdm::uidText(uid)),
                                   QStringLiteral("RDM: fixture %1 label \"Stage left\"").arg(rdm::uidText(uid)),
                                   QStringLiteral("RDM: fixture %1 personality 3 (RGBW and dimmer, 5 slots)").arg(rdm::uidText(uid))}));
}

void RdmLineTest::refusalsAreNacks_data()
{
    QTest::addColumn<RdmRequest>("request");
    QTest::addColumn<RdmNackReason>("reason");
    // The UID of the first virtual fixture, needed here before any fixture exists.
    // refusalsAreNacks checks that it is still right before it sends the request.
    const RdmUid uid{VirtualFixtures::manufacturer, 0x9e3779b1u};
    QTest::newRow("an unknown parameter") << get(uid, 0x8123) << RdmNackReason::UnknownParameter;
    QTest::newRow("start address 0") << set(uid, rdmParameter::dmxStartAddress, QByteArray::fromHex("0000")) << RdmNackReason::DataOutOfRange;
    QTest::newRow("start address 513") << set(uid, rdmParameter::dmxStartAddress, QByteArray::fromHex("0201")) << RdmNackReason::DataOutOfRange;
    QTest::newRow("start address none") << set(uid, rdmParameter::dmxStartAddress, QByteArray::fromHex("ffff")) << RdmNackReason::DataOutOfRange;
    // The size is judged apart from the value: one byte where two belong is a format error, while
    // two bytes with an impossible value, such as 0201 for 513, are out of range.
    QTest::newRow("start address of 1 byte") << set(uid, rdmParameter::dmxStartAddress, QByteArray::fromHex("01")) << RdmNackReason::FormatError;
    QTest::newRow("identify 2") << set(uid, rdmParameter::identifyDevice, QByteArray::fromHex("02")) << RdmNackReason::DataOutOfRange;
    QTest::newRow("personality 4") << set(uid, rdmParameter::dmxPersonality, QByteArray::fromHex("04")) << RdmNackReason::DataOutOfRange;
    QTest::newRow("description of personality 0") << get(uid, rdmParameter::dmxPersonalityDescription, QByteArray::fromHex("00"))
                                                  << RdmNackReason::DataOutOfRange;
    // One byte more than the 32 that a label may have.
    QTest::newRow("a label of 33 bytes") << set(uid, rdmParameter::deviceLabel, QByteArray(33, 'x')) << RdmNackReason::FormatError;
    QTest::newRow("SET of DEVICE_INFO") << set(uid, rdmParameter::deviceInfo, QByteArray(19, '\0')) << RdmNackReason::UnsupportedCommandClass;
    QTest::newRow("GET with data") << get(uid, rdmParameter::deviceInfo, QByteArray(1, '\0')) << RdmNackReason::FormatError;
    RdmRequest subDevice = get(uid, rdmParameter::deviceInfo);
    subDevice.subDevice = 3;
    QTest::newRow("a sub-device") << subDevice << RdmNackReason::SubDeviceOutOfRange;
}

void RdmLineTest::refusalsAreNacks()
{
    QFETCH(RdmRequest, request);
    QFETCH(RdmNackReason, reason);
    ManualRdmClock clock;
    VirtualFixtures line(1, clock);
    QCOMPARE(line.fixtures().at(0).uid, request.destination);
    RawLineController controller(line, clock, controllerUid);
    const Sent sent = sendAndWait(controller, clock, request);
    QCOMPARE(sent.calls, 1);
    QCOMPARE(sent.outcome.status, RdmOutcome::Nack);
    QCOMPARE(sent.outcome.nackReason, quint16(reason));
    // A refused SET must leave the fixture as it was: the first one starts at slot 1 with
    // personality 2.
    QCOMPARE(line.fixtures().at(0).startAddress, quint16(1));
    QCOMPARE(line.fixtures().at(0).personality, quint8(2));
}

void RdmLineTest::badResponses_data()
{
    QTest::addColumn<AlteringLine::Alter>("alter");
    QTest::addColumn<qint64>("delayMs");
    QTest::addColumn<RdmOutcome::Status>("status");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<QString>("detail");

    // Wraps a change of the answer's bytes alone into the three-argument form, for the rows that
    // treat every attempt alike.
    const auto always = [](std::function<QByteArray(QByteArray)> change) -> AlteringLine::Alter {
        return [change](const QByteArray&, const QByteArray& answer, int) { return change(answer); };
    };
    // Changes a field and puts the checksum right again, so that only the field is wrong.
    const auto field = [](int at, char value) {
        // Without the new checksum the controller would stop at that error and never reach the
        // field in question. The checksum is the sum of all bytes but the last two, high byte
        // first. Offsets used below: 3 to 8 destination, 9 to 14 source, 15 transaction, 16
        // response type, 18 and 19 sub-device, 20 command class, 21 and 22 parameter, 23 length of
        // the data.
        return [at, value](QByteArray answer) {
            answer[at] = value;
            const quint16 sum = rdm::checksum(answer.constData(), int(answer.size()) - 2);
            answer[answer.size() - 2] = char(sum >> 8);
            answer[answer.size() - 1] = char(sum & 0xff);
            return answer;
        };
    };
    QTest::newRow("as it came") << AlteringLine::Alter() << qint64(0) << RdmOutcome::Ack << 1 << QString();
    QTest::newRow("silence") << always([](QByteArray) { return QByteArray(); }) << qint64(0) << RdmOutcome::NoResponse << 3 << QString();
    // The answers are good but come 600 ms after each packet, when the controller has stopped
    // waiting, so it counts three times as silence.
    QTest::newRow("late") << AlteringLine::Alter() << qint64(600) << RdmOutcome::NoResponse << 3 << QString();
    QTest::newRow("not RDM") << always([](QByteArray a) { a[0] = '\0'; return a; }) << qint64(0) << RdmOutcome::BadResponse << 3
                             << "not RDM";
    // A whole answer has 45 bytes: 24 of header, 19 of device info and 2 of checksum. Thirty of
    // them end within the data, so the length it states is not reached.
    QTest::newRow("truncated") << always([](QByteArray a) { return a.left(30); }) << qint64(0) << RdmOutcome::BadResponse << 3
                               << "cut short";
    QTest::newRow("wrong checksum") << always([](QByteArray a) { a[a.size() - 1] = char(a.at(a.size() - 1) ^ 1); return a; })
                                    << qint64(0) << RdmOutcome::BadResponse << 3 << "checksum";
    QTest::newRow("lengths disagree") << always(field(23, 3)) << qint64(0) << RdmOutcome::BadResponse << 3 << "lengths";
    QTest::newRow("wrong UID") << always(field(14, 0x55)) << qint64(0) << RdmOutcome::BadResponse << 3 << "a response from";
    QTest::newRow("to another controller") << always(field(8, 0x02)) << qint64(0) << RdmOutcome::BadResponse << 3 << "a response to 7fff";
    // The number is moved relative to the one that came, since it differs from attempt to attempt.
    // Adding 7 within a byte can never give the same number again.
    QTest::newRow("wrong transaction") << always([field](QByteArray a) { return field(15, char(a.at(15) + 7))(a); }) << qint64(0)
                                       << RdmOutcome::BadResponse << 3 << "transaction";
    QTest::newRow("wrong command class") << always(field(20, rdm::SetCommandResponse)) << qint64(0) << RdmOutcome::BadResponse << 3
                                         << "command class";
    QTest::newRow("wrong parameter") << always(field(22, 0x61)) << qint64(0) << RdmOutcome::BadResponse << 3 << "parameter";
    QTest::newRow("wrong sub-device") << always(field(19, 0x01)) << qint64(0) << RdmOutcome::BadResponse << 3 << "sub-device";
    // The one bad response that is not retried: it passes the checks on who answered what, and
    // only its type is unknown, so a single attempt settles it.
    QTest::newRow("unknown response type") << always(field(16, 0x09)) << qint64(0) << RdmOutcome::BadResponse << 1 << "type 9";
    QTest::newRow("silence, then the answer") << AlteringLine::Alter([](const QByteArray&, const QByteArray& a, int attempt) {
        return attempt < 3 ? QByteArray() : a;
    }) << qint64(0) << RdmOutcome::Ack << 3 << QString();
    // Bad bytes weigh more than silence. Once an attempt brought some, the outcome stays
    // BadResponse with that attempt's detail, although the later two heard nothing.
    QTest::newRow("bad bytes, then silence") << AlteringLine::Alter([](const QByteArray&, const QByteArray& a, int attempt) {
        return attempt == 1 ? a.left(5) : QByteArray();
    }) << qint64(0) << RdmOutcome::BadResponse << 3 << "cut short";
}

void RdmLineTest::badResponses()
{
    QFETCH(AlteringLine::Alter, alter);
    QFETCH(qint64, delayMs);
    QFETCH(RdmOutcome::Status, status);
    QFETCH(int, attempts);
    QFETCH(QString, detail);
    ManualRdmClock clock;
    VirtualFixtures fixtures(1, clock);
    AlteringLine line(fixtures, clock, alter);
    line.delayMs = [delayMs](int) { return delayMs; };
    RawLineController controller(line, clock, controllerUid);

    const Sent sent = sendAndWait(controller, clock, get(fixtures.fixtures().at(0).uid, rdmParameter::deviceInfo));
    QCOMPARE(sent.calls, 1);
    QCOMPARE(sent.outcome.status, status);
    QCOMPARE(line.packets.size(), attempts);
    // Every string contains the empty one, so rows without a detail check nothing here.
    QVERIFY2(sent.outcome.detail.contains(detail), qPrintable(sent.outcome.detail));
    QVERIFY(sent.atMs <= RdmController::requestDeadlineMs);
    // Each attempt is a transaction of its own.
    QSet<char> transactions;
    // Byte 15 is the transaction number. A set as large as the number of attempts means that no
    // number was used twice, which is what lets an answer be tied to its own attempt.
    for (const QByteArray& packet : qAsConst(line.packets))
        transactions.insert(packet.at(15));
    QCOMPARE(transactions.size(), attempts);
}

void RdmLineTest::aLateAnswerIsNotTakenForTheRetry()
{
    // The first answer comes after the controller stopped waiting, while the retry is on the line: the retry's own
    // answer is the one taken, and the retry itself is a new transaction.
    ManualRdmClock clock;
    VirtualFixtures fixtures(1, clock);
    // The first answer is a good one, so taking it late would give Ack, and holding it against the
    // retry's transaction number would give BadResponse. Only dropping it altogether leads to the
    // NoResponse expected below.
    AlteringLine line(fixtures, clock, [](const QByteArray&, const QByteArray& answer, int attempt) {
        return attempt == 1 ? answer : QByteArray();
    });
    // At 520 ms the first wait is over and the second attempt has not had its answer, which comes
    // 100 ms after its packet. The late answer therefore arrives in the middle of the retry.
    line.delayMs = [](int attempt) { return attempt == 1 ? 520 : 100; };
    RawLineController controller(line, clock, controllerUid);
    const Sent sent = sendAndWait(controller, clock, get(fixtures.fixtures().at(0).uid, rdmParameter::deviceInfo));
    QCOMPARE(sent.calls, 1);
    QCOMPARE(sent.outcome.status, RdmOutcome::NoResponse);
    QCOMPARE(line.packets.size(), 3);
}

void RdmLineTest::unknownUidOnlyAfterADiscoveryThatMissedIt()
{
    ManualRdmClock clock;
    VirtualFixtures fixtures(2, clock);
    AlteringLine line(fixtures, clock);
    RawLineController controller(line, clock, controllerUid);
    const RdmUid absent{0x7ff0, 0x00000bad};
    const RdmUid present = fixtures.fixtures().at(0).uid;
    // Before any discovery the controller has no list to judge by, so it has to try the line.
    // After a complete one, the same request is answered with UnknownUid.
    QCOMPARE(sendAndWait(controller, clock, get(absent, rdmParameter::deviceInfo)).outcome.status, RdmOutcome::NoResponse);
    QCOMPARE(discover(controller, clock).outcome.uids.size(), 2);
    QCOMPARE(sendAndWait(controller, clock, get(absent, rdmParameter::deviceInfo)).outcome.status, RdmOutcome::UnknownUid);
    // A responder that was found and has gone quiet is not unknown.
    line.alter = [](const QByteArray&, const QByteArray&, int) { return QByteArray(); };
    QCOMPARE(sendAndWait(controller, clock, get(present, rdmParameter::deviceInfo)).outcome.status, RdmOutcome::NoResponse);
}

void RdmLineTest::ackOverflowIsJoined()
{
    ManualRdmClock clock;
    QByteArray whole;
    // Makes the parameter numbers 0 to 235, two bytes each with the high byte first, which gives
    // 472 bytes.
    for (int i = 0; i < 236; ++i)
        whole += char(i >> 8) + QByteArray(1, char(i & 0xff));
    QCOMPARE(whole.size(), 472);
    ScriptedLine line(clock, [&whole](const rdm::Packet& request, int attempt) {
        // The 472 bytes come as 231, 231 and 10. The first two parts are marked AckOverflow and
        // the last Ack. As 231 is odd, a part ends in the middle of a parameter number, so the
        // parts have to be joined as bytes before anything is decoded.
        const QByteArray part = whole.mid((attempt - 1) * 231, 231);
        return rdmResponseTo(request, attempt < 3 ? rdm::AckOverflow : rdm::Ack, part);
    });
    RawLineController controller(line, clock, controllerUid);
    const Sent sent = sendAndWait(controller, clock, get({0x7ff0, 1}, rdmParameter::supportedParameters));
    QCOMPARE(sent.outcome.status, RdmOutcome::Ack);
    QCOMPARE(sent.outcome.data, whole);
    QCOMPARE(line.requests.size(), 3);
    for (const rdm::Packet& request : qAsConst(line.requests))
        QCOMPARE(request.parameter, rdmParameter::supportedParameters);
    // Asking for the next part is a new request with a transaction number of its own, not a
    // repetition of the previous one.
    QVERIFY(line.requests.at(0).transaction != line.requests.at(1).transaction);
}

void RdmLineTest::ackOverflowIsBounded_data()
{
    QTest::addColumn<int>("partSize");
    // Four parts make 924 bytes and the fifth would make 1155, so the limit on the size ends it.
    QTest::newRow("beyond 1024 bytes") << 231;
    // Parts without data never reach a limit on the size, so this row needs the limit on the
    // number of requests.
    QTest::newRow("empty parts forever") << 0;
}

void RdmLineTest::ackOverflowIsBounded()
{
    QFETCH(int, partSize);
    ManualRdmClock clock;
    ScriptedLine line(clock, [partSize](const rdm::Packet& request, int) {
        return rdmResponseTo(request, rdm::AckOverflow, QByteArray(partSize, 'p'));
    });
    RawLineController controller(line, clock, controllerUid);
    const Sent sent = sendAndWait(controller, clock, get({0x7ff0, 1}, rdmParameter::supportedParameters));
    QCOMPARE(sent.calls, 1);
    QCOMPARE(sent.outcome.status, RdmOutcome::BadResponse);
    QVERIFY(sent.outcome.detail.contains(QStringLiteral("ACK_OVERFLOW")));
    QVERIFY(line.requests.size() <= 33);
}

void RdmLineTest::ackTimer()
{
    ManualRdmClock clock;
    ScriptedLine line(clock, [](const rdm::Packet& request, int) {
        return rdmResponseTo(request, rdm::AckTimer, QByteArray::fromHex("0005"));
    });
    RawLineController controller(line, clock, controllerUid);
    const Sent sent = sendAndWait(controller, clock, set({0x7ff0, 1}, rdmParameter::deviceLabel, "x"));
    QCOMPARE(sent.outcome.status, RdmOutcome::AckTimer);
    // The two bytes of an ACK_TIMER count tenths of a second: 5 gives 500 ms. The controller hands
    // that delay to its caller and does not ask again itself, hence the single request.
    QCOMPARE(sent.outcome.delayMs, quint32(500));
    QCOMPARE(line.requests.size(), 1);
}

void RdmLineTest::oneThingAtATime()
{
    ManualRdmClock clock;
    VirtualFixtures line(4, clock);
    RawLineController controller(line, clock, controllerUid);
    QList<RdmOutcome::Status> order;
    // The three calls are made before the clock moves. The first takes the line, and the other two
    // must be told Busy through their callbacks, not from inside the call.
    controller.send(get(line.fixtures().at(0).uid, rdmParameter::deviceInfo), [&](const RdmOutcome& o) { order.append(o.status); });
    controller.send(get(line.fixtures().at(1).uid, rdmParameter::deviceInfo), [&](const RdmOutcome& o) { order.append(o.status); });
    RdmDiscoveryOutcome::Status discovery = RdmDiscoveryOutcome::Running;
    controller.discover(RdmDiscovery::Full, [&](const RdmDiscoveryOutcome& o) { discovery = o.status; });
    QVERIFY(order.isEmpty()); // nothing before the calls return
    QCOMPARE(discovery, RdmDiscoveryOutcome::Running);
    QVERIFY(clock.runOut());
    QCOMPARE(order.size(), 2);
    // Counted and not compared as a list, because the refusal may well come before the first
    // request's answer.
    QCOMPARE(order.count(RdmOutcome::Busy), 1);
    QCOMPARE(order.count(RdmOutcome::Ack), 1);
    QCOMPARE(discovery, RdmDiscoveryOutcome::Busy);

    // The other way round: a running discovery keeps a request out, and it still completes after
    // refusing it.
    controller.discover(RdmDiscovery::Full, [&](const RdmDiscoveryOutcome& o) { discovery = o.status; });
    controller.send(get(line.fixtures().at(0).uid, rdmParameter::deviceInfo), [&](const RdmOutcome& o) { order.append(o.status); });
    QVERIFY(clock.runOut());
    QCOMPARE(discovery, RdmDiscoveryOutcome::Complete);
    QCOMPARE(order.last(), RdmOutcome::Busy);
}

void RdmLineTest::broadcastSetReachesEveryFixture()
{
    ManualRdmClock clock;
    VirtualFixtures line(3, clock);
    RawLineController controller(line, clock, controllerUid);
    // Responders do not answer a broadcast, so the Ack comes from the controller itself and
    // carries no data. That the fixtures took the SET can only be seen on them.
    const Sent sent = sendAndWait(controller, clock, set(rdm::broadcastUid, rdmParameter::identifyDevice, QByteArray::fromHex("01")));
    QCOMPARE(sent.outcome.status, RdmOutcome::Ack);
    QVERIFY(sent.outcome.data.isEmpty());
    for (const VirtualFixture& fixture : line.fixtures())
        QVERIFY(fixture.identify);
    // Another maker's broadcast is not theirs.
    sendAndWait(controller, clock, set({0x7ff1, 0xffffffff}, rdmParameter::identifyDevice, QByteArray::fromHex("00")));
    // The broadcast to manufacturer 7ff1 would have switched identify off. The fixtures belong to
    // 7ff0, so it has to be still on.
    for (const VirtualFixture& fixture : line.fixtures())
        QVERIFY(fixture.identify);
}

void RdmLineTest::fixturesTakeTheirSlots()
{
    ManualRdmClock clock;
    VirtualFixtures line(3, clock);
    RawLineController controller(line, clock, controllerUid);
    UniverseLevels levels{};
    for (size_t i = 0; i < levels.size(); ++i)
        levels[i] = quint8(i + 1); // slot n holds n, modulo 256
    line.send(0, levels);
    // Each fixture has 3 slots, one after the other: the first takes 1 to 3 and the third 7 to 9.
    QCOMPARE(line.fixtures().at(0).taken.toHex(), QByteArray("010203"));
    QCOMPARE(line.fixtures().at(2).taken.toHex(), QByteArray("070809"));
    UniverseLevels other{};
    line.send(1, other); // universe 2 is not theirs
    QCOMPARE(line.fixtures().at(2).taken.toHex(), QByteArray("070809"));

    const RdmUid uid = line.fixtures().at(2).uid;
    // 0101 is 257, and slot 257 holds 257 modulo 256, which is 1. No new levels are sent in
    // between, so the fixture must take its new slots from the last ones it was given.
    QCOMPARE(sendAndWait(controller, clock, set(uid, rdmParameter::dmxStartAddress, QByteArray::fromHex("0101"))).outcome.status,
             RdmOutcome::Ack);
    QCOMPARE(line.fixtures().at(2).taken.toHex(), QByteArray("010203")); // slots 257-259
    QCOMPARE(sendAndWait(controller, clock, set(uid, rdmParameter::dmxPersonality, QByteArray::fromHex("01"))).outcome.status,
             RdmOutcome::Ack);
    QCOMPARE(line.fixtures().at(2).taken.toHex(), QByteArray("01"));
    // 0200 is 512, the last slot, which holds 512 modulo 256, so 0.
    QCOMPARE(sendAndWait(controller, clock, set(uid, rdmParameter::dmxStartAddress, QByteArray::fromHex("0200"))).outcome.status,
             RdmOutcome::Ack);
    QCOMPARE(line.fixtures().at(2).taken.toHex(), QByteArray("00")); // slot 512
    // Personality 3 has 5 slots, but from address 512 only one of them exists. The address is
    // accepted all the same, and the fixture takes just that one.
    QCOMPARE(sendAndWait(controller, clock, set(uid, rdmParameter::dmxPersonality, QByteArray::fromHex("03"))).outcome.status,
             RdmOutcome::Ack);
    QCOMPARE(line.fixtures().at(2).taken.size(), 1); // what lies past slot 512 is not there to take
    levels[511] = 0x99;
    line.send(0, levels);
    QCOMPARE(line.fixtures().at(2).taken.toHex(), QByteArray("99"));
}


void RdmLineTest::fixturesIgnoreWhatIsNotTheirs_data()
{
    QTest::addColumn<QByteArray>("packet");
    const RdmUid fixture{VirtualFixtures::manufacturer, 0x9e3779b1u};
    // The rows start from this request, a valid GET that the fixture would answer, and each spoils
    // a single thing. A silence is then owed to that one thing.
    rdm::Packet request;
    request.destination = fixture;
    request.source = controllerUid;
    request.commandClass = rdm::GetCommand;
    request.parameter = rdmParameter::deviceInfo;
    QByteArray badChecksum = rdm::encodePacket(request);
    badChecksum[badChecksum.size() - 1] = char(badChecksum.at(badChecksum.size() - 1) ^ 1);
    QTest::newRow("a wrong checksum") << badChecksum;
    QTest::newRow("cut short") << rdm::encodePacket(request).left(20);
    rdm::Packet other = request;
    other.destination = {VirtualFixtures::manufacturer, 0x12345678};
    QTest::newRow("another UID") << rdm::encodePacket(other);
    rdm::Packet toAll = request;
    toAll.destination = rdm::broadcastUid;
    QTest::newRow("a GET to every responder") << rdm::encodePacket(toAll);
    rdm::Packet response = request;
    response.commandClass = rdm::GetCommandResponse;
    QTest::newRow("a response") << rdm::encodePacket(response);
    rdm::Packet shortBranch = rdm::discoveryBranch(controllerUid, rdm::lowestUid, rdm::highestUid, 1);
    // The packet is encoded after the byte is cut, so its lengths and checksum agree. Only the
    // size of the branch, 11 instead of 12, is wrong.
    shortBranch.data.chop(1);
    QTest::newRow("a branch of 11 bytes") << rdm::encodePacket(shortBranch);
    QTest::newRow("a branch that is no range") << rdm::encodePacket(rdm::discoveryBranch(controllerUid, rdm::highestUid, rdm::lowestUid, 1));
    QTest::newRow("a mute to every responder") << rdm::encodePacket(rdm::discoveryMute(controllerUid, rdm::broadcastUid, 1));
}

void RdmLineTest::fixturesIgnoreWhatIsNotTheirs()
{
    QFETCH(QByteArray, packet);
    ManualRdmClock clock;
    VirtualFixtures line(1, clock);
    bool answered = false;
    // Set to something the line would never send, so the empty answer checked below must have been
    // delivered. Silence is still a callback, with no bytes, and like others it may not come
    // before transact returns.
    QByteArray answer("unset");
    line.transact(packet, [&](const QByteArray& bytes) { answered = true; answer = bytes; });
    QVERIFY(!answered);
    QVERIFY(clock.runOut());
    QVERIFY(answered);
    QCOMPARE(answer, QByteArray());
}

void RdmLineTest::theVirtualInterfacesFixturesTakeUniverseOne()
{
    RunningInterface running({QStringLiteral("--rdm-fixtures"), QStringLiteral("3")});
    QVERIFY2(running.interface, qPrintable(running.error));
    VirtualInterface& interface = *running.interface;
    // Controllers are asked for by an index from 0, so universe 1 is number 0, and the second
    // universe has none.
    QVERIFY(interface.rdmController(0) != nullptr);
    QCOMPARE(interface.rdmController(1), nullptr);
    QVERIFY(interface.rdmFixtures() != nullptr);
    QTRY_VERIFY(running.log.contains(QStringLiteral("RDM: 3 virtual fixtures on universe 1")));
    QVERIFY2(running.log.contains(QStringLiteral("RDM fixture 7ff0:9e3779b1 at 1, 3 slots (RGB) \"Virtual fixture 1\": 0 0 0")),
             qPrintable(running.log));

    // A host's frame: slot n at n.
    const HandSession session = openHandSession(interface.device(), {});
    QVERIFY(session.number != 0);
    unsigned char levels[512];
    for (int i = 0; i < 512; ++i)
        levels[i] = static_cast<unsigned char>(i + 1);
    interface.device().handle(1, sealed(session, protocol::DmxFrame, 1, protocol::encodeLiveFrame(0, 1, levels)));
    // A reference to the interface's own fixture, so the checks below see each change to it
    // without fetching it again.
    const VirtualFixture& third = interface.rdmFixtures()->fixtures().at(2);
    QTRY_COMPARE(third.taken.toHex(), QByteArray("070809"));

    // Its start address set through the line's controller: it takes other slots.
    QCOMPARE(sendOnEventLoop(*interface.rdmController(0), set(third.uid, rdmParameter::dmxStartAddress, QByteArray::fromHex("0065"))).status,
             RdmOutcome::Ack);
    QCOMPARE(third.startAddress, quint16(101));
    // Slot 101 holds 101, which is 0x65. The levels are those of the frame sent before the address
    // changed, so they are compared at once without waiting for another frame.
    QCOMPARE(third.taken.toHex(), QByteArray("656667"));
    QVERIFY(running.log.contains(QStringLiteral("RDM: fixture 7ff0:%1 start address 101").arg(third.uid.device, 8, 16, QLatin1Char('0'))));
    // The universe's next frames keep it there.
    levels[100] = 0xaa;
    // Index 100 is slot 101, the first that the fixture now takes. Only that byte differs from the
    // earlier frame, so aa6667 shows that the new frame arrived and the new address held.
    interface.device().handle(1, sealed(session, protocol::DmxFrame, 2, protocol::encodeLiveFrame(0, 2, levels)));
    QTRY_COMPARE(third.taken.toHex(), QByteArray("aa6667"));
}

void RdmLineTest::usbProWidgetCarriesRdmByteForByte()
{
    const RdmUid fixture{0x7ff0, 0x0000002a};
    WidgetRig rig(fixture, WidgetOnPty::Answers);
    QVERIFY(rig.output.isOpen());
    // A reference to the widget's own list, so it grows as the requests below are sent.
    const QList<QByteArray>& sent = rig.widget.rdmMessages;

    // On the wire this is label 7 with a length of 1a 00, low byte first, so 26 bytes. RDM's own
    // length byte is 18, or 24, because it leaves out the two bytes of checksum. The checksum 047f
    // is the sum of those 24 bytes.
    RdmOutcome outcome = sendOnEventLoop(rig.controller, get(fixture, rdmParameter::deviceInfo));
    // GET DEVICE_INFO from 7fff:00000001 to 7ff0:0000002a, transaction 1, port 1, in label 7.
    QCOMPARE(sent.value(0).toHex(), QByteArray("7e071a00" "cc0118" "7ff00000002a" "7fff00000001" "01" "01" "00" "0000" "20"
                                               "0060" "00" "047f" "e7"));
    QCOMPARE(outcome.status, RdmOutcome::Ack);
    RdmDeviceInfo info;
    QVERIFY(rdm::decodeDeviceInfo(outcome.data, info));
    QCOMPARE(info.startAddress, quint16(1));
    QCOMPARE(info.footprint, quint16(3));

    const RdmDiscoveryOutcome found = discoverOnEventLoop(rig.controller);
    QCOMPARE(found.status, RdmDiscoveryOutcome::Complete);
    QCOMPARE(found.uids, QVector<RdmUid>{fixture});
    // Un-mute to every responder in label 7, then DISC_UNIQUE_BRANCH over every UID in label 11.
    QCOMPARE(sent.value(1).toHex(), QByteArray("7e071a00" "cc0118" "ffffffffffff" "7fff00000001" "02" "01" "00" "0000" "10"
                                               "0003" "00" "0874" "e7"));
    // The branch adds its two UIDs, 12 bytes, so RDM's length goes from 24 to 36 and the widget's
    // from 26 to 38. The upper bound ends in fe because ffff:ffffffff is the broadcast address and
    // belongs to no responder.
    QCOMPARE(sent.value(2).toHex(), QByteArray("7e0b2600" "cc0124" "ffffffffffff" "7fff00000001" "03" "01" "00" "0000" "10"
                                               "0001" "0c" "000000000000" "fffffffffffe" "0e84" "e7"));
    // Discovery ends with the responder muted, which keeps it from answering further branches. It
    // still answers requests, as the SET that follows shows.
    QVERIFY(rig.widget.line().fixtures().at(0).muted);

    // A SET comes back too, and changes the responder.
    outcome = sendOnEventLoop(rig.controller, set(fixture, rdmParameter::dmxStartAddress, QByteArray::fromHex("0020")));
    QCOMPARE(outcome.status, RdmOutcome::Ack);
    QCOMPARE(rig.widget.line().fixtures().at(0).startAddress, quint16(32));
    // The timings came first.
    QCOMPARE(rig.widget.messages.value(0).first, int(usbpro::labelSetParameters));
}

void RdmLineTest::usbProWidgetFailures_data()
{
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<RdmOutcome::Status>("status");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("found");
    QTest::newRow("the widget says its line was silent (label 12)") << int(WidgetOnPty::LineSilent) << RdmOutcome::NoResponse << 3 << 0;
    // The controller gets not even a label 12 here, so each attempt can only end by its own
    // timeout.
    QTest::newRow("the widget says nothing at all") << int(WidgetOnPty::WidgetMute) << RdmOutcome::NoResponse << 3 << 0;
    // Its label 12 after the part it read belongs to that attempt, not to the retry.
    QTest::newRow("DMX received, then silence") << int(WidgetOnPty::DmxInputThenSilence) << RdmOutcome::NoResponse << 3 << 1;
    // The label 12 that follows the cut answer ends the first attempt, and the second gets the
    // whole answer.
    QTest::newRow("an answer cut short, then a whole one") << int(WidgetOnPty::CutShortOnce) << RdmOutcome::Ack << 2 << 1;
}

void RdmLineTest::usbProWidgetFailures()
{
    QFETCH(int, behaviour);
    QFETCH(RdmOutcome::Status, status);
    QFETCH(int, attempts);
    QFETCH(int, found);
    const RdmUid fixture{0x7ff0, 0x0000002a};
    WidgetRig rig(fixture, WidgetOnPty::Behaviour(behaviour));
    QVERIFY(rig.output.isOpen());

    const qint64 startedMs = rig.clock.nowMs();
    QCOMPARE(sendOnEventLoop(rig.controller, get(fixture, rdmParameter::deviceInfo)).status, status);
    // Checked before the discovery below, which adds its own messages to the same list.
    QCOMPARE(rig.widget.rdmMessages.size(), attempts); // one at a time
    // Within the controller's deadline, with a generous margin for a busy machine's event loop.
    QVERIFY(rig.clock.nowMs() - startedMs < RdmController::requestDeadlineMs + 3000);

    // A failed request must not leave the controller busy or a stray message to be taken for
    // discovery's. Silence throughout is a complete discovery of an empty line, not one that gave
    // up.
    const RdmDiscoveryOutcome discovered = discoverOnEventLoop(rig.controller);
    QCOMPARE(discovered.status, RdmDiscoveryOutcome::Complete);
    QCOMPARE(discovered.uids.size(), found);
}

void RdmLineTest::theVirtualInterfacesLineIsTheFixturesElseTheWidget_data()
{
    QTest::addColumn<bool>("withFixtures");
    QTest::newRow("a widget alone") << false;
    QTest::newRow("a widget and fixtures") << true;
}

void RdmLineTest::theVirtualInterfacesLineIsTheFixturesElseTheWidget()
{
    QFETCH(bool, withFixtures);
    const RdmUid behindTheWidget{0x7ff0, 0x0000002a};
    // A responder stands behind the widget in both rows, so finding it or not tells which line the
    // interface uses.
    WidgetOnPty widget({behindTheWidget}, WidgetOnPty::Answers);
    QStringList arguments{QStringLiteral("--usb-pro"), widget.slave};
    if (withFixtures)
        arguments += QStringList{QStringLiteral("--rdm-fixtures"), QStringLiteral("2")};
    RunningInterface running(arguments);
    QVERIFY2(running.interface, qPrintable(running.error));
    RdmController* line = running.interface->rdmController(0);
    QVERIFY(line != nullptr);
    QCOMPARE(running.interface->rdmController(1), nullptr);
    QCOMPARE(line->describe(), withFixtures ? QStringLiteral("RDM: 2 virtual fixtures on universe 1")
                                            : QStringLiteral("USB Pro widget at %1").arg(widget.slave));

    const RdmDiscoveryOutcome found = discoverOnEventLoop(*line);
    QCOMPARE(found.status, RdmDiscoveryOutcome::Complete);
    if (withFixtures) {
        QCOMPARE(found.uids.size(), 2);
        // Finding two fixtures would not prove that the widget was left alone, so the messages it
        // received are checked too.
        QVERIFY(widget.rdmMessages.isEmpty());
    } else {
        QCOMPARE(found.uids, QVector<RdmUid>{behindTheWidget});
        QVERIFY(!widget.rdmMessages.isEmpty());
    }
}

// Makes a main with a QCoreApplication: the pseudo-terminal tests need its event loop, but no test
// needs a display. The moc file is included below because the class with Q_OBJECT is defined in
// this source and not in a header.
QTEST_GUILESS_MAIN(RdmLineTest)
#include "tst_rdmline.moc"
